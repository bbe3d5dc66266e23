// VXL files: serialising, saving, loading, shading and refusing bad files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/map_check.h"
#include "tests/support/map_fixture.h"
#include "world/map.h"

namespace {

std::vector<uint8_t> serialise(const Map& m) {
  std::vector<uint8_t> out(POOL_WORDS * 4);
  out.resize(map_serialise(m, out.data(), out.size()));
  return out;
}

TEST(WorldFile, FlatGroundAtTheBottomSerialisesToTwoMebibytes) {
  MapPtr m(map_create());
  map_fill_flat(*m, 63, 0x00123456);
  std::vector<uint8_t> bytes = serialise(*m);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(MAP_COLUMNS) * 8);
  // One span makes the whole column: length 0, top run 63..63, air from 0, then one colour word,
  // low byte first. The fill colour's empty shade byte comes out as 127.
  const uint8_t column[8] = {0, 63, 63, 0, 0x56, 0x34, 0x12, 127};
  for (int i = 0; i < MAP_COLUMNS; i += 4099) ASSERT_EQ(std::memcmp(&bytes[i * 8], column, 8), 0) << i;
  // A buffer too small for the map yields nothing.
  std::vector<uint8_t> small(1000);
  EXPECT_EQ(map_serialise(*m, small.data(), small.size()), 0u);
}

}  // namespace

namespace {

// The image with every shade byte (the top byte of each colour word) cleared.
std::vector<uint8_t> without_shades(std::vector<uint8_t> d) {
  size_t p = 0;
  for (int col = 0; col < MAP_COLUMNS; col++) {
    for (;;) {
      size_t len = d[p];
      // A non-zero length counts the span's words, header included. The last span has length 0, so
      // its top run gives the size: 63..63 makes 1 + 1 = 2 words, and an empty run, ending one
      // above its start, leaves the header alone.
      size_t words = len != 0 ? len : 1 + static_cast<size_t>(d[p + 2] - d[p + 1] + 1);
      for (size_t w = 1; w < words; w++) d[p + 4 * w + 3] = 0;
      p += 4 * words;
      if (len == 0) break;
    }
  }
  return d;
}

std::string write_file(const char* name, const std::vector<uint8_t>& bytes) {
  std::string path = ::testing::TempDir() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f != nullptr) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

int load(Map& m, const std::string& path, char* reason = nullptr, size_t cap = 0) {
  int r = map_read_file(m, std::fopen(path.c_str(), "rb"), reason, cap);
  // Only an accepted file is decoded; after a refusal the caller compares the map with its earlier
  // state.
  if (r == MAP_READ_OK) map_decode_loaded(m);
  return r;
}

// A varied map whose border columns hold no hidden voxels: flat ground at
// the bottom with buildings and holes away from the borders.
std::vector<uint8_t> varied_image() {
  MapPtr m(map_create());
  map_fill_flat(*m, 63, 0x00203040);
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; i++) {
    // Positions stay within 20..59 and the box removals reach one further, so the border columns
    // are untouched. Hidden voxels there could gain colours at load, and the saved file would then
    // differ from the image.
    int x = 20 + static_cast<int>(rng() % 40), y = 20 + static_cast<int>(rng() % 40);
    int z = 40 + static_cast<int>(rng() % 23);
    if (rng() % 3 != 0)
      map_add_block(*m, x, y, z, rng() & 0xFFFFFF);
    else
      map_remove_box3(*m, x, y, z);
  }
  return serialise(*m);
}

TEST(WorldFile, SavingALoadedMapReproducesTheFileExceptShades) {
  std::vector<uint8_t> image = varied_image();
  image.resize(image.size() + 100, 0xEE);  // bytes after the last column are ignored
  std::string path = write_file("varied.vxl", image);
  MapPtr m(map_create());
  ASSERT_EQ(load(*m, path), MAP_READ_OK);
  // Pool word 0 is not used for spans, so the cursor ends one past the image's word count. The 100
  // extra bytes must not add to it.
  EXPECT_EQ(m->pool_cursor, 1 + (image.size() - 100) / 4);
  std::string out = ::testing::TempDir() + "varied_out.vxl";
  ASSERT_TRUE(map_save_vxl(*m, out.c_str()));
  FILE* f = std::fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The buffer keeps room for the 100 extra bytes, so a saved file that is too long shows up in
  // the size check.
  std::vector<uint8_t> saved(image.size());
  saved.resize(std::fread(saved.data(), 1, saved.size(), f));
  std::fclose(f);
  image.resize(image.size() - 100);
  ASSERT_EQ(saved.size(), image.size());
  EXPECT_TRUE(without_shades(saved) == without_shades(image));
  EXPECT_FALSE(map_save_vxl(*m, "/nonexistent-dir/x.vxl"));
}

TEST(WorldFile, ShadeSamplesTheRisingDiagonal) {
  MapPtr m(map_create());
  map_fill_flat(*m, 63, 0);
  EXPECT_EQ(map_shade(*m, 5, 5, 0), 127);
  EXPECT_EQ(map_shade(*m, 5, 5, 63), 127);
  map_set_column(*m, 5, 4, {span_header(0, 0, 0, 0), 1});  // solid from the sky down
  // Each sample goes one row back and one level up. From (5, 5, 1) the first is (5, 4, 0), which
  // is solid and costs 18.
  EXPECT_EQ(map_shade(*m, 5, 5, 1), 127 - 18);
  EXPECT_EQ(map_shade(*m, 5, 5, 30), 127 - 18);
  map_set_column(*m, 5, 3, {span_header(0, 50, 50, 0), 1});
  // The second sample is (5, 3, 50), exactly the top of that column, and costs 16 more.
  EXPECT_EQ(map_shade(*m, 5, 5, 52), 127 - 18 - 16);
  // Rows wrap: y = 0 samples rows 511, 510, ...
  map_set_column(*m, 9, 510, {span_header(0, 0, 0, 0), 1});
  // The first sample, in row 511, meets air, so only the second one's 16 is lost.
  EXPECT_EQ(map_shade(*m, 9, 0, 20), 127 - 16);
  // Shades land in the stored colours at load.
  std::string path = write_file("shaded.vxl", serialise(*m));
  ASSERT_EQ(load(*m, path), MAP_READ_OK);
  uint32_t c = 0;
  ASSERT_TRUE(map_voxel_colour(*m, 9, 0, 63, &c));
  EXPECT_EQ(c >> 24, static_cast<uint32_t>(127 - 16));
  ASSERT_TRUE(map_voxel_colour(*m, 5, 5, 63, &c));
  EXPECT_EQ(c >> 24, static_cast<uint32_t>(127 - 18 - 16));
}

TEST(WorldFile, BorderColumnsFacingAirAcrossTheEdgeGetColours) {
  // Ground at 40 coloured only at the top, but column (511, 5) lower at 50:
  // column (0, 5) faces air across the border at levels 40..49.
  MapPtr m(map_create());
  map_fill_flat(*m, 40, 0x00101010);
  map_set_column(*m, 511, 5, {span_header(0, 50, 50, 0), 1});
  std::string path = write_file("border.vxl", serialise(*m));
  ASSERT_EQ(load(*m, path), MAP_READ_OK);
  uint32_t c = 0;
  // Level 40 had its colour already. Level 50 faces the solid top of (511, 5), so it stays hidden
  // and has no colour.
  for (int z = 41; z <= 49; z++) EXPECT_TRUE(map_voxel_colour(*m, 0, 5, z, &c)) << z;
  EXPECT_FALSE(map_voxel_colour(*m, 0, 5, 50, &c));
  std::string why;
  EXPECT_TRUE(map_column_canonical(*m, 0, 5, &why)) << why;
  EXPECT_EQ(m->flt.piece_count, 0);
}

TEST(WorldFile, MalformedFilesAreRefusedAndLeaveTheMapAlone) {
  MapPtr src(map_create());
  map_fill_flat(*src, 40, 0x00123456);
  const std::vector<uint8_t> good = serialise(*src);
  const size_t last = good.size() - 8;  // every column is 8 bytes here
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"truncated in the last column", std::vector<uint8_t>(good.begin(), good.end() - 3)});
  cases.push_back({"half the columns", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)});
  // Each patch changes one byte of a good image. In a column, byte 0 is the span length in words,
  // byte 1 the start of the top run and byte 2 its end.
  auto patched = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  cases.push_back({"chain runs past the end", patched(last, 200)});
  // Column 0 now takes column 1's span as its second one, which leaves one column too few at the
  // end.
  cases.push_back({"chain into the next column", patched(0, 2)});
  cases.push_back({"span shorter than its colours", patched(0, 1)});
  cases.push_back({"top below the map", patched(8 * 77 + 1, 64)});
  cases.push_back({"top end below the map", patched(8 * 77 + 2, 64)});
  // The run starts at 40, so an empty one would end at 39; 38 is one too few.
  cases.push_back({"top end above top start - 1", patched(8 * 77 + 2, 38)});
  std::vector<uint8_t> big = good;
  // Word 0 of the pool is not available to a file, so the limit is POOL_WORDS - 1 words. This is
  // one byte more.
  big.resize((static_cast<size_t>(POOL_WORDS) - 1) * 4 + 1);
  cases.push_back({"larger than the pool", big});

  MapPtr m(map_create());
  // Level and colour differ from those of the bad images, so a column copied from one would show
  // in the comparison.
  map_fill_flat(*m, 50, 0x00ABCDEF);
  const std::vector<uint8_t> before = serialise(*m);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write_file("bad.vxl", c.bytes);
    char reason[128] = "";
    EXPECT_EQ(load(*m, path, reason, sizeof reason), MAP_READ_REFUSED);
    EXPECT_NE(reason[0], '\0');
    EXPECT_TRUE(serialise(*m) == before);
    EXPECT_TRUE(map_is_solid(*m, 3, 3, 50));
    EXPECT_FALSE(map_is_solid(*m, 3, 3, 49));
  }
  // The largest file the pool takes is accepted.
  big.resize(big.size() - 1);
  ASSERT_EQ(load(*m, write_file("big.vxl", big)), MAP_READ_OK);
  EXPECT_TRUE(map_is_solid(*m, 3, 3, 40));
  EXPECT_EQ(map_read_file(*m, nullptr), MAP_READ_NO_FILE);
}

}  // namespace
