/*
 * Checks the terrain generator, from its noise function to the bytes of the saved file. The
 * fixture's set-up generates one map, saves it and loads the file into a second map; its tests
 * share both maps and the file, so none may change them. The generated map shows the column layout
 * the generator writes, the loaded one the same terrain after decoding. The last test uses no
 * fixture: it runs several seeds through its own map and compares the results with recorded
 * values.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/rng.h"
#include "tests/support/map_check.h"
#include "tests/support/voxel_grid.h"
#include "world/map.h"

namespace {

// Test processes may run side by side: each uses files of its own.
std::string temp_path(const char* name) {
  return ::testing::TempDir() + "world_generate_" + name + "_" + std::to_string(getpid()) + ".vxl";
}

std::vector<char> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One generated map shared by the tests (generation takes a moment), saved
// and loaded back the way start-up does.
class WorldGenerate : public ::testing::Test {
 protected:
  static constexpr uint32_t kSeed = 1337;
  static void SetUpTestSuite() {
    generated = map_create();
    map_generate(*generated, kSeed);
    path = temp_path("lastgen");
    ASSERT_TRUE(map_save_vxl(*generated, path.c_str()));
    loaded = map_create();
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(map_read_file(*loaded, f), MAP_READ_OK);
    map_decode_loaded(*loaded);
  }
  static void TearDownTestSuite() {
    map_destroy(generated);
    map_destroy(loaded);
    std::remove(path.c_str());
  }
  static Map* generated;
  static Map* loaded;
  static std::string path;
};
Map* WorldGenerate::generated = nullptr;
Map* WorldGenerate::loaded = nullptr;
std::string WorldGenerate::path;

TEST_F(WorldGenerate, NoiseIsZeroOnTheLatticeAndPeriodic) {
  for (int mask : {3, 15, 255}) {
    for (int i = -3; i < 20; ++i) {
      EXPECT_EQ(noise3(static_cast<float>(i), static_cast<float>(i * 7 % 11), static_cast<float>(-i), mask), 0.0f);
    }
    const float period = static_cast<float>(mask + 1);
    // Guards against a function that is zero everywhere, which would pass the other checks.
    bool some_nonzero = false;
    for (int k = 0; k < 50; ++k) {
      const float x = 0.37f + 0.173f * static_cast<float>(k);
      const float y = 1.71f + 0.091f * static_cast<float>(k);
      const float z = 9.5f;
      const float v = noise3(x, y, z, mask);
      some_nonzero = some_nonzero || v != 0.0f;
      // The tolerance is needed because adding a period of up to 256 rounds off low bits of the
      // coordinate's fraction.
      EXPECT_NEAR(noise3(x + period, y, z, mask), v, 1e-4f);
      EXPECT_NEAR(noise3(x, y + period, z, mask), v, 1e-4f);
      EXPECT_NEAR(noise3(x, y, z + period, mask), v, 1e-4f);
    }
    EXPECT_TRUE(some_nonzero);
  }
}

TEST_F(WorldGenerate, EveryColumnIsOneSpanColouredDownToItsLowestNeighbour) {
  const Map& g = *generated;
  uint32_t expect_at = 1;
  for (int y = 0; y < MAP_SIZE; ++y) {
    for (int x = 0; x < MAP_SIZE; ++x) {
      const uint32_t w = g.column_table[column_index(x, y)];
      ASSERT_EQ(w, expect_at) << x << "," << y;  // contiguous from word 1
      const int h = span_top_start(g, w);
      // z grows downwards, so the largest neighbour top is the lowest ground. With h = 40 and
      // neighbours at 39, 40, 41 and 43, e is 43: the column colours 40..42 and takes 1 + 3 words.
      // Neighbours beyond the map edge do not count here.
      int e = h + 1;
      const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
      for (int k = 0; k < 4; ++k) {
        const int nx = x + dx[k], ny = y + dy[k];
        if (nx >= 0 && nx < MAP_SIZE && ny >= 0 && ny < MAP_SIZE)
          e = std::max(e, static_cast<int>(span_top_start(g, g.column_table[column_index(nx, ny)])));
      }
      ASSERT_EQ(span_length(g, w), 0);
      ASSERT_LE(h, 63);
      ASSERT_EQ(span_top_end(g, w), e - 1);
      ASSERT_EQ(span_air_start(g, w), 0);
      for (int i = 1; i <= e - h; ++i) {
        ASSERT_EQ(g.span_pool[w + i], g.span_pool[w + 1]);
        // At this stage the top byte of each colour holds the height h; a load puts the shade
        // there.
        ASSERT_EQ(g.span_pool[w + i] >> 24, static_cast<uint32_t>(h));
      }
      expect_at = w + 1 + (e - h);
    }
  }
  EXPECT_EQ(g.pool_cursor, expect_at);
  EXPECT_EQ(g.flt.piece_count, 0);
}

TEST_F(WorldGenerate, LoadedBackItHasRiverAndLandAndNothingFloating) {
  int river = 0, land = 0, lowest = 63;
  for (int y = 0; y < MAP_SIZE; ++y) {
    for (int x = 0; x < MAP_SIZE; ++x) {
      // Level 63 is the bottom of the map and counts as river; tops at 56..62 count as neither. A
      // smaller z is higher, so lowest ends up holding the highest ground.
      const int top = map_top_z(*loaded, x, y);
      river += top == 63;
      land += top < 56;
      lowest = std::min(lowest, top);
    }
  }
  RecordProperty("river_columns", river);
  RecordProperty("land_columns", land);
  RecordProperty("highest_top", lowest);
  EXPECT_GT(river, MAP_COLUMNS / 50);
  EXPECT_GT(land, MAP_COLUMNS / 4);
  EXPECT_EQ(voxel_grid_count_floating(voxel_grid_read(*loaded)), 0u);
}

TEST_F(WorldGenerate, LoadedBackEveryColumnIsCanonical) {
  std::string why;
  for (int y = 0; y < MAP_SIZE; ++y) {
    for (int x = 0; x < MAP_SIZE; ++x) {
      // Checked on the loaded map because the generator ignores neighbours across the map edge,
      // while loading adds colours to border columns that face air there.
      ASSERT_TRUE(map_column_canonical(*loaded, x, y, &why)) << "column " << x << "," << y << ": " << why;
    }
  }
}

TEST_F(WorldGenerate, TheSameSeedSavesTheSameFile) {
  Map* again = map_create();
  map_generate(*again, kSeed);
  const std::string second = temp_path("again");
  ASSERT_TRUE(map_save_vxl(*again, second.c_str()));
  const std::vector<char> a = read_all(path), b = read_all(second);
  // Two files that could not be read would both be empty and compare equal, so the size is checked
  // too. A column takes at least a header and one colour, 8 bytes.
  EXPECT_GT(a.size(), static_cast<size_t>(MAP_COLUMNS) * 8);
  EXPECT_TRUE(a == b);
  map_generate(*again, kSeed + 1);
  ASSERT_TRUE(map_save_vxl(*again, second.c_str()));
  EXPECT_FALSE(read_all(second) == a);
  map_destroy(again);
  std::remove(second.c_str());
}

// Fingerprints of generated maps recorded from the first version of the
// generator: any rewrite of it must give these seeds the same saved file, the
// same column store and leave the program's random generator where it was.
struct SeedPrint {
  uint32_t seed;
  size_t file_size;
  uint32_t file_crc;    // CRC-32 of the saved .vxl
  uint32_t store_crc;   // CRC-32 of the column table, then pool words 1 .. cursor
  uint32_t pool_cursor;
  int next_rand;        // zdr_rand() right after map_generate
};

uint32_t crc_of(const void* p, size_t n, uint32_t crc = 0) {
  // Passing an earlier result as crc continues that checksum over the next block; 0 starts a new
  // one.
  return static_cast<uint32_t>(crc32(crc, static_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

TEST(WorldGenerateSeeds, SavedFileAndStoreMatchTheRecordedFingerprints) {
  // File size and cursor agree: for seed 0, 2107492 / 4 = 526873 words, and the cursor is one more
  // because the pool is filled from word 1.
  const SeedPrint prints[] = {
      {0u, 2107492, 0xa20cd4c1u, 0xa92c6617u, 526874, 24497},
      {1u, 2111384, 0x704f7df2u, 0x33c54c58u, 527847, 22646},
      {1337u, 2102016, 0xe8208d42u, 0x76d41f89u, 525505, 7247},
      {4242u, 2106528, 0x86e73a11u, 0xfa485f3cu, 526633, 3908},
      {4294967295u, 2106456, 0x587aca74u, 0xd0016ad7u, 526615, 26348},
  };
  // One map serves the seeds in turn, so what an earlier seed left in it must not affect the next
  // result.
  Map* m = map_create();
  const std::string path = temp_path("prints");
  for (const SeedPrint& p : prints) {
    SCOPED_TRACE(p.seed);
    map_generate(*m, p.seed);
    // This must come straight after map_generate, before any other call could draw a number.
    const int next_rand = zdr_rand();
    uint32_t store = crc_of(m->column_table, sizeof m->column_table);
    store = crc_of(m->span_pool + 1, (m->pool_cursor - 1) * sizeof(uint32_t), store);
    ASSERT_TRUE(map_save_vxl(*m, path.c_str()));
    const std::vector<char> file = read_all(path);
    EXPECT_EQ(file.size(), p.file_size);
    EXPECT_EQ(crc_of(file.data(), file.size()), p.file_crc);
    EXPECT_EQ(store, p.store_crc);
    EXPECT_EQ(m->pool_cursor, p.pool_cursor);
    EXPECT_EQ(next_rand, p.next_rand);
  }
  map_destroy(m);
  std::remove(path.c_str());
}

}  // namespace
