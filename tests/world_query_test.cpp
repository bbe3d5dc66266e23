// Map queries: solidity variants, column tops, floors and the line walk.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "tests/support/map_check.h"
#include "tests/support/map_fixture.h"
#include "world/map.h"

namespace {

// Flat ground at 40 plus an overhang column at (5, 5): solid 20..29, air
// 30..39, solid from 40; column (6, 5) dug at 62; column (511, 0) solid from 30.
class WorldQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    m.reset(map_create());
    map_fill_flat(*m, 40, 0x808080);
    map_set_column(*m, 5, 5, {span_header(3, 20, 20, 0), 1, 2, span_header(0, 40, 40, 30), 3});
    map_set_column(*m, 6, 5, {span_header(23, 40, 61, 0), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                              15, 16, 17, 18, 19, 20, 21, 22, span_header(0, 63, 63, 62), 23});
    map_set_column(*m, 511, 0, {span_header(0, 30, 30, 0), 1});
  }
  MapPtr m;
};

TEST_F(WorldQuery, SolidTestsAndTheirRanges) {
  struct Case {
    int x, y, z;
    bool solid, wrap, wrap62;
  } cases[] = {
      {-1, 0, 40, false, true, true},     // wraps to (511, 0)
      {512, 0, 40, false, true, true},    // wraps to (0, 0)
      {-1, 0, 29, false, false, false},   // (511, 0) is air above 30
      {100, 100, 39, false, false, false},
      {100, 100, 40, true, true, true},
      {100, 100, -5, false, false, false},
      {100, 100, 63, true, true, true},
      {100, 100, 64, true, true, true},
      {100, 100, 1000, true, true, true},
      {5, 5, 19, false, false, false},
      {5, 5, 20, true, true, true},
      {5, 5, 29, true, true, true},
      {5, 5, 30, false, false, false},
      {5, 5, 39, false, false, false},
      {5, 5, 40, true, true, true},
      {6, 5, 62, false, false, false},
      {6, 5, 63, true, true, false},      // level 63 tested as 62
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
    EXPECT_EQ(map_is_solid(*m, c.x, c.y, c.z), c.solid);
    EXPECT_EQ(map_is_solid_wrap(*m, c.x, c.y, c.z), c.wrap);
    EXPECT_EQ(map_is_solid_wrap62(*m, c.x, c.y, c.z), c.wrap62);
  }
}

TEST_F(WorldQuery, TopAndFloor) {
  EXPECT_EQ(map_top_z(*m, 100, 100), 40);
  EXPECT_EQ(map_top_z(*m, 5, 5), 20);
  struct Case {
    int x, y, z, floor;
  } cases[] = {
      {100, 100, 10, 40}, {100, 100, 50, 50}, {5, 5, 35, 40}, {5, 5, 25, 25},
      {5, 5, 5, 20},      {5, 5, 29, 29},     {5, 5, 30, 40}, {6, 5, 62, 63},
  };
  for (const Case& c : cases) EXPECT_EQ(map_floor_z(*m, c.x, c.y, c.z), c.floor) << c.x << "," << c.z;
}

TEST_F(WorldQuery, LineWalkTestsTheVoxelsItStepsInto) {
  EXPECT_TRUE(map_line_clear(*m, 10.5f, 10.5f, 10.5f, 10.2f, 10.9f, 10.7f));
  // Straight down from 10 to 20 in column (10, 10): voxels 11..20 in order.
  map_set_column(*m, 10, 10, {span_header(0, 20, 20, 0), 1});
  EXPECT_FALSE(map_line_clear(*m, 10.5f, 10.5f, 10.5f, 10.5f, 10.5f, 20.5f));
  EXPECT_TRUE(map_line_clear(*m, 10.5f, 10.5f, 10.5f, 10.5f, 10.5f, 19.5f));
  // The start voxel itself is never tested.
  EXPECT_TRUE(map_line_clear(*m, 10.5f, 10.5f, 25.5f, 10.5f, 10.5f, 25.5f));
  // Only the first 32 voxels count.
  EXPECT_TRUE(map_line_clear(*m, 10.5f, 10.5f, 5.5f - 20.0f, 10.5f, 10.5f, 39.5f));
  EXPECT_FALSE(map_line_clear(*m, 10.5f, 10.5f, 5.5f - 10.0f, 10.5f, 10.5f, 39.5f));
  // Columns are taken modulo 512.
  EXPECT_FALSE(map_line_clear(*m, -0.5f, 0.5f, 25.5f, -0.5f, 0.5f, 35.5f));
  // Nonsense coordinates count as blocked instead of overflowing the walk.
  EXPECT_FALSE(map_line_clear(*m, 1e30f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f));
  EXPECT_FALSE(map_line_clear(*m, 0.5f, 0.5f, 0.5f, 0.5f, NAN, 0.5f));
}

TEST_F(WorldQuery, FloatCoordinatesRoundTiesToEven) {
  // A wall at x = 22 and x = 24 on row 30, level 30.
  map_set_column(*m, 22, 30, {span_header(0, 30, 30, 0), 1});
  map_set_column(*m, 24, 30, {span_header(0, 30, 30, 0), 1});
  // 23.0 is voxel 22 (22.5 rounds to 22), 24.0 is voxel 24 (23.5 rounds to 24).
  EXPECT_FALSE(map_line_clear(*m, 20.5f, 30.5f, 30.5f, 23.0f, 30.5f, 30.5f));
  EXPECT_TRUE(map_line_clear(*m, 22.5f, 30.5f, 30.5f, 23.99f, 30.5f, 30.5f));
  EXPECT_FALSE(map_line_clear(*m, 22.5f, 30.5f, 30.5f, 24.0f, 30.5f, 30.5f));
}

TEST_F(WorldQuery, LinesWithoutYExtentStayInTheirRow) {
  // Rows 99 and 101 solid from the sky down: a stray y step would hit them.
  for (int x = 0; x < 64; x++) {
    map_set_column(*m, x, 99, {span_header(0, 0, 0, 0), 1});
    map_set_column(*m, x, 101, {span_header(0, 0, 0, 0), 1});
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> cell(2, 17);
  std::uniform_int_distribution<int> frac(0, 4);
  auto coord = [&] { return static_cast<float>(cell(rng)) + 0.25f * static_cast<float>(frac(rng)); };
  auto voxel = [](float c) { return static_cast<int>(std::nearbyint(c - 0.5f)); };
  for (int i = 0; i < 2000; i++) {
    float x0 = coord(), z0 = coord(), x1 = coord(), z1 = coord();
    ASSERT_TRUE(map_line_clear(*m, x0, 100.5f, z0, x1, 100.25f, z1))
        << x0 << "," << z0 << " -> " << x1 << "," << z1;
    // The walk ends in the end voxel: a single solid voxel there blocks it.
    int ex = voxel(x1), ez = voxel(z1);
    if (ex == voxel(x0) && ez == voxel(z0)) continue;
    map_set_column(*m, ex, 100, {span_header(2, ez, ez, 0), 1, span_header(0, 63, 63, ez + 1), 2});
    ASSERT_FALSE(map_line_clear(*m, x0, 100.5f, z0, x1, 100.25f, z1))
        << x0 << "," << z0 << " -> " << x1 << "," << z1;
    map_set_column(*m, ex, 100, {span_header(0, 40, 40, 0), 1});
  }
}

}  // namespace
