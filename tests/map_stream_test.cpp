#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "net/map_stream.h"
#include "world/map.h"

namespace {

struct MapDeleter {
  void operator()(Map* m) const { map_destroy(m); }
};

std::vector<uint8_t> inflate_all(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> out(16u << 20);
  uLongf len = out.size();
  EXPECT_EQ(uncompress(out.data(), &len, stream.data(), stream.size()), Z_OK);
  out.resize(len);
  return out;
}

std::vector<uint8_t> serialised(const Map& m) {
  std::vector<uint8_t> out(16u << 20);
  out.resize(map_serialise(m, out.data(), out.size()));
  return out;
}

}  // namespace

TEST(MapStream, InflatesToTheSerialisedMapAndOnlyRecompressesChangedBands) {
  std::unique_ptr<Map, MapDeleter> m(map_create(true));
  auto cache = std::make_unique<MapStreamCache>();
  map_fill_flat(*m, 40, 0x446688);
  MapSnapshot s = map_stream_update(*cache, *m);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(cache->bands_recompressed, MAP_STREAM_BANDS);
  EXPECT_EQ(inflate_all(*s), serialised(*m));  // also checks the combined Adler-32

  s = map_stream_update(*cache, *m);
  EXPECT_EQ(cache->bands_recompressed, 0);
  EXPECT_EQ(inflate_all(*s), serialised(*m));

  // A whole new map changes every band.
  map_fill_flat(*m, 30, 0x112233);
  s = map_stream_update(*cache, *m);
  EXPECT_EQ(cache->bands_recompressed, MAP_STREAM_BANDS);
  EXPECT_EQ(inflate_all(*s), serialised(*m));
}

TEST(MapStream, FollowsEditsAndFloatingRemovalsExactly) {
  std::unique_ptr<Map, MapDeleter> m(map_create(true));
  auto cache = std::make_unique<MapStreamCache>();
  map_fill_flat(*m, 40, 0x446688);
  ASSERT_NE(map_stream_update(*cache, *m), nullptr);

  // One block built in row 101 re-encodes rows 100..102, all in one band.
  map_add_block(*m, 300, 101, 39, 0x00FF00);
  MapSnapshot s = map_stream_update(*cache, *m);
  EXPECT_EQ(cache->bands_recompressed, 1);
  EXPECT_EQ(inflate_all(*s), serialised(*m));

  // A tower with a bridge at the band border at row 7/8; cutting it leaves a
  // floating piece that the tick deletes in place.
  for (int z = 30; z < 40; z++) map_add_block(*m, 20, 6, z, 0x808080);
  for (int y = 7; y <= 10; y++) map_add_block(*m, 20, y, 30, 0x808080);
  map_stream_update(*cache, *m);
  map_remove_block(*m, 20, 7, 30);
  map_tick_floating(*m);
  EXPECT_FALSE(map_is_solid(*m, 20, 9, 30));  // the bridge end is gone
  s = map_stream_update(*cache, *m);
  EXPECT_GE(cache->bands_recompressed, 1);
  EXPECT_LE(cache->bands_recompressed, 2);
  EXPECT_EQ(inflate_all(*s), serialised(*m));

  // Edits at the map's edge re-encode the far side too.
  map_remove_box3(*m, 0, 0, 39);
  s = map_stream_update(*cache, *m);
  EXPECT_EQ(inflate_all(*s), serialised(*m));
}
