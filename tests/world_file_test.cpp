// VXL files: serialising, saving, loading, shading and refusing bad files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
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
  const uint8_t column[8] = {0, 63, 63, 0, 0x56, 0x34, 0x12, 127};
  for (int i = 0; i < MAP_COLUMNS; i += 4099) ASSERT_EQ(std::memcmp(&bytes[i * 8], column, 8), 0) << i;
  // A buffer too small for the map yields nothing.
  std::vector<uint8_t> small(1000);
  EXPECT_EQ(map_serialise(*m, small.data(), small.size()), 0u);
}

}  // namespace
