// Edit operations: clips, boxes, which columns get re-encoded, the colours
// they receive and the order in which colour sources are asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/rng.h"
#include "tests/support/map_check.h"
#include "tests/support/map_fixture.h"
#include "world/map.h"

namespace {

class WorldEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    m.reset(map_create());
    map_fill_flat(*m, 40, 0x00335577);
  }
  uint32_t table(int x, int y) const { return m->column_table[column_index(x, y)]; }
  void expect_canonical(int x, int y) {
    std::string why;
    EXPECT_TRUE(map_column_canonical(*m, x, y, &why)) << why;
  }
  MapPtr m;
};

TEST_F(WorldEdit, AddedBlockTakesTheJitteredBuildColour) {
  map_add_block(*m, 100, 100, 39, 0x00A0B0C0);
  EXPECT_EQ(map_top_z(*m, 100, 100), 39);
  uint32_t c = 0;
  ASSERT_TRUE(map_voxel_colour(*m, 100, 100, 39, &c));
  EXPECT_EQ(c, 0x7FA0B0C1u);  // the first build flips only the lowest blue bit
  // The old top voxel is now buried: solid above and on all four sides.
  EXPECT_FALSE(map_voxel_colour(*m, 100, 100, 40, &c));
  ASSERT_TRUE(map_voxel_colour(*m, 101, 100, 40, &c));
  EXPECT_EQ(c, 0x7F335577u);
  for (int d = -1; d <= 1; d++) expect_canonical(100 + d, 100), expect_canonical(100, 100 + d);

  // Adding where it is already solid changes nothing and draws no colour.
  uint32_t seed = m->build_seed;
  std::vector<uint8_t> before(POOL_WORDS * 4), after(POOL_WORDS * 4);
  before.resize(map_serialise(*m, before.data(), before.size()));
  map_add_block(*m, 100, 100, 45, 0x00FFFFFF);
  after.resize(map_serialise(*m, after.data(), after.size()));
  EXPECT_EQ(m->build_seed, seed);
  EXPECT_EQ(before, after);
}

TEST_F(WorldEdit, DiggingExposesEarthColoursAndKeepsOldOnes) {
  map_remove_block(*m, 200, 200, 40);
  EXPECT_EQ(map_top_z(*m, 200, 200), 41);
  uint32_t c = 0;
  ASSERT_TRUE(map_voxel_colour(*m, 200, 200, 41, &c));
  EXPECT_EQ(c >> 24, 63u);  // a new earth colour
  // The neighbours' top voxels keep their loaded colour and shade.
  ASSERT_TRUE(map_voxel_colour(*m, 201, 200, 40, &c));
  EXPECT_EQ(c, 0x7F335577u);
  for (int d = -1; d <= 1; d++) expect_canonical(200 + d, 200), expect_canonical(200, 200 + d);
}

TEST_F(WorldEdit, EarthColoursAreDrawnInReencodingOrder) {
  // An enclosed hole at 41 under (300, 300) exposes, in re-encoding order:
  // the north neighbour, the west one, the column itself below the hole, the
  // east one, the south one.
  struct V {
    int x, y, z;
  } order[] = {{300, 299, 41}, {299, 300, 41}, {300, 300, 42}, {301, 300, 41}, {300, 301, 41}};
  zdr_srand(1234);
  std::vector<uint32_t> expected;
  for (const V& v : order) expected.push_back(earth_colour(v.x, v.y, v.z));
  zdr_srand(1234);
  map_remove_block(*m, 300, 300, 41);
  for (size_t i = 0; i < 5; i++) {
    uint32_t c = 0;
    ASSERT_TRUE(map_voxel_colour(*m, order[i].x, order[i].y, order[i].z, &c)) << i;
    EXPECT_EQ(c, expected[i]) << i;
  }
  EXPECT_FALSE(map_is_solid(*m, 300, 300, 41));
  for (int d = -1; d <= 1; d++) expect_canonical(300 + d, 300), expect_canonical(300, 300 + d);
}

TEST_F(WorldEdit, EarthColourFollowsTheDepthTable) {
  zdr_srand(99);
  int r = zdr_rand() & 7;
  zdr_srand(99);
  // Level 0: table entry 0 exactly, plus the position pattern and the draw.
  uint32_t c = earth_colour(3, 5, 0);
  EXPECT_EQ(c, (0x506050u + 4 * 1 * 65536 + 4 * 1 * 256 + 4 * 4 + r * 0x010101u) | 0x3F000000u);
  // Level 12: halfway between entries 1 and 2 (t = 4), blue-red and green apart.
  zdr_srand(99);
  c = earth_colour(4, 4, 12);
  uint32_t rb = ((((0x705040 & 0xFF00FF) - (0x605848 & 0xFF00FF)) * 4) >> 3) + 0x605848;
  int32_t g = ((((0x705040 & 0xFF00) - (0x605848 & 0xFF00)) * 4) >> 3) + 0x605848;
  EXPECT_EQ(c, ((rb & 0xFF00FF) + (static_cast<uint32_t>(g) & 0xFF00) + r * 0x010101u) | 0x3F000000u);
}

TEST_F(WorldEdit, RemovalsClipTheirRangesAndRecordTheirBox) {
  struct Case {
    int op, x, y, z;  // 0 block, 1 column3, 2 box3
    EditBox box;
  } cases[] = {
      {0, 10, 10, 62, {10, 11, 10, 11, 62, 63}},
      {1, 20, 20, 62, {20, 21, 20, 21, 61, 62}},
      {1, 30, 30, 0, {30, 31, 30, 31, 0, 2}},
      {2, 0, 50, 45, {0, 2, 49, 52, 44, 47}},
      {2, 511, 511, -1, {510, 512, 510, 512, 0, 1}},
      {2, 100, 0, 62, {99, 102, 0, 2, 61, 62}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " at " << c.x << "," << c.y << "," << c.z);
    map_fill_flat(*m, 0, 0x00446688);
    if (c.op == 0) map_remove_block(*m, c.x, c.y, c.z);
    if (c.op == 1) map_remove_column3(*m, c.x, c.y, c.z);
    if (c.op == 2) map_remove_box3(*m, c.x, c.y, c.z);
    const EditBox& b = m->box;
    EXPECT_EQ(b.x0, c.box.x0); EXPECT_EQ(b.x1, c.box.x1);
    EXPECT_EQ(b.y0, c.box.y0); EXPECT_EQ(b.y1, c.box.y1);
    EXPECT_EQ(b.z0, c.box.z0); EXPECT_EQ(b.z1, c.box.z1);
    for (int y = c.box.y0 - 1; y <= c.box.y1; y++)
      for (int x = c.box.x0 - 1; x <= c.box.x1; x++)
        for (int z = 0; z < 64; z++) {
          bool inside = x >= c.box.x0 && x < c.box.x1 && y >= c.box.y0 && y < c.box.y1 && z >= c.box.z0 &&
                        z < c.box.z1;
          ASSERT_EQ(map_is_solid_wrap(*m, x, y, z), !inside) << x << "," << y << "," << z;
        }
    EXPECT_TRUE(map_is_solid(*m, c.x, c.y, 63));
  }
}

TEST_F(WorldEdit, EditsAtTheBorderReencodeTheFarSide) {
  uint32_t far_x = table(511, 7), far_y = table(9, 0), corner = table(511, 0);
  map_remove_block(*m, 0, 7, 40);
  EXPECT_NE(table(511, 7), far_x);
  map_remove_block(*m, 9, 511, 40);
  EXPECT_NE(table(9, 0), far_y);
  EXPECT_EQ(table(511, 0), corner);  // only the four neighbours, not diagonals
  expect_canonical(511, 7);
  expect_canonical(9, 0);
}

TEST_F(WorldEdit, EnclosedHoleColoursItsSurroundings) {
  map_remove_block(*m, 50, 50, 45);
  uint32_t c = 0;
  EXPECT_TRUE(map_voxel_colour(*m, 50, 50, 44, &c));
  EXPECT_TRUE(map_voxel_colour(*m, 50, 50, 46, &c));
  EXPECT_TRUE(map_voxel_colour(*m, 49, 50, 45, &c));
  EXPECT_TRUE(map_voxel_colour(*m, 51, 50, 45, &c));
  EXPECT_TRUE(map_voxel_colour(*m, 50, 49, 45, &c));
  EXPECT_TRUE(map_voxel_colour(*m, 50, 51, 45, &c));
  EXPECT_FALSE(map_voxel_colour(*m, 49, 50, 44, &c));
  for (int d = -1; d <= 1; d++) expect_canonical(50 + d, 50), expect_canonical(50, 50 + d);
}

}  // namespace
