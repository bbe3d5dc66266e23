#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

#include "tests/support/voxel_grid.h"
#include "world/map.h"

namespace {

constexpr uint32_t kColour = 0x7F808080u;

class WorldFloat : public ::testing::Test {
 protected:
  void SetUp() override { m = map_create(); }
  void TearDown() override { map_destroy(m); }
  void build() { voxel_grid_write(grid, *m, kColour); }
  void queue_voxel(int x, int y, int z) {
    m->box = EditBox{x, x + 1, y, y + 1, z, z + 1};
    float_queue_box(*m);
  }
  // Every solid voxel of the map equals the grid's, reported by count.
  size_t differences(const VoxelGrid& want) const {
    const VoxelGrid got = voxel_grid_read(*m);
    size_t n = 0;
    for (size_t i = 0; i < got.solid.size(); ++i) n += got.solid[i] != want.solid[i];
    return n;
  }
  Map* m = nullptr;
  VoxelGrid grid;
};

struct ContactCase {
  const char* name;
  int x, y, z;             // the block whose fate is checked
  int tx, ty, ttop;        // a grounded tower from ttop down
  bool stays;
};

TEST_F(WorldFloat, ContactDecidesWhetherABlockIsHeld) {
  const ContactCase cases[] = {
      {"face neighbour", 11, 10, 20, 10, 10, 20, true},
      {"diagonal only", 11, 11, 20, 10, 10, 20, false},
      {"edge above the tower top", 11, 10, 19, 10, 10, 20, false},
      {"one shared level with a bottom run", 11, 10, 40, 10, 10, 40, true},
      {"across the west border", 0, 5, 20, 511, 5, 10, false},
      {"across the north border", 5, 0, 20, 5, 511, 10, false},
      {"across the east border", 511, 7, 20, 0, 7, 10, false},
  };
  for (const ContactCase& c : cases) {
    SCOPED_TRACE(c.name);
    grid = VoxelGrid();
    grid.fill_box(c.tx, c.ty, c.ttop, c.tx, c.ty, 63, true);
    grid.set(c.x, c.y, c.z, true);
    build();
    map_remove_all_floating(*m);
    VoxelGrid want = grid;
    want.set(c.x, c.y, c.z, c.stays);
    EXPECT_EQ(differences(want), 0u);
  }
}

TEST_F(WorldFloat, TwoPositionsInOnePieceFindItOnce) {
  grid.fill_box(10, 10, 20, 14, 10, 20, true);
  build();
  queue_voxel(10, 10, 20);
  queue_voxel(14, 10, 20);
  ASSERT_EQ(m->flt.queue_count, 4);  // each block and its neighbour in the bar
  float_tick_start(*m);
  ASSERT_EQ(m->flt.piece_count, 1);
  const FloatPiece& p = m->flt.pieces[0];
  EXPECT_EQ(p.check_x, 14);  // the newest position is examined first
  EXPECT_EQ(p.seen_end - p.seen_first, 5);
  EXPECT_EQ(p.box_x0, 9);
  EXPECT_EQ(p.box_x1, 15);
  EXPECT_EQ(p.box_y0, 9);
  EXPECT_EQ(p.box_y1, 11);
  EXPECT_EQ(p.box_z0, 20);
  EXPECT_EQ(p.box_z1, 20);
  EXPECT_EQ(m->flt.queue_count, 0);
  m->flt.pieces[0].processed = 1;
  float_remove_piece(*m, 0);
  float_tick_finish(*m);
  EXPECT_EQ(m->flt.piece_count, 0);
  EXPECT_EQ(voxel_grid_count_floating(voxel_grid_read(*m)), 0u);
}

TEST_F(WorldFloat, AtMostThirtyTwoPiecesGoPerTickNewestFirst) {
  constexpr int kBlocks = 40;
  for (int i = 0; i < kBlocks; ++i) grid.set(10 + 3 * i, 10, 20, true);
  build();
  for (int i = 0; i < kBlocks; ++i) queue_voxel(10 + 3 * i, 10, 20);
  map_tick_floating(*m);
  VoxelGrid want;
  for (int i = 0; i < kBlocks - FLOAT_PIECES_MAX; ++i) want.set(10 + 3 * i, 10, 20, true);
  EXPECT_EQ(differences(want), 0u);
  EXPECT_EQ(m->flt.queue_count, 0);
  map_tick_floating(*m);  // the rest were dropped from the queue and stay
  EXPECT_EQ(differences(want), 0u);
}

TEST_F(WorldFloat, PiecesSharingAColumnAreDeletedInPlace) {
  // Column (10, 10): two floating runs above a run held by a tower.
  grid.fill_box(10, 10, 5, 10, 10, 7, true);
  grid.fill_box(10, 10, 12, 10, 10, 14, true);
  grid.fill_box(10, 10, 30, 10, 10, 34, true);
  grid.fill_box(11, 10, 30, 11, 10, 63, true);
  build();
  const uint32_t col = m->column_table[column_index(10, 10)];
  const int before = column_size(*m, col);
  queue_voxel(10, 10, 5);
  queue_voxel(10, 10, 12);
  map_tick_floating(*m);
  VoxelGrid want = grid;
  want.fill_box(10, 10, 5, 10, 10, 14, false);
  EXPECT_EQ(differences(want), 0u);
  EXPECT_EQ(m->column_table[column_index(10, 10)], col);
  const int after = column_size(*m, col);
  EXPECT_EQ(before - after, 4 * (4 + 4));  // two spans of one header and three colours
  EXPECT_EQ(span_air_start(*m, col), 0);   // still the column's first span
  for (uint32_t w = col; w < col + static_cast<uint32_t>(before) / 4; ++w) {
    const bool used = (m->pool_bitmap[w >> 5] >> (w & 31)) & 1;
    EXPECT_EQ(used, w < col + static_cast<uint32_t>(after) / 4) << "word " << w - col;
  }
}

// A search that outgrows its stack or the seen set ends as not floating. A
// wide slab overflows the stack; a one-run-wide serpentine fills the seen
// set, after which nothing more can be examined in that tick.
TEST_F(WorldFloat, SearchesBeyondTheLimitsLeaveThePiece) {
  struct Case {
    const char* name;
    bool fills_seen_set;
  };
  for (const Case c : {Case{"slab", false}, Case{"serpentine", true}}) {
    SCOPED_TRACE(c.name);
    grid = VoxelGrid();
    if (c.fills_seen_set) {
      for (int y = 0; y < 256; y += 2) grid.fill_box(0, y, 30, 511, y, 30, true);  // 65,536 runs
      for (int y = 1; y < 255; y += 2) grid.set((y / 2) % 2 == 0 ? 511 : 0, y, 30, true);
    } else {
      grid.fill_box(0, 0, 30, 199, 199, 30, true);
    }
    grid.set(400, 400, 30, true);
    build();
    queue_voxel(400, 400, 30);
    queue_voxel(5, 0, 30);  // newest, so examined first
    map_tick_floating(*m);
    VoxelGrid want = grid;
    if (!c.fills_seen_set) want.set(400, 400, 30, false);
    EXPECT_EQ(differences(want), 0u);
    queue_voxel(400, 400, 30);  // a new tick starts from an empty seen set
    map_tick_floating(*m);
    want.set(400, 400, 30, false);
    EXPECT_EQ(differences(want), 0u);
  }
}

TEST_F(WorldFloat, AMidAirBlockInAFileIsGoneAfterTheLoad) {
  grid.fill_box(0, 0, 60, 511, 511, 63, true);
  grid.set(100, 100, 10, true);
  build();
  const std::string path = ::testing::TempDir() + "world_float_midair_" + std::to_string(getpid()) + ".vxl";
  ASSERT_TRUE(map_save_vxl(*m, path.c_str()));
  Map* loaded = map_create();
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(map_read_file(*loaded, f), MAP_READ_OK);
  map_decode_loaded(*loaded);
  EXPECT_TRUE(map_is_solid(*loaded, 100, 100, 10));
  map_remove_all_floating(*loaded);
  EXPECT_FALSE(map_is_solid(*loaded, 100, 100, 10));
  EXPECT_TRUE(map_is_solid(*loaded, 100, 100, 60));
  EXPECT_EQ(voxel_grid_count_floating(voxel_grid_read(*loaded)), 0u);
  map_destroy(loaded);
  std::remove(path.c_str());
}

}  // namespace
