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

TEST_F(WorldFloat, BridgeCutFromItsTowerFallsInTheSameTick) {
  grid.fill_box(10, 10, 20, 10, 10, 63, true);  // tower
  grid.fill_box(11, 10, 20, 20, 10, 20, true);  // bridge, joined at (11, 10, 20)
  build();
  map_remove_block(*m, 11, 10, 20);
  map_tick_floating(*m);
  VoxelGrid want = grid;
  want.fill_box(11, 10, 20, 20, 10, 20, false);
  EXPECT_EQ(differences(want), 0u);
  EXPECT_EQ(m->flt.piece_count, 0);
}

TEST_F(WorldFloat, DiggingIntoAGroundedWallRemovesOnlyTheDugBlock) {
  grid.fill_box(30, 10, 50, 40, 10, 63, true);
  build();
  map_remove_block(*m, 35, 10, 55);
  map_remove_block(*m, 36, 10, 62);  // under the wall, still held by its sides
  map_tick_floating(*m);
  VoxelGrid want = grid;
  want.set(35, 10, 55, false);
  want.set(36, 10, 62, false);
  EXPECT_EQ(differences(want), 0u);
}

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

// The encoder splits a solid stretch with an empty air gap at a hidden voxel.
// The upper span reaches the level of the split for the neighbour tests,
// except when that voxel is coloured by the lower span's bottom run: then
// the two spans are searched as separate runs, and what hangs only from the
// lower one goes although the column is solid throughout. Clients decide
// the same way, so the map stays as they see it.
TEST_F(WorldFloat, ASplitEndingInAColouredVoxelIsSearchedAsTwoRuns) {
  grid.fill_box(17, 20, 5, 17, 20, 63, true);   // tower
  grid.fill_box(18, 20, 5, 20, 20, 5, true);    // cap over (20, 20)
  grid.fill_box(18, 20, 10, 18, 20, 25, true);  // arm to the hangers' column
  const int around[4][2] = {{19, 20}, {21, 20}, {20, 19}, {20, 21}};
  for (const auto& n : around) {
    grid.fill_box(n[0], n[1], 10, n[0], n[1], 25, true);
    grid.fill_box(n[0], n[1], 30, n[0], n[1], 34, true);  // hangers
  }
  grid.fill_box(20, 20, 10, 20, 20, 30, true);
  build();
  map_add_block(*m, 20, 20, 12, 0x123456);  // already solid: re-encodes the five columns
  const uint32_t w = m->column_table[column_index(20, 20)];
  const uint32_t split = w + span_length(*m, w) + span_length(*m, w + span_length(*m, w));
  ASSERT_EQ(span_top_start(*m, split), 30);
  ASSERT_EQ(span_air_start(*m, split), 30);
  ASSERT_EQ(span_top_end(*m, split), 29);
  ASSERT_EQ(voxel_grid_count_floating(voxel_grid_read(*m)), 0u);
  queue_voxel(21, 20, 30);
  map_tick_floating(*m);
  VoxelGrid want = grid;
  want.set(20, 20, 30, false);
  for (const auto& n : around) want.fill_box(n[0], n[1], 30, n[0], n[1], 34, false);
  EXPECT_EQ(differences(want), 0u);
}

// Random towers, walls, bridges and overhangs near the map corner, attacked
// with digs, three-block digs and grenade boxes; after one tick the map must
// hold exactly what a plain voxel flood fill from level 63 can reach.
TEST_F(WorldFloat, TickAgreesWithAVoxelFloodFill) {
  constexpr int kArea = 40;
  std::mt19937 rng(1234);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int checked_rounds = 0;
  size_t removed_by_ticks = 0;
  for (int scene = 0; scene < 6; ++scene) {
    grid = VoxelGrid();
    for (int y = 0; y < kArea; ++y)
      for (int x = 0; x < kArea; ++x) grid.fill_box(x, y, 50 + (x * 7 + y * 3 + scene) % 9, x, y, 63, true);
    for (int t = 0; t < 25; ++t) {
      const int x = pick(0, kArea - 1), y = pick(0, kArea - 1), top = pick(15, 45);
      grid.fill_box(x, y, top, std::min(x + pick(0, 2), kArea - 1), std::min(y + pick(0, 2), kArea - 1), 63,
                    true);
    }
    for (int b = 0; b < 25; ++b) {  // bridges and slabs, some floating from the start
      const int x = pick(0, kArea - 8), y = pick(0, kArea - 8), z = pick(10, 45);
      const bool along_x = pick(0, 1) == 1;
      grid.fill_box(x, y, z, x + (along_x ? pick(3, 7) : pick(0, 2)), y + (along_x ? pick(0, 2) : pick(3, 7)),
                    z + pick(0, 2), true);
    }
    grid = voxel_grid_grounded(grid);
    build();
    for (int round = 0; round < 8; ++round) {
      for (int op = 0; op < 6; ++op) {
        const int x = pick(0, kArea - 1), y = pick(0, kArea - 1);
        int z = pick(10, 62);
        while (z < 62 && !grid.at(x, y, z)) ++z;  // aim at solid where there is some
        switch (pick(0, 2)) {
          case 0:
            map_remove_block(*m, x, y, z);
            grid.set(x, y, z, false);
            break;
          case 1: {
            map_remove_column3(*m, x, y, z);
            for (int k = std::max(z - 1, 0); k < std::min(z + 2, 62); ++k) grid.set(x, y, k, false);
            break;
          }
          default: {
            map_remove_box3(*m, x, y, z - 1);
            for (int j = std::max(y - 1, 0); j < std::min(y + 2, MAP_SIZE); ++j)
              for (int i = std::max(x - 1, 0); i < std::min(x + 2, MAP_SIZE); ++i)
                for (int k = std::max(z - 2, 0); k < std::min(z + 1, 62); ++k) grid.set(i, j, k, false);
            break;
          }
        }
      }
      ASSERT_EQ(differences(grid), 0u) << "the edits themselves disagree";
      const VoxelGrid want = voxel_grid_grounded(grid);
      map_tick_floating(*m);
      SCOPED_TRACE("scene " + std::to_string(scene) + " round " + std::to_string(round));
      const VoxelGrid got = voxel_grid_read(*m);
      size_t stayed_floating = 0, removed_grounded = 0;
      for (size_t i = 0; i < got.solid.size(); ++i) {
        stayed_floating += got.solid[i] && !want.solid[i];
        removed_grounded += !got.solid[i] && want.solid[i];
      }
      EXPECT_EQ(stayed_floating, 0u);
      EXPECT_EQ(removed_grounded, 0u);
      for (size_t i = 0; i < got.solid.size(); ++i) removed_by_ticks += grid.solid[i] && !got.solid[i];
      grid = got;
      ++checked_rounds;
    }
  }
  EXPECT_EQ(checked_rounds, 48);
  EXPECT_GT(removed_by_ticks, 50u);   // the attacks did cut pieces loose
}

}  // namespace
