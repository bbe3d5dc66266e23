// The joins' copy of the map over real ENet: nothing is compressed while
// nobody joins, a join gets the map as it was at its admission even when
// its changed rows take several ticks to compress, and the chunks go to
// ENet without a packet copy each.
#include <gtest/gtest.h>
#include <enet/enet.h>

#include <vector>

#include "net/connection.h"
#include "net/join.h"
#include "net/map_chunks.h"
#include "net/map_stream.h"
#include "net/messages.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "world/map.h"

// Ports 41100..41109 are this file's.

namespace {

void use_generated_map(Server& s) {
  map_generate(*s.map, 4242);
  map_decode_loaded(*s.map);
  map_remove_all_floating(*s.map);
  refresh_map_transfer(s.net, MAP_STREAM_BANDS);
}

// One dig at the top of a column in each of n rows spread over the map.
void dig_rows(Map& m, int n, int x) {
  for (int r = 0; r < n; r++) {
    const int y = (r * MAP_SIZE / n + 3) % MAP_SIZE;
    const int z = map_top_z(m, x, y);
    if (z < 62) map_remove_block(m, x, y, z);
  }
  map_tick_floating(m);
}

TEST(NetMapTransfer, NothingIsCompressedBetweenJoinsAndAJoinGetsTheMapOfItsAdmission) {
  TempDir dir;
  LiveServer live(41100);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  use_generated_map(s);
  MapStreamCache& cache = map_stream_cache();

  // A busy stretch without joins: ticks compress nothing.
  const uint64_t version = cache.version;
  live.ticking = true;
  for (int t = 0; t < 30; t++) {
    if (t < 20) dig_rows(*s.map, 8, 10 + t);
    live.pump();
  }
  EXPECT_EQ(cache.version, version);
  EXPECT_FALSE(map_stream_pending(cache));

  // Rows all over the map changed: the join's bands take several ticks.
  dig_rows(*s.map, 200, 100);
  TestClient c;
  ASSERT_TRUE(c.connect(live));
  ASSERT_TRUE(live.pump_until([&] { return s.match.players[0].connected != 0; }));
  const std::vector<uint8_t> at_admission = serialised_map(*s.map);
  EXPECT_TRUE(map_stream_pending(cache));
  // What changes afterwards is not in its map.
  dig_rows(*s.map, 50, 300);
  int ticks_pending = 0;
  while (map_stream_pending(cache) && ticks_pending < 1000) {
    live.pump();
    ticks_pending++;
  }
  EXPECT_GT(ticks_pending, 1);
  JoinSequence js;
  ASSERT_TRUE(c.collect_join(js));
  ASSERT_TRUE(js.inflated);
  EXPECT_TRUE(js.map == at_admission);
  EXPECT_FALSE(js.map == serialised_map(*s.map));
  EXPECT_EQ(js.types.front(), MSG_MAP_START);
}

TEST(NetMapTransfer, ChunksGoToEnetWithoutACopyAndTheirBytesOutliveTheTransfer) {
  TempDir dir;
  LiveServer live(41101);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  use_generated_map(s);
  TestClient c;
  ASSERT_TRUE(c.connect(live));
  // The server's part of each pass only: the client's own receiving
  // allocates packets of its own.
  std::vector<size_t> sizes;
  for (int pass = 0; pass < 400 && c.count_of(MSG_STATE_DATA) == 0; pass++) {
    const std::vector<size_t> got = enet_allocations_during([&] {
      service_game_host(s.net);
      flush_game_host(s.net);
    });
    sizes.insert(sizes.end(), got.begin(), got.end());
    c.service();
  }
  ASSERT_EQ(c.count_of(MSG_STATE_DATA), 1u);
  EXPECT_GT(c.count_of(MSG_MAP_CHUNK), 500u);
  for (size_t n : sizes) EXPECT_LT(n, MAP_CHUNK_BYTES) << "a packet copy of a chunk";

  // The layout stays while ENet holds a packet into it, whoever owned it.
  std::shared_ptr<MapChunks> chunks = map_chunks_create(std::vector<uint8_t>(3000, 0x5A));
  ASSERT_EQ(map_chunks_count(*chunks), 3u);
  MapChunks* raw = chunks.get();
  ENetPacket* last = map_chunks_packet(*raw, 2);
  ASSERT_NE(last, nullptr);
  chunks.reset();
  EXPECT_EQ(map_chunks_packets_out(*raw), 1u);
  EXPECT_EQ(last->dataLength, 1u + 3000 - 2 * MAP_CHUNK_BYTES);
  EXPECT_EQ(last->data[0], MSG_MAP_CHUNK);
  EXPECT_EQ(last->data[1], 0x5A);
  enet_packet_destroy(last);  // the layout goes with it
}

}  // namespace
