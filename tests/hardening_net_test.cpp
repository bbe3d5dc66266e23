// A client that keeps sending oversized and invalid messages over real ENet
// costs the other players nothing: their actions still take effect, nothing
// of the garbage reaches them, no peer's waiting data outgrows its limit and
// the server's ENet memory stays at its steady state.
#include <gtest/gtest.h>
#include <enet/enet.h>

#include <vector>

#include "tests/support/play_util.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"

// Ports 33600..33699 are this file's.

namespace {

// One round of garbage: types no handler takes, known types far over their
// length (not chat, whose flood rule rightly removes a chatterbox), and
// packets of several KiB, longer than any type allows.
void send_garbage(TestClient& c, int round) {
  std::vector<uint8_t> m(MAX_WIRE_MESSAGE, 0xA5);
  for (int type = 28; type < 256; type += 9) {
    m[0] = static_cast<uint8_t>(type);
    c.send(m.data(), 3 + static_cast<size_t>((type * 37 + round) % 900), SEND_RELIABLE);
  }
  for (uint8_t type : {MSG_JOIN, MSG_BLOCK_ACTION, MSG_POSITION_DATA, MSG_HIT}) {
    m[0] = type;
    c.send(m.data(), m.size(), SEND_UNSEQUENCED);
  }
  std::vector<uint8_t> big(8 * MAX_WIRE_MESSAGE + 17 * static_cast<size_t>(round), 0x0E);
  c.send(big.data(), big.size(), 0);
  c.send(big.data(), big.size(), SEND_UNSEQUENCED);
}

size_t most_waiting_data(LiveServer& live) {
  ENetHost* host = reinterpret_cast<ENetHost*>(live.s().net.game_host);
  size_t most = 0;
  for (size_t i = 0; i < host->peerCount; i++)
    if (host->peers[i].totalWaitingData > most) most = host->peers[i].totalWaitingData;
  return most;
}

bool server_message_shape(const Message& m) {
  if (m.empty() || m.size() > MAX_WIRE_MESSAGE) return false;
  return m[0] <= MSG_MAP_CHANGE;
}

TEST(HardeningNet, AFloodingClientCostsTheOthersNothing) {
  TempDir dir;
  LiveServer live(33600, MODE_CTF);
  ASSERT_TRUE(live.ok());
  live.ticking = true;
  TestClient flooder, calm;
  const int fs = join_live(live, flooder, 0, "flood");
  const int cs = join_live(live, calm, 1, "calm");
  ASSERT_GE(fs, 0);
  ASSERT_GE(cs, 0);
  Server& s = live.s();
  const Player& c = s.match.players[cs];
  const int x = static_cast<int>(c.position.x), y = static_cast<int>(c.position.y);
  const size_t calm_seen_before = calm.received.size();

  const size_t blocks_before = enet_blocks_outstanding();
  size_t most_waiting = 0;
  int built = 0;
  for (int round = 0; round < 24; round++) {
    send_garbage(flooder, round);
    // The calm player builds one block beside itself every other round; each
    // build must reach it as the server's relay while the flood goes on.
    if (round % 2 == 0 && built < 10) {
      std::vector<uint8_t> b = msg_block(0, x + 1 + built % 2, y, FLAT_TOP_Z - 1 - built / 2);
      const size_t relays = calm.count_of(MSG_BLOCK_ACTION);
      calm.send(b);
      built++;
      ASSERT_TRUE(live.pump_until([&] { return calm.count_of(MSG_BLOCK_ACTION) > relays; }))
          << "build " << built << " was not relayed during the flood";
    }
    for (int i = 0; i < 6; i++) {
      live.pump();
      if (most_waiting_data(live) > most_waiting) most_waiting = most_waiting_data(live);
    }
    // Flood counters fall once a second; the flooder's garbage must not add to them.
    ASSERT_TRUE(s.match.players[fs].connected) << "garbage alone is no reason to drop a player";
  }
  live.pump_times(60);
  EXPECT_EQ(built, 10);
  EXPECT_EQ(c.blocks, 50 - 10);
  EXPECT_TRUE(c.alive);
  // ENet takes packets up to 64 KiB and dispatch drops the over-long ones, so
  // nothing the flooder sent reliably (ENet sends every packet longer than a
  // datagram as reliable fragments) stalls its stream: all of it is
  // acknowledged, and what waited in the server stayed within its limit.
  EXPECT_LE(most_waiting, MAX_PEER_WAITING_DATA);
  EXPECT_TRUE(flooder.wait_acknowledged());
  for (size_t i = calm_seen_before; i < calm.received.size(); i++)
    ASSERT_TRUE(server_message_shape(calm.received[i])) << "message " << i;
  EXPECT_GT(calm.count_of(MSG_WORLD_UPDATE), 0u);
  // When the flooder goes, everything it made the server hold goes too.
  flooder.disconnect();
  ASSERT_TRUE(live.pump_until([&] { return !s.match.players[fs].connected; }));
  ASSERT_TRUE(calm.wait_acknowledged());
  EXPECT_LE(enet_blocks_outstanding(), blocks_before + 16);
  // And the server still admits a newcomer with the whole map.
  TestClient fresh;
  EXPECT_GE(join_live(live, fresh, 0, "fresh"), 0);
}

}  // namespace
