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

  // One block built in row 101 re-encodes rows 100..102, three bands; the
  // band of row 103 follows, its dictionary (row 102) having changed.
  map_add_block(*m, 300, 101, 39, 0x00FF00);
  MapSnapshot s = map_stream_update(*cache, *m);
  EXPECT_EQ(cache->bands_recompressed, 4);
  EXPECT_EQ(inflate_all(*s), serialised(*m));

  // A tower with a bridge from row 7 to 10; cutting it leaves a floating
  // piece that the tick deletes in place.
  for (int z = 30; z < 40; z++) map_add_block(*m, 20, 6, z, 0x808080);
  for (int y = 7; y <= 10; y++) map_add_block(*m, 20, y, 30, 0x808080);
  map_stream_update(*cache, *m);
  map_remove_block(*m, 20, 7, 30);
  map_tick_floating(*m);
  EXPECT_FALSE(map_is_solid(*m, 20, 9, 30));  // the bridge end is gone
  s = map_stream_update(*cache, *m);
  EXPECT_GE(cache->bands_recompressed, 4);  // rows 6..8 and the follower
  EXPECT_LE(cache->bands_recompressed, 7);  // at most rows 6..11 and the follower
  EXPECT_EQ(inflate_all(*s), serialised(*m));

  // Edits at the map's edge re-encode the far side too.
  map_remove_box3(*m, 0, 0, 39);
  s = map_stream_update(*cache, *m);
  EXPECT_EQ(inflate_all(*s), serialised(*m));
}

TEST(MapStream, BetweenJoinsAChangedBandWaitsThenIsCompressedAgain) {
  std::unique_ptr<Map, MapDeleter> m(map_create(true));
  auto cache = std::make_unique<MapStreamCache>();
  map_fill_flat(*m, 40, 0x446688);
  // A new map is compressed at once, whole.
  ASSERT_TRUE(map_stream_refresh(*cache, *m, 1));
  EXPECT_EQ(cache->bands_recompressed, MAP_STREAM_BANDS);
  const uint64_t built = cache->version;

  map_add_block(*m, 10, 200, 39, 0x00FF00);  // rows 199..201
  // Each band waits MAP_STREAM_REFRESH_DELAY refreshes from the first one
  // that saw it changed, then goes at one band per refresh (as asked); row
  // 202 follows once row 201 was compressed again, and waits in turn.
  std::vector<uint32_t> at;
  for (uint32_t tick = 1; tick <= 3 * MAP_STREAM_REFRESH_DELAY; tick++) {
    ASSERT_TRUE(map_stream_refresh(*cache, *m, 1));
    ASSERT_LE(cache->bands_recompressed, 1);
    if (cache->bands_recompressed == 1) at.push_back(tick);
  }
  const uint32_t d = MAP_STREAM_REFRESH_DELAY;
  EXPECT_EQ(at, (std::vector<uint32_t>{d + 1, d + 2, d + 3, d + 4 + d}));
  EXPECT_EQ(cache->version, built + 4);
  MapSnapshot s = map_stream_update(*cache, *m);
  EXPECT_EQ(cache->bands_recompressed, 0);  // nothing left for the join
  EXPECT_EQ(inflate_all(*s), serialised(*m));

  // A join does not wait: it takes every changed band at once.
  map_add_block(*m, 400, 30, 39, 0x0000FF);
  ASSERT_TRUE(map_stream_refresh(*cache, *m, 1));
  s = map_stream_update(*cache, *m);
  EXPECT_EQ(cache->bands_recompressed, 4);
  EXPECT_EQ(inflate_all(*s), serialised(*m));
}

// The joins' stream against compressing the whole serialised map at zlib's
// default level, on a generated map: within a tenth, whole and after every
// band was compressed again at the refresh level.
TEST(MapStream, StaysWithinATenthOfCompressingTheWholeMap) {
  std::unique_ptr<Map, MapDeleter> m(map_create(true));
  map_generate(*m, 12345);
  map_decode_loaded(*m);
  map_remove_all_floating(*m);
  const std::vector<uint8_t> raw = serialised(*m);
  std::vector<uint8_t> packed(compressBound(raw.size()));
  uLongf packed_len = packed.size();
  ASSERT_EQ(compress2(packed.data(), &packed_len, raw.data(), raw.size(), Z_DEFAULT_COMPRESSION), Z_OK);

  auto cache = std::make_unique<MapStreamCache>();
  MapSnapshot whole = map_stream_update(*cache, *m);
  ASSERT_NE(whole, nullptr);
  EXPECT_LE(whole->size(), packed_len + packed_len / 10);
  // Every other row changed: each band is compressed again at the refresh
  // level, the rows between as followers.
  for (int y = 0; y < MAP_SIZE; y += 2) map_mark_row_changed(*m, y);
  MapSnapshot edited = map_stream_update(*cache, *m);
  EXPECT_EQ(cache->bands_recompressed, MAP_STREAM_BANDS);
  EXPECT_EQ(inflate_all(*edited), raw);
  EXPECT_LE(edited->size(), packed_len + packed_len / 10);
}
