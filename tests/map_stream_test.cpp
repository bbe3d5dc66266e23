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
  const std::vector<uint8_t>* s = map_stream_update(*cache, *m);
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
