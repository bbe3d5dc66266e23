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

// Ticks until the sentinel query is answered and the player's message
// counted; -1 when that took more than `most` ticks.
int ticks_until_both(LiveServer& live, QuerySocket& sentinel, uint64_t messages_before, int most) {
  bool answered = false;
  for (int tick = 1; tick <= most; tick++) {
    live.pump();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    answered = answered || !sentinel.drain().empty();
    if (answered && messages_received(live.s()) > messages_before) return tick;
  }
  return -1;
}

TEST(GameSocketDrain, DatagramsBehindAFloodAreReadInTheFirstTick) {
  LiveServer live(41500);
  ASSERT_TRUE(live.ok());
  live.ticking = true;
  TestClient alice;
  ASSERT_GE(join_live(live, alice, 0, "alice"), 0);
  live.pump_times(10);
  // 2,000 datagrams: eight of ENet's reads of 256, of which a tick made
  // one when no event came of it.
  constexpr int FLOOD = 2000;
  std::string enet_drops(12, '\0');
  enet_drops[0] = 0x07;  // a peer number far past the host's peers
  struct Case {
    const char* what;
    std::string datagram;
  } cases[] = {
      {"junk behind the query mark", query_datagram("junk")},
      {"status queries over their limit", query_datagram("getstatus x")},
      {"datagrams ENet drops", enet_drops},
  };
  for (const Case& c : cases) {
    QuerySocket flooder("127.0.41.2"), sentinel("127.0.41.3");
    for (int i = 0; i < FLOOD; i++) flooder.send(41500, c.datagram);
    const uint64_t before = messages_received(live.s());
    uint8_t look[16] = {MSG_ORIENTATION_DATA};
    put_f32(look, 4, 1.0f);
    alice.send(look, sizeof look);
    alice.service();
    sentinel.send(41500, query_datagram("getinfo last"));
    // The system delivers loopback datagrams as they are sent; the pause only
    // makes sure, and times nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint32_t read_before = host_datagrams_read(reinterpret_cast<ENetHost*>(live.s().net.game_host));
    const int ticks = ticks_until_both(live, sentinel, before, 60);
    const uint32_t read = host_datagrams_read(reinterpret_cast<ENetHost*>(live.s().net.game_host)) - read_before;
    EXPECT_GE(read, static_cast<uint32_t>(FLOOD)) << c.what << ": the system dropped some";
    EXPECT_GE(ticks, 1) << c.what << ": the player's message or the sentinel was never read";
    EXPECT_LE(ticks, 3) << c.what << ": read behind the flood " << ticks << " ticks late";
    live.pump_times(5);
  }
  EXPECT_TRUE(alice.connected);
}

TEST(GameSocketDrain, TheSocketHoldsABurstOfTheWholeServer) {
  LiveServer live(41501);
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
