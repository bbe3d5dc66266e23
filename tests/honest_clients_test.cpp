// What honest players do must never cost them their place: the fastest
// client's messages, a backlog after a stall, a full server, the team menu
// after a map change. Over real ENet on loopback, with the real server.
#include <gtest/gtest.h>
#include <enet/enet.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/client_messages.h"
#include "net/connection.h"
#include "net/messages.h"
#include "net/wire.h"
#include "ops/config.h"
#include "platform/platform.h"
#include "shell/map_change.h"
#include "tests/support/play_util.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"
#include "world/map.h"

// Ports 41000..41039 are this file's.

namespace {

constexpr int TICKS_PER_SECOND = 60;
constexpr int STALL = 8;            // seconds of messages delivered at once
constexpr int STEADY_SECONDS = 30;  // then this long at the rate

// An honest client's pattern for one message type: its rate, how many go
// together (a shotgun's pellets), and the nth message.
struct Pattern {
  const char* what;
  uint8_t type;
  int per_second;
  int together;
  bool before_join;  // sent while waiting to join
  std::function<Message(int n, const Vec3& at)> nth;
};

Message position_at(const Vec3& at, int n) {
  // A walk of a thousandth of a voxel a frame along x.
  return msg_floats(MSG_POSITION_DATA, at.x + 0.001f * static_cast<float>(n % 2000), at.y, at.z);
}

Message view_at(int n) {
  const float a = 0.001f * static_cast<float>(n);
  return msg_floats(MSG_ORIENTATION_DATA, std::cos(a), std::sin(a), 0.0f);
}

const std::vector<Pattern>& patterns() {
  static const std::vector<Pattern> rows = {
      {"position every frame at 1,000 frames a second", MSG_POSITION_DATA, 1000, 1, false,
       [](int n, const Vec3& at) { return position_at(at, n); }},
      {"orientation every frame at 1,000 frames a second", MSG_ORIENTATION_DATA, 1000, 1, false,
       [](int n, const Vec3&) { return view_at(n); }},
      {"tool changes at 120 a second (a spinning wheel)", MSG_TOOL_CHANGE, 120, 1, false,
       [](int n, const Vec3&) { return Message{MSG_TOOL_CHANGE, 0, static_cast<uint8_t>(n % 4)}; }},
      {"block colours at 120 a second (a drag across the palette)", MSG_BLOCK_COLOUR, 120, 1, false,
       [](int n, const Vec3&) {
         return Message{MSG_BLOCK_COLOUR, 0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 7};
       }},
      {"key changes at 60 a second", MSG_INPUT_DATA, 60, 1, false,
       [](int n, const Vec3&) { return msg_input(n % 2 == 0 ? 1u : 2u); }},
      {"a join re-sent every 100 ms while waiting", MSG_JOIN, 10, 1, true,
       [](int, const Vec3&) { return make_join(0, 1, "waiting"); }},
      {"the fastest weapon's hits: 10 rounds a second", MSG_HIT, 10, 1, false,
       [](int, const Vec3&) { return Message{MSG_HIT, 31, 0}; }},
      {"the shotgun's 8 pellets a shot, a shot a second", MSG_HIT, 1, 8, false,
       [](int, const Vec3&) { return Message{MSG_HIT, 31, 0}; }},
      {"gunfire at blocks: 10 rounds a second", MSG_BLOCK_ACTION, 10, 1, false,
       [](int, const Vec3& at) {
         return msg_block(1, static_cast<int32_t>(at.x) + 3, static_cast<int32_t>(at.y), 20);
       }},
  };
  return rows;
}

// Sends the pattern's next `count` frames (each brings `together`
// messages) after the `sent` frames before them; returns the frames sent.
int send_frames(TestClient& c, const Pattern& p, int sent, int count, const Vec3& at) {
  for (int frame = sent; frame < sent + count; frame++)
    for (int k = 0; k < p.together; k++) c.send(p.nth(frame * p.together + k, at));
  return sent + count;
}

TEST(HonestClients, NoHonestPatternIsEverKicked) {
  uint16_t port = 41000;
  for (const Pattern& p : patterns()) {
    SCOPED_TRACE(p.what);
    TempDir dir;
    LiveServer live(port++);
    ASSERT_TRUE(live.ok());
    live.ticking = true;
    Server& s = live.s();
    TestClient watcher, player;
    ASSERT_GE(join_live(live, watcher, 1, "watcher"), 0);
    int slot = -1;
    if (p.before_join) {
      ASSERT_TRUE(player.connect(live));
      JoinSequence js;
      ASSERT_TRUE(player.collect_join(js));
      slot = js.state_data.at(1);
    } else {
      slot = join_live(live, player, 0, "honest");
      ASSERT_GE(slot, 0);
    }
    const Vec3 at = s.match.players[slot].position;
    const size_t relays_before = watcher.count_of(p.type);

    // A stall: everything of the first seconds arrives at once.
    int frames = send_frames(player, p, 0, STALL * p.per_second, at);
    // Then the rate, frame by frame over the ticks, for a long while.
    double due = 0;
    for (int tick = 0; tick < STEADY_SECONDS * TICKS_PER_SECOND; tick++) {
      due += static_cast<double>(p.per_second) / TICKS_PER_SECOND;
      const int now = static_cast<int>(due) - (frames - STALL * p.per_second);
      frames = send_frames(player, p, frames, now, at);
      live.pump();
      if (!s.match.players[slot].connected) break;
    }
    if (!s.match.players[slot].connected) {
      ADD_FAILURE() << "kicked";
      continue;
    }
    ASSERT_TRUE(player.wait_acknowledged(10));
    EXPECT_TRUE(s.match.players[slot].connected);
    EXPECT_FALSE(player.disconnected);
    EXPECT_EQ(s.net.admission.last_kicked_address, 0u);

    // Nothing was lost on the way: relayed types reached the watcher, and
    // for the others the sender's record holds the newest.
    const Player& pl = s.match.players[slot];
    const int sent = frames * p.together;
    const Message last = p.nth(sent - 1, at);
    switch (p.type) {
      case MSG_POSITION_DATA: EXPECT_FLOAT_EQ(pl.position.x, get_f32(last.data(), 4)); break;
      case MSG_ORIENTATION_DATA: EXPECT_NEAR(pl.forward.x, get_f32(last.data(), 4), 1e-5); break;
      case MSG_TOOL_CHANGE:
      case MSG_BLOCK_COLOUR:
      case MSG_INPUT_DATA:
      case MSG_BLOCK_ACTION:
        ASSERT_TRUE(live.pump_until([&] { return watcher.count_of(p.type) - relays_before >= size_t(sent); }));
        EXPECT_EQ(watcher.count_of(p.type) - relays_before, size_t(sent));
        break;
      case MSG_JOIN: EXPECT_GE(pl.team, 0); break;
      default: break;
    }
  }
}

// The dispatch alone: a tick's flood of positions is handled up to the
// bound, then only the newest counts, and nobody is kicked.
TEST(HonestClients, BeyondTheBoundPerTickOnlyTheNewestPositionCounts) {
  TestServer t;
  Server& s = t.s();
  map_fill_flat(*s.map, 40, 0x00808080u);
  put_player(s, 0, 0, Vec3{100.5f, 100.5f, 37.75f});
  s.match.player_count = 1;
  const size_t bound = client_rules().by_type[MSG_POSITION_DATA].per_tick;
  ASSERT_GT(bound, 0u);
  // Far jumps: each one handled is refused and answered with a correction.
  const Message jump = msg_floats(MSG_POSITION_DATA, 300.5f, 300.5f, 37.75f);
  for (size_t n = 0; n < 3 * bound; n++) dispatch_client_message(s.net, 0, jump.data(), jump.size());
  const Message step = msg_floats(MSG_POSITION_DATA, 101.0f, 100.5f, 37.75f);
  dispatch_client_message(s.net, 0, step.data(), step.size());
  EXPECT_EQ(t.of_type(MSG_POSITION_DATA).size(), bound) << "one correction per handled jump";
  EXPECT_FLOAT_EQ(s.match.players[0].position.x, 100.5f) << "the step waits for the end of the tick";
  service_game_host(s.net);
  EXPECT_FLOAT_EQ(s.match.players[0].position.x, 101.0f) << "the newest counts";
  EXPECT_EQ(t.of_type(MSG_POSITION_DATA).size(), bound);
  EXPECT_TRUE(s.match.players[0].connected);
  // The next tick starts with the whole bound again.
  t.sent.clear();
  for (size_t n = 0; n < bound; n++) dispatch_client_message(s.net, 0, jump.data(), jump.size());
  EXPECT_EQ(t.of_type(MSG_POSITION_DATA).size(), bound);
}

// ---- Admission ----

// Server peers in use (handshaking, connected or ending).
size_t peers_in_use(LiveServer& live) {
  const ENetHost* host = reinterpret_cast<ENetHost*>(live.s().net.game_host);
  size_t n = 0;
  for (size_t i = 0; i < host->peerCount; i++) n += host->peers[i].state != ENET_PEER_STATE_DISCONNECTED;
  return n;
}

void ban_address(const char* dotted) {
  FILE* f = std::fopen("banlist.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "%s\n", dotted);
  std::fclose(f);
}

struct Arrival {
  const char* what;
  const char* from;
  bool right_build;
  bool full;        // every slot taken (else: the address holds its share)
  uint32_t reason;  // what the client is told as the connection ends
};

TEST(HonestClients, ARefusedConnectionEndsAtOnceWithItsReason) {
  const Arrival rows[] = {
      {"wrong build, full server", "127.0.3.1", false, true, 97},
      {"banned, full server", "127.0.3.2", true, true, 98},
      {"banned with a wrong build, full server", "127.0.3.2", false, true, 98},
      {"no free slot", "127.0.3.3", true, true, 0},
      {"the address holds its share", "127.0.3.4", true, false, 0},
  };
  uint16_t port = 41010;
  for (const Arrival& a : rows) {
    SCOPED_TRACE(a.what);
    TempDir dir;
    ban_address("127.0.3.2");
    LiveServer live(port++, MODE_CTF, a.full ? 2 : 32);
    ASSERT_TRUE(live.ok());
    Server& s = live.s();
    s.cfg.max_per_address = 2;
    TestClient first(a.full ? "127.0.3.100" : a.from), second(a.full ? "127.0.3.101" : a.from);
    ASSERT_GE(join_live(live, first, 0, "first"), 0);
    ASSERT_GE(join_live(live, second, 1, "second"), 0);
    TestClient late(a.from);
    ASSERT_TRUE(late.connect(live, a.right_build ? live.checksum : live.checksum + 1));
    ASSERT_TRUE(late.wait_disconnect(nullptr, 5.0)) << "the connection was kept";
    EXPECT_EQ(late.disconnect_reason, a.reason);
    EXPECT_TRUE(late.received.empty()) << "nothing is sent to it";
    EXPECT_EQ(s.match.player_count, 2);
    ASSERT_TRUE(live.pump_until([&] { return peers_in_use(live) == 2; }, 5.0)) << "its peer is held";
    EXPECT_FALSE(first.disconnected);
    EXPECT_FALSE(second.disconnected);
  }
}

TEST(HonestClients, ConnectionsWithoutASlotDoNotPileUp) {
  TempDir dir;
  LiveServer live(41020, MODE_CTF, 1);
  ASSERT_TRUE(live.ok());
  TestClient player("127.0.4.250");
  ASSERT_GE(join_live(live, player, 0, "player"), 0);
  // From 32 addresses, three connections each, again and again.
  constexpr int ADDRESSES = 32, EACH = 3, ROUNDS = 3;
  for (int round = 0; round < ROUNDS; round++) {
    std::vector<std::unique_ptr<TestClient>> crowd;
    for (int a = 0; a < ADDRESSES; a++)
      for (int k = 0; k < EACH; k++) {
        crowd.push_back(std::make_unique<TestClient>(("127.0.4." + std::to_string(10 + a)).c_str()));
        live.attach(crowd.back().get());
        ASSERT_TRUE(crowd.back()->begin_connect(live.port, live.checksum));
      }
    ASSERT_TRUE(live.pump_until([&] {
      for (const auto& c : crowd)
        if (!c->disconnected) return false;
      return true;
    }, 10.0)) << "round " << round;
    for (const auto& c : crowd) EXPECT_TRUE(c->received.empty());
    ASSERT_TRUE(live.pump_until([&] { return peers_in_use(live) == 1; }, 5.0)) << "round " << round;
  }
  // The player played on, and once it leaves a newcomer gets its slot.
  EXPECT_FALSE(player.disconnected);
  player.disconnect();
  ASSERT_TRUE(live.pump_until([&] { return live.s().match.player_count == 0; }));
  TestClient next("127.0.4.10");
  EXPECT_GE(join_live(live, next, 1, "next"), 0);
}

// Four connections from one address are the default's share (a household
// behind one router); the fifth is ended, another address still gets in.
TEST(HonestClients, OneAddressHoldsFourSlotsByDefault) {
  TempDir dir;
  LiveServer live(41021);
  ASSERT_TRUE(live.ok());
  Config defaults{};
  load_config(defaults, "no_such_file.ini");
  live.s().cfg.max_per_address = defaults.max_per_address;
  free_config(defaults);
  std::vector<std::unique_ptr<TestClient>> house;
  for (int i = 0; i < 4; i++) {
    house.push_back(std::make_unique<TestClient>("127.0.5.1"));
    ASSERT_GE(join_live(live, *house.back(), i % 2, "house"), 0) << i;
  }
  TestClient fifth("127.0.5.1"), neighbour("127.0.5.2");
  ASSERT_TRUE(fifth.connect(live));
  ASSERT_TRUE(fifth.wait_disconnect(nullptr, 5.0));
  EXPECT_TRUE(fifth.received.empty());
  EXPECT_GE(join_live(live, neighbour, 0, "neighbour"), 0);
  EXPECT_EQ(live.s().match.player_count, 5);
}

// ---- The join time limit ----

void save_flat_map(const char* path) {
  Map* m = map_create(true);
  map_fill_flat(*m, FLAT_TOP_Z, FLAT_COLOUR);
  platform_make_directory("vxl");
  map_save_vxl(*m, path);
  map_destroy(m);
}

// A ticking server with this join limit and a map to change to.
struct JoinLimit : ::testing::Test {
  TempDir dir;
  std::unique_ptr<LiveServer> live;
  Server& start(uint16_t port, int32_t seconds) {
    save_flat_map("vxl/flat.vxl");
    live = std::make_unique<LiveServer>(port);
    live->ticking = true;
    live->s().cfg.join_timeout = seconds;
    return live->s();
  }
  // Pumps through a timed map change; true once it is done.
  bool change_map() {
    schedule_map_change(live->s(), "vxl/flat.vxl", MapPlan{});
    return live->pump_until([&] { return live->s().map_change_time == 0; }, 60.0);
  }
};

TEST_F(JoinLimit, AJoinedPlayerIsNeverDroppedForNotJoiningAfterAMapChange) {
  Server& s = start(41030, 3);
  ASSERT_TRUE(live->ok());
  TestClient afk;
  const int slot = join_live(*live, afk, 0, "afk");
  ASSERT_GE(slot, 0);
  // Two map changes; after each the player stays at the team menu far
  // longer than the limit.
  for (int change = 0; change < 2; change++) {
    ASSERT_TRUE(change_map()) << change;
    EXPECT_LT(s.match.players[slot].team, 0) << "back at the team menu";
    live->pump_times(10 * TICKS_PER_SECOND);
    ASSERT_TRUE(s.match.players[slot].connected) << "dropped after map change " << change;
    EXPECT_FALSE(afk.disconnected);
  }
  // And it can still join.
  afk.join(1, 0, "afk");
  EXPECT_TRUE(live->pump_until([&] { return s.match.players[slot].team == 1; }));
}

TEST_F(JoinLimit, AConnectionThatNeverJoinedIsDroppedFromItsFirstStateData) {
  Server& s = start(41031, 25);
  ASSERT_TRUE(live->ok());
  TestClient squatter;
  ASSERT_TRUE(squatter.connect(*live));
  JoinSequence js;
  ASSERT_TRUE(squatter.collect_join(js));
  const int slot = js.state_data.at(1);
  const int64_t first_state = s.tick.now;
  // A map change (ten seconds after it is announced) sends it a new map and
  // state data; its limit still counts from the first.
  ASSERT_TRUE(change_map());
  EXPECT_TRUE(s.match.players[slot].connected);
  ASSERT_TRUE(squatter.wait_disconnect(nullptr, 60.0));
  EXPECT_FALSE(s.match.players[slot].connected);
  EXPECT_LE(s.tick.now, first_state + 25 + 1) << "the map change did not start its time again";
}

}  // namespace
