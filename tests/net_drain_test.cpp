// Reading the game socket: a tick reads every datagram waiting (within its
// bounds), so a player's datagram behind a flood is handled in the tick it
// arrived for, and the socket's buffer holds a burst while the tick works.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "net/connection.h"
#include "net/enet_fields.h"
#include "net/messages.h"
#include "observe/rate_limit.h"
#include "platform/platform.h"
#include "tests/support/observe_util.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"

namespace {

uint64_t messages_received(const Server& s) {
  uint64_t n = 0;
  for (uint64_t m : s.net.counters.messages_received) n += m;
  return n;
}

// Ticks until the player's message is counted; -1 when that took more
// than `most` ticks.
int ticks_until_counted(LiveServer& live, uint64_t messages_before, int most) {
  for (int tick = 1; tick <= most; tick++) {
    live.pump();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (messages_received(live.s()) > messages_before) return tick;
  }
  return -1;
}

std::string enet_header(uint16_t peer_word) {
  std::string d(12, '\0');  // then a command ENet does not know: dropped
  d[0] = static_cast<char>(peer_word >> 8);
  d[1] = static_cast<char>(peer_word & 0xFF);
  return d;
}

struct FloodCase {
  const char* what;
  std::string datagram;
  bool enet_reads_it;  // or the queries' own socket
};

const FloodCase FLOODS[] = {
    {"junk behind the query mark", query_datagram("junk"), false},
    {"status queries over their limit", query_datagram("getstatus x"), false},
    {"a peer number past every peer", enet_header(0x0700), false},
    {"no peer (as a connect request has)", enet_header(0x0FFF), true},
    {"a peer that is not the sender's", enet_header(0x0000), true},
};

// A player's datagram behind a flood is handled in the tick it waited for:
// ENet's socket is read until it is empty, and what ENet cannot use never
// reaches it.
TEST(GameSocketDrain, APlayersDatagramBehindAFloodIsReadInTheFirstTick) {
  LiveServer live(41500);
  ASSERT_TRUE(live.ok());
  // Only the count bounds the reading here, however slow the machine: what
  // is shown is that a tick reads until the socket is empty.
  live.s().net.delivery.enet_socket_seconds = 0;
  live.s().net.delivery.query_socket_seconds = 0;
  live.ticking = true;
  TestClient alice;
  ASSERT_GE(join_live(live, alice, 0, "alice"), 0);
  live.pump_times(10);
  ENetHost* host = reinterpret_cast<ENetHost*>(live.s().net.game_host);
  // 2,000 datagrams: eight of ENet's reads of 256, of which a tick made
  // one when no event came of it.
  constexpr int FLOOD = 2000;
  for (const FloodCase& c : FLOODS) {
    QuerySocket flooder("127.0.41.2");
    for (int i = 0; i < FLOOD; i++) flooder.send(41500, c.datagram);
    const uint64_t before = messages_received(live.s());
    uint8_t look[16] = {MSG_ORIENTATION_DATA};
    put_f32(look, 4, 1.0f);
    alice.send(look, sizeof look);
    alice.service();
    // The system delivers loopback datagrams as they are sent; the pause only
    // makes sure, and times nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint32_t read_before = host_datagrams_read(host);
    const int ticks = ticks_until_counted(live, before, 60);
    if (c.enet_reads_it)
      EXPECT_GT(host_datagrams_read(host) - read_before, static_cast<uint32_t>(FLOOD)) << c.what << ": the system dropped some";
    EXPECT_GE(ticks, 1) << c.what << ": the player's message was never read";
    EXPECT_LE(ticks, 2) << c.what << ": read behind the flood " << ticks << " ticks late";
    live.pump_times(5);
  }
  EXPECT_TRUE(alice.connected);
}

// What ENet cannot use never passes through its reads of one datagram a
// system call: the system hands it to the queries' socket.
TEST(GameSocketDrain, QueriesAndStrayDatagramsBypassEnet) {
  LiveServer live(41502);
  ASSERT_TRUE(live.ok());
  ENetHost* host = reinterpret_cast<ENetHost*>(live.s().net.game_host);
  for (const FloodCase& c : FLOODS) {
    QuerySocket flooder("127.0.41.4");
    const uint32_t enet_before = host_datagrams_read(host);
    const uint64_t queries_before = live.s().net.counters.query_datagrams;
    for (int i = 0; i < 400; i++) flooder.send(41502, c.datagram);  // within what the queries' socket holds
    // Ticks until all 400 were read by one side or the other (a loaded
    // machine may spread them over more ticks), then a few more.
    live.pump_until([&] {
      return (host_datagrams_read(host) - enet_before) + (live.s().net.counters.query_datagrams - queries_before) >= 400;
    }, 5.0);
    live.pump_times(3);
    const uint32_t by_enet = host_datagrams_read(host) - enet_before;
    const uint64_t by_queries = live.s().net.counters.query_datagrams - queries_before;
    EXPECT_EQ(by_enet, c.enet_reads_it ? 400u : 0u) << c.what;
    EXPECT_EQ(by_queries, c.enet_reads_it ? 0u : 400u) << c.what;
  }
}

// Once the limit for all addresses has no room, what waits on the queries'
// socket could not be answered: it is dropped unread, and the socket
// answers again as soon as the limit has room.
TEST(GameSocketDrain, QueriesThatCannotBeAnsweredAreDroppedUnread) {
  LiveServer live(41505);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  s.query.limits.all.level = QUERY_ALL_BURST;  // spent (the clock stands still without ticks)
  QuerySocket flooder("127.0.41.5"), asker("127.0.41.6");
  for (int i = 0; i < 3000; i++) flooder.send(41505, query_datagram("getstatus f"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  live.pump_times(3);
  EXPECT_EQ(s.net.counters.query_datagrams, 0u);
  EXPECT_GE(s.net.counters.query_discards, 1u);
  EXPECT_TRUE(flooder.drain().empty());
  s.query.limits.all.level = 0;
  asker.send(41505, query_datagram("getinfo after"));
  const auto replies = asker.collect(live, 20);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(parse_query_reply(replies[0]).get("challenge"), "after");
}

TEST(GameSocketDrain, TheSocketHoldsABurstOfTheWholeServer) {
  LiveServer live(41504);
  ASSERT_TRUE(live.ok());
  // The system caps what a socket may ask for at net.core.rmem_max and
  // books twice what it grants.
  long rmem_max = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> rmem_max;
  ASSERT_GT(rmem_max, 0);
  const size_t wanted = 8u << 20;
  const size_t expected = std::min(wanted, 2 * static_cast<size_t>(rmem_max));
  EXPECT_GE(platform_socket_receive_buffer(game_host_socket(live.s().net)), expected);
}

}  // namespace
