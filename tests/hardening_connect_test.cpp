// Connection requests that are never completed, or connections that never
// join, cannot lock players out: the game host has far more peers than
// slots, one address holds a bounded number of them, a handshake lasts a few
// seconds at most, and a client has a time limit to join.
#include <gtest/gtest.h>
#include <enet/enet.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/connection.h"
#include "ops/config.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"

// Ports 35175..35179 are this file's.

namespace {

// One forged connection request: an ENet host on a loopback address of its
// own sends the connect request and never answers again (as a request from
// a forged source address is never answered). Its port lies above the
// system's ephemeral ports and every test server's, so that it never takes
// a port another test is about to listen on.
struct Forger {
  ENetHost* host = nullptr;
  Forger(const std::string& from, uint16_t from_port, uint16_t to_port) {
    ensure_enet();
    ENetAddress self;
    enet_address_set_host(&self, from.c_str());
    self.port = from_port;
    host = enet_host_create(&self, 1, 1, 0, 0);
    if (host == nullptr) return;
    ENetAddress to;
    enet_address_set_host(&to, "127.0.0.1");
    to.port = to_port;
    enet_host_connect(host, &to, 1, LIVE_CHECKSUM);
    enet_host_flush(host);
  }
  ~Forger() {
    if (host != nullptr) enet_host_destroy(host);
  }
};

// Server peers in use (handshaking or connected) from one address.
size_t peers_from(LiveServer& live, const char* address) {
  ENetAddress a;
  enet_address_set_host(&a, address);
  const ENetHost* host = reinterpret_cast<ENetHost*>(live.s().net.game_host);
  size_t n = 0;
  for (size_t i = 0; i < host->peerCount; i++)
    if (host->peers[i].state != ENET_PEER_STATE_DISCONNECTED && host->peers[i].address.host == a.host)
      n++;
  return n;
}

// Each test forges from ports of its own (from_port and up).
std::vector<std::unique_ptr<Forger>> forge(int count, uint16_t port, bool one_address, int from_port) {
  std::vector<std::unique_ptr<Forger>> out;
  for (int i = 0; i < count; i++) {
    const std::string from = one_address ? "127.0.2.1" : "127.0.1." + std::to_string(10 + i);
    out.push_back(std::make_unique<Forger>(from, static_cast<uint16_t>(from_port + i), port));
  }
  return out;
}

TEST(HardeningConnect, ForgedRequestsBeyondTheCapacityLockNobodyOut) {
  LiveServer live(35176, MODE_CTF, 4);
  ASSERT_TRUE(live.ok());
  const auto forgers = forge(40, 35176, false, 61100);
  live.pump_times(20);
  // Every forged request holds a peer of its own, and a player still gets in.
  size_t handshaking = 0;
  const ENetHost* host = reinterpret_cast<ENetHost*>(live.s().net.game_host);
  for (size_t i = 0; i < host->peerCount; i++)
    handshaking += host->peers[i].state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT;
  EXPECT_EQ(handshaking, 40u);
  TestClient c;
  ASSERT_TRUE(c.connect(live)) << "the forged requests took every peer";
  JoinSequence js;
  EXPECT_TRUE(c.collect_join(js));
}

TEST(HardeningConnect, OneAddressHoldsABoundedNumberOfPeers) {
  LiveServer live(35177);
  ASSERT_TRUE(live.ok());
  const auto forgers = forge(static_cast<int>(PEERS_PER_ADDRESS) + 8, 35177, true, 61200);
  live.pump_times(20);
  EXPECT_EQ(peers_from(live, "127.0.2.1"), PEERS_PER_ADDRESS);
}

TEST(HardeningConnect, AForgedRequestHoldsItsPeerForSecondsOnly) {
  LiveServer live(35178);
  ASSERT_TRUE(live.ok());
  const auto forgers = forge(1, 35178, true, 61300);
  ASSERT_TRUE(live.pump_until([&] { return peers_from(live, "127.0.2.1") == 1; }));
  const auto start = std::chrono::steady_clock::now();
  // ENet's own time-outs would keep it about 30 s.
  EXPECT_TRUE(live.pump_until([&] { return peers_from(live, "127.0.2.1") == 0; }, 15.0));
  const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(held, 15.0);
}

TEST(HardeningConnect, TheCapacityIsEnforcedAtTheConnectEvent) {
  LiveServer live(35179, MODE_CTF, 2);
  ASSERT_TRUE(live.ok());
  TestClient a, b, extra;
  ASSERT_GE(join_live(live, a, 0, "a"), 0);
  ASSERT_GE(join_live(live, b, 1, "b"), 0);
  // The handshake completes (the host has peers to spare), but no slot: nothing is sent.
  ASSERT_TRUE(extra.connect(live));
  live.pump_times(200);
  EXPECT_EQ(extra.count_of(MSG_MAP_START), 0u);
  EXPECT_EQ(extra.count_of(MSG_STATE_DATA), 0u);
  EXPECT_EQ(live.s().match.player_count, 2);
  EXPECT_FALSE(live.s().match.players[2].connected);
  extra.join(0, 0, "extra");
  live.pump_times(60);
  EXPECT_EQ(live.s().match.player_count, 2);
}

TEST(HardeningConnect, AClientThatDoesNotJoinInTimeIsDisconnected) {
  TempDir dir;
  LiveServer live(35175);
  ASSERT_TRUE(live.ok());
  live.ticking = true;
  Server& s = live.s();
  s.cfg.join_timeout = 3;
  TestClient idle, player;
  ASSERT_TRUE(idle.connect(live));
  JoinSequence js;
  ASSERT_TRUE(idle.collect_join(js));
  const int idle_slot = js.state_data.at(1);
  const int ps = join_live(live, player, 0, "player");
  ASSERT_GE(ps, 0);
  // Two seconds later the idle client is still there; within the third it goes.
  live.pump_times(120);
  EXPECT_TRUE(s.match.players[idle_slot].connected);
  uint32_t reason = 99;
  ASSERT_TRUE(idle.wait_disconnect(&reason));
  EXPECT_EQ(reason, 0u);
  EXPECT_FALSE(s.match.players[idle_slot].connected);
  EXPECT_EQ(s.match.player_count, 1);
  EXPECT_EQ(s.net.admission.last_kicked_address, 0u) << "not a kick: the address may come back";
  EXPECT_TRUE(s.match.players[ps].connected);
  live.pump_times(300);
  EXPECT_TRUE(s.match.players[ps].connected) << "a joined player has no time limit";
  // The slot is free again for the next client.
  TestClient next;
  EXPECT_GE(join_live(live, next, 1, "next"), 0);
}

TEST(HardeningConnect, TheJoinTimeoutKeyDefaultsToSixtySeconds) {
  Config cfg{};
  load_config(cfg, "no_such_file.ini");
  EXPECT_EQ(cfg.join_timeout, 60);
  free_config(cfg);
}

}  // namespace
