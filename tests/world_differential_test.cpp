// The column store against a plain dense voxel model under thousands of
// random edits near the map borders, the level limits and in the middle.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/map_check.h"
#include "tests/support/map_fixture.h"
#include "world/map.h"

namespace {

struct Dense {
  std::vector<uint8_t> v = std::vector<uint8_t>(static_cast<size_t>(MAP_COLUMNS) * 64);
  uint8_t& at(int x, int y, int z) { return v[(static_cast<size_t>(column_index(x & 511, y & 511)) << 6) + z]; }
};

// Colours of the 5 x 5 columns around (cx, cy): 0 for voxels without one.
struct Patch {
  uint32_t c[5][5][64];
  bool has[5][5][64];
};

void read_patch(const Map& m, int cx, int cy, Patch& p) {
  for (int dy = 0; dy < 5; dy++)
    for (int dx = 0; dx < 5; dx++)
      for (int z = 0; z < 64; z++)
        p.has[dy][dx][z] = map_voxel_colour(m, (cx + dx - 2) & 511, (cy + dy - 2) & 511, z, &p.c[dy][dx][z]);
}

TEST(WorldDifferential, RandomEditsMatchADenseModel) {
  MapPtr m(map_create());
  map_fill_flat(*m, 40, 0x00665544);
  Dense d;
  for (int i = 0; i < MAP_COLUMNS; i++)
    for (int z = 40; z < 64; z++) d.v[(static_cast<size_t>(i) << 6) + z] = 1;

  std::mt19937 rng(20240611);
  // Coordinates cluster in three bands per axis: both borders and the middle.
  const int bands[3] = {0, 506, 253};
  auto coord = [&] { return bands[rng() % 3] + static_cast<int>(rng() % 6); };
  auto level = [&] {
    int r = static_cast<int>(rng() % 10);
    if (r == 0) return 62;
    if (r == 1) return 0;
    return 30 + static_cast<int>(rng() % 33);  // around the ground, down to 62
  };

  Patch before, after;
  for (int step = 0; step < 6000; step++) {
    int op = static_cast<int>(rng() % 10);
    int x = coord(), y = coord(), z = level();
    read_patch(*m, x, y, before);
    if (op < 4) {
      map_add_block(*m, x, y, z, rng() & 0xFFFFFF);
      d.at(x, y, z) = 1;
    } else if (op < 7) {
      map_remove_block(*m, x, y, z);
      d.at(x, y, z) = 0;
    } else if (op < 9) {
      map_remove_column3(*m, x, y, z);
      for (int q = std::max(z - 1, 0); q < std::min(z + 2, 62); q++) d.at(x, y, q) = 0;
    } else {
      if (rng() % 8 == 0) z = -1;
      map_remove_box3(*m, x, y, z);
      for (int yy = std::max(y - 1, 0); yy < std::min(y + 2, 512); yy++)
        for (int xx = std::max(x - 1, 0); xx < std::min(x + 2, 512); xx++)
          for (int q = std::max(z - 1, 0); q < std::min(z + 2, 62); q++) d.at(xx, yy, q) = 0;
    }
    m->flt.queue_count = 0;  // floating pieces are not this test's concern

    read_patch(*m, x, y, after);
    for (int dy = 0; dy < 5; dy++)
      for (int dx = 0; dx < 5; dx++) {
        int px = (x + dx - 2) & 511, py = (y + dy - 2) & 511;
        std::string why;
        ASSERT_TRUE(map_column_canonical(*m, px, py, &why)) << "step " << step << ": " << why;
        for (int q = 0; q < 64; q++) {
          ASSERT_EQ(map_is_solid(*m, px, py, q), d.at(px, py, q) != 0)
              << "step " << step << " at " << px << "," << py << "," << q;
          if (before.has[dy][dx][q] && after.has[dy][dx][q]) {
            ASSERT_EQ(before.c[dy][dx][q], after.c[dy][dx][q])
                << "step " << step << " recoloured " << px << "," << py << "," << q;
          }
        }
      }
  }

  // Finally the whole map, voxel by voxel, and every column near the bands.
  for (int y = 0; y < MAP_SIZE; y++)
    for (int x = 0; x < MAP_SIZE; x++)
      for (int q = 0; q < 64; q++) ASSERT_EQ(map_is_solid(*m, x, y, q), d.at(x, y, q) != 0) << x << "," << y;
  for (int by : bands)
    for (int bx : bands)
      for (int y = by - 2; y < by + 8; y++)
        for (int x = bx - 2; x < bx + 8; x++) {
          std::string why;
          ASSERT_TRUE(map_column_canonical(*m, x & 511, y & 511, &why)) << why;
        }
}

}  // namespace
