// Delivery over real ENet: what is sent to a peer while its map is on its
// way follows the map in order and nobody else waits for it; a far-away
// player's queue drains in a busy match; over-long client messages leave the
// link up; a peer that stops acknowledging is dropped; a burst of events is
// spread over ticks.
#include <gtest/gtest.h>
#include <enet/enet.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/connection.h"
#include "net/messages.h"
#include "net/peer_queue.h"
#include "net/send.h"
#include "tests/support/play_util.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "tests/support/udp_relay.h"
#include "world/float.h"
#include "world/map.h"

// Ports 33800..33819 are this file's.

namespace {

ENetHost* host_of(LiveServer& live) { return reinterpret_cast<ENetHost*>(live.s().net.game_host); }

ENetPeer* peer_of(LiveServer& live, int slot) {
  return reinterpret_cast<ENetPeer*>(live.s().slots[slot].peer);
}

bool busy(LiveServer& live, int slot) {
  return peer_queue_busy(live.s().net.peer_queues, host_of(live), peer_of(live, slot));
}

// A BlockAction broadcast carrying a sequence number in x and y.
void broadcast_numbered(Server& s, uint32_t seq) {
  uint8_t m[LEN_BLOCK_ACTION];
  build_block_action(m, 0, 0, static_cast<int32_t>(seq & 0xFFFF), static_cast<int32_t>(seq >> 16), 5);
  send_to_all(s, m, sizeof m, SEND_RELIABLE);
}

uint32_t number_of(const Message& m) { return get_u32(m.data(), 4) | get_u32(m.data(), 8) << 16; }

void send_chat(Server& s, int slot, const char* text) {
  uint8_t m[LEN_CHAT_MAX];
  const size_t n = build_chat(m, NO_PLAYER, 3, text);
  send_to_slot(s, slot, m, n, SEND_RELIABLE);
}

// Index of the first received message satisfying pred, or -1.
template <typename Pred>
long index_of(const TestClient& c, Pred pred) {
  for (size_t i = 0; i < c.received.size(); i++)
    if (pred(c.received[i])) return static_cast<long>(i);
  return -1;
}

long index_of_chat(const TestClient& c, const char* text) {
  return index_of(c, [&](const Message& m) {
    return m.size() > 4 && m[0] == MSG_CHAT_MESSAGE &&
           std::strcmp(reinterpret_cast<const char*>(m.data() + 3), text) == 0;
  });
}

void use_generated_map(Server& s) {
  map_generate(*s.map, 4242);
  map_decode_loaded(*s.map);
  map_remove_all_floating(*s.map);
}

TEST(NetDelivery, MessagesSentDuringAMapFollowItInOrderAndNobodyElseWaits) {
  TempDir dir;
  LiveServer live(33800);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  use_generated_map(s);  // a map of many windows, so that its transfer takes ticks
  TestClient early, late;
  ASSERT_TRUE(early.connect(live));
  JoinSequence first;
  ASSERT_TRUE(early.collect_join(first));
  ASSERT_TRUE(late.connect(live));
  const int slot = 1;
  ASSERT_TRUE(live.pump_until([&] { return s.match.players[slot].connected != 0; }));
  ASSERT_TRUE(busy(live, slot));  // admitted: its map is on its way

  send_chat(s, slot, "during the map");
  broadcast_numbered(s, 7);
  uint8_t correction[LEN_POSITION_DATA] = {};
  send_to_slot(s, slot, correction, sizeof correction, SEND_UNSEQUENCED);
  // The peer that has its map is not held up by the other's.
  bool late_busy_when_early_got_it = false;
  ASSERT_TRUE(live.pump_until([&] {
    if (early.count_of(MSG_BLOCK_ACTION) == 0) return false;
    late_busy_when_early_got_it = busy(live, slot);
    return true;
  }));
  EXPECT_TRUE(late_busy_when_early_got_it);

  ASSERT_TRUE(live.pump_until([&] { return !busy(live, slot); }));
  send_chat(s, slot, "after the map");
  JoinSequence js;
  ASSERT_TRUE(late.collect_join(js));
  ASSERT_TRUE(late.wait_until([&] { return index_of_chat(late, "after the map") >= 0; }));
  EXPECT_TRUE(js.inflated);
  EXPECT_TRUE(js.map == serialised_map(*s.map));

  const long state = index_of(late, [](const Message& m) { return m[0] == MSG_STATE_DATA; });
  const long during = index_of_chat(late, "during the map");
  const long relay = index_of(late, [](const Message& m) { return m[0] == MSG_BLOCK_ACTION; });
  const long after = index_of_chat(late, "after the map");
  EXPECT_LT(state, during);
  EXPECT_LT(during, relay);
  EXPECT_LT(relay, after);
  EXPECT_EQ(number_of(late.received[static_cast<size_t>(relay)]), 7u);
  // The correction is unsequenced: it did not wait for the map.
  EXPECT_EQ(late.count_of(MSG_POSITION_DATA), 1u);
}

// Pumps the server once per 1/60 s of real time, calling per_tick before
// each pump, until pred holds (false after timeout_s).
template <typename PerTick, typename Pred>
bool realtime(LiveServer& live, PerTick per_tick, Pred pred, double timeout_s) {
  using C = std::chrono::steady_clock;
  const auto end = C::now() + std::chrono::duration<double>(timeout_s);
  auto next = C::now();
  while (!pred()) {
    if (C::now() > end) return false;
    per_tick();
    live.pump();
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
  }
  return true;
}

TEST(NetDelivery, AFarPlayersQueueDrainsWhileTheMatchIsBusy) {
  TempDir dir;
  LiveServer live(33801);
  ASSERT_TRUE(live.ok());
  live.ticking = true;
  Server& s = live.s();
  UdpRelay relay(33802, 33801, 60);  // 120 ms round trip
  ASSERT_TRUE(relay.ok());
  // Eight reliable relays to everybody each tick: more than a window of 32
  // messages per round trip could ever carry.
  uint32_t next_seq = 0;
  auto busy_match = [&] {
    for (int i = 0; i < 8; i++) broadcast_numbered(s, next_seq++);
  };
  ASSERT_TRUE(realtime(live, busy_match, [] { return false; }, 0.3) == false);

  TestClient far;
  live.attach(&far);
  ASSERT_TRUE(far.begin_connect(relay.port(), live.checksum));
  ASSERT_TRUE(realtime(live, busy_match, [&] { return far.count_of(MSG_STATE_DATA) > 0; }, 20));
  const int slot = far.of_type(MSG_STATE_DATA)[0][1];
  far.join(0, 0, "far");
  ASSERT_TRUE(realtime(live, busy_match, [&] { return far.count_of(MSG_CREATE_PLAYER) > 0; }, 20));
  // A second of the busy match after the join.
  int ticks = 0;
  realtime(live, busy_match, [&] { return ++ticks > 60; }, 20);
  EXPECT_FALSE(busy(live, slot));
  EXPECT_EQ(peer_queue_waiting_bytes(s.net.peer_queues, host_of(live), peer_of(live, slot)), 0u);

  // Everything sent since his admission arrives, once each and in order.
  const uint32_t last = next_seq - 1;
  ASSERT_TRUE(live.pump_until([&] {
    const auto got = far.of_type(MSG_BLOCK_ACTION);
    return !got.empty() && number_of(got.back()) == last;
  }));
  const auto got = far.of_type(MSG_BLOCK_ACTION);
  for (size_t i = 1; i < got.size(); i++)
    ASSERT_EQ(number_of(got[i]), number_of(got[i - 1]) + 1) << i;
}

TEST(NetDelivery, OverLongMessagesAreDroppedAndTheLinkStaysUp) {
  TempDir dir;
  LiveServer live(33803);
  ASSERT_TRUE(live.ok());
  TestClient c;
  const int slot = join_live(live, c, 0, "long");
  ASSERT_GE(slot, 0);
  struct Case {
    uint8_t type;
    size_t length;
  };
  // Just over a map chunk, a typical over-long datagram, a fragmented one,
  // and the longest ENet must still take.
  const Case cases[] = {{MSG_CHAT_MESSAGE, 1025}, {MSG_BLOCK_ACTION, 1100},
                        {MSG_CHAT_MESSAGE, 4000}, {MSG_CHAT_MESSAGE, MAX_CLIENT_PACKET}};
  const Player& p = live.s().match.players[slot];
  const int blocks = p.blocks;
  // A build beside the player that would count at its proper length.
  const std::vector<uint8_t> build =
      msg_block(0, static_cast<int>(p.position.x) + 1, static_cast<int>(p.position.y), FLAT_TOP_Z - 1);
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.length);
    std::vector<uint8_t> m(k.length, 'A');
    if (k.type == MSG_BLOCK_ACTION) std::copy(build.begin(), build.end(), m.begin());
    m[0] = k.type;
    if (k.type == MSG_CHAT_MESSAGE) m[2] = 1;  // to everybody
    c.send(m);
    const std::string text = "still here " + std::to_string(n++);
    std::vector<uint8_t> chat(3 + text.size() + 1, 0);
    chat[0] = MSG_CHAT_MESSAGE;
    chat[2] = 1;
    std::memcpy(chat.data() + 3, text.c_str(), text.size());
    c.send(chat);
    ASSERT_TRUE(c.wait_until([&] { return index_of_chat(c, text.c_str()) >= 0; }));
  }
  EXPECT_TRUE(c.connected);
  EXPECT_TRUE(live.s().match.players[slot].connected);
  EXPECT_EQ(p.blocks, blocks);
  for (const Message& m : c.of_type(MSG_CHAT_MESSAGE)) EXPECT_LE(m.size(), LEN_CHAT_MAX);
  EXPECT_EQ(c.count_of(MSG_BLOCK_ACTION), 0u);
}

TEST(NetDelivery, APeerThatStopsAcknowledgingIsDisconnected) {
  TempDir dir;
  LiveServer live(33804);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  TestClient honest, stalled;
  const int hs = join_live(live, honest, 0, "honest");
  const int ss = join_live(live, stalled, 1, "stalled");
  ASSERT_GE(hs, 0);
  ASSERT_GE(ss, 0);
  live.detach(&stalled);  // from now on it neither reads nor acknowledges
  stalled.live = nullptr;
  const std::string line(100, 'x');
  // About 8 KB a tick for each: nothing for a client that reads, over the
  // bound within a second for one that does not.
  for (int tick = 0; tick < 120 && s.match.players[ss].connected; tick++) {
    for (int i = 0; i < 40; i++) {
      uint8_t m[LEN_CHAT_MAX];
      const size_t len = build_chat(m, NO_PLAYER, 3, line.c_str());
      send_to_all(s, m, len, SEND_RELIABLE);
    }
    live.pump();
  }
  EXPECT_FALSE(s.match.players[ss].connected);
  EXPECT_TRUE(s.match.players[hs].connected);
  EXPECT_EQ(peer_queues_figures(s.net.peer_queues).slow_peers_dropped, 1u);
  // The others are told the player left; the dropped client is told too.
  ASSERT_TRUE(honest.wait_until([&] {
    for (const Message& m : honest.of_type(MSG_PLAYER_LEFT))
      if (m[1] == ss) return true;
    return false;
  }));
  EXPECT_TRUE(poll_until([&] { return stalled.disconnected; }, [&] { stalled.service(); }, 20));
}

TEST(NetDelivery, EventsBeyondTheTickBoundWaitForTheNextTick) {
  TempDir dir;
  LiveServer live(33805);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  TestClient c;
  const int slot = join_live(live, c, 0, "burst");
  ASSERT_GE(slot, 0);
  s.net.delivery.events_per_tick = 4;
  for (int i = 0; i < 12; i++) c.send(msg_floats(MSG_ORIENTATION_DATA, 1.0f, 0.1f * i, 0.0f));
  c.service();  // sends them, most likely in one datagram
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int first = service_game_host(s.net);
  EXPECT_EQ(first, 4);
  int total = first;
  for (int tick = 0; tick < 50 && total < 12; tick++) {
    const int n = service_game_host(s.net);
    EXPECT_LE(n, 4);
    total += n;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(total, 12);
}

}  // namespace
