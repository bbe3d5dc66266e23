// Play over real ENet on loopback: positions, inputs, building and digging,
// the flood kick, the spade's reach, world updates and garbage input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "game/client_messages.h"
#include "game/match.h"
#include "game/tick.h"
#include "shell/server.h"
#include "net/wire.h"
#include "tests/support/play_util.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "world/map.h"

namespace {

// n whole main-loop passes, each exactly one tick with injected clocks.
void play_ticks(LiveServer& live, int n) {
  // The flag is raised only around these passes and lowered again, so pumps made later just to
  // move packets run without it.
  live.ticking = true;
  live.pump_times(n);
  live.ticking = false;
}

// Use this only for types whose byte 1 is the player's slot. The size test keeps a one-byte
// message from being read past its end.
std::vector<Message> from(const TestClient& c, uint8_t type, int slot) {
  std::vector<Message> out;
  for (const Message& m : c.of_type(type))
    if (m.size() > 1 && m[1] == slot) out.push_back(m);
  return out;
}

// Two joined players, alice on team 0 and bob on team 1, against a live server. The members are
// destroyed in reverse order, so both clients go before the server they are connected to.
struct PlayNet : ::testing::Test {
  TempDir dir;
  std::unique_ptr<LiveServer> live;
  TestClient a, b;
  int sa = -1, sb = -1;
  // Each test calls this first, with a port of its own; until then live is empty and the slots are
  // -1.
  void start(uint16_t port) {
    live = std::make_unique<LiveServer>(port);
    ASSERT_TRUE(live->ok());
    // The server's clocks are lined up with the injected ones, and the previous tick is set one
    // sixtieth of a second back, so the first ticking pass finds one tick's worth of time gone by.
    live->s().tick.now = live->wall;
    live->s().tick.clock_now = live->clock;
    live->s().prev_tick_time = live->clock - 1.0f / 60.0f;
    sa = join_live(*live, a, 0, "alice");
    sb = join_live(*live, b, 1, "bob");
    ASSERT_GE(sa, 0);
    ASSERT_GE(sb, 0);
  }
  Server& s() { return live->s(); }
  // This is the server's own record, not a copy, so a test can both read the outcome and set up a
  // state by writing to it.
  Player& pa() { return s().match.players[sa]; }
  // Call this between sending and looking: a check that nothing arrived, or that a field did not
  // change, proves little while messages are still under way.
  void settle() {
    ASSERT_TRUE(a.wait_acknowledged());
    ASSERT_TRUE(b.wait_acknowledged());
  }
};

TEST_F(PlayNet, PositionWithinThreeAcceptedBeyondCorrected) {
  start(33100);
  // A copy, so it keeps the starting point while the record moves.
  const Vec3 at = pa().position;
  // Exactly 3 is still accepted. The new place then becomes the base for the next claim, which is
  // therefore 0 away in x and 3.01 in y, just over the limit.
  a.send(msg_floats(0, at.x + 3.0f, at.y, at.z));
  settle();
  EXPECT_FLOAT_EQ(pa().position.x, at.x + 3.0f);
  EXPECT_EQ(a.count_of(MSG_POSITION_DATA), 0u);

  // The correction is unsequenced, which ENet's throttle may drop on a loaded
  // machine; the rejected claim is repeated until one arrives (each answer is
  // the same, as the claim changes nothing).
  std::optional<Message> fix;
  for (int attempt = 0; attempt < 5 && !fix.has_value(); attempt++) {
    a.send(msg_floats(0, at.x + 3.0f, at.y + 3.01f, at.z));
    fix = a.wait_for(MSG_POSITION_DATA, 0, 4.0);
  }
  ASSERT_TRUE(fix.has_value());
  EXPECT_EQ(fix->size(), 16u);
  // The correction carries the last accepted position, so x includes the first move while y is
  // still the old one.
  EXPECT_FLOAT_EQ(get_f32(fix->data(), 4), at.x + 3.0f);
  EXPECT_FLOAT_EQ(get_f32(fix->data(), 8), at.y);
  EXPECT_FLOAT_EQ(get_f32(fix->data(), 12), at.z);
  EXPECT_FLOAT_EQ(pa().position.y, at.y);
  EXPECT_EQ(b.count_of(MSG_POSITION_DATA), 0u);
}

TEST_F(PlayNet, InputRelayedWithTheSenderAndFireClearedWhenEmpty) {
  start(33101);
  pa().clip_ammo = 0;
  a.send(msg_input(0x11));
  const auto relayed = b.wait_for(MSG_INPUT_DATA);
  ASSERT_TRUE(relayed.has_value());
  // The relayed byte keeps the fire input even though the server's own record drops it for the
  // empty clip. Only byte 1 differs, where the server puts the sender's slot.
  auto want = msg_input(0x11);
  want[1] = static_cast<uint8_t>(sa);
  EXPECT_EQ(*relayed, want);
  EXPECT_EQ(pa().input_forward, 1);
  EXPECT_EQ(pa().input_fire, 0);
  settle();
  EXPECT_EQ(a.count_of(MSG_INPUT_DATA), 0u) << "not echoed to the sender";
}

TEST_F(PlayNet, BuildAndDigReachEverybodyAndTheNextDownload) {
  start(33102);
  TestClient watcher;  // connected, never joined: still told
  ASSERT_TRUE(watcher.connect(*live));
  JoinSequence ignored;
  ASSERT_TRUE(watcher.collect_join(ignored));
  // Taken before the edits, so that the late download can be shown to differ from it.
  const std::vector<uint8_t> before = serialised_map(*s().map);

  const int x = static_cast<int>(pa().position.x), y = static_cast<int>(pa().position.y);
  a.send({6, 0, 0});  // the spade
  a.send({7, 0, 0x10, 0x20, 0x30});
  // Smaller z is higher up: the build goes on top of the ground at FLAT_TOP_Z - 1, and the dig
  // takes out the ground block itself at FLAT_TOP_Z.
  a.send(msg_block(0, x + 1, y, FLAT_TOP_Z - 1));
  a.send(msg_block(1, x + 2, y, FLAT_TOP_Z));
  for (TestClient* c : {&a, &b, &watcher}) {
    ASSERT_TRUE(c->wait_for(MSG_BLOCK_ACTION, 1).has_value());
    const auto got = c->of_type(MSG_BLOCK_ACTION);
    auto build = msg_block(0, x + 1, y, FLAT_TOP_Z - 1);
    auto dig = msg_block(1, x + 2, y, FLAT_TOP_Z);
    // The server fills in the acting player's slot, so the expected messages need it before they
    // are compared.
    build[1] = dig[1] = static_cast<uint8_t>(sa);
    EXPECT_EQ(got[0], build);
    EXPECT_EQ(got[1], dig);
  }
  EXPECT_TRUE(map_is_solid(*s().map, x + 1, y, FLAT_TOP_Z - 1));
  EXPECT_FALSE(map_is_solid(*s().map, x + 2, y, FLAT_TOP_Z));

  TestClient late;
  ASSERT_TRUE(late.connect(*live));
  JoinSequence js;
  ASSERT_TRUE(late.collect_join(js));
  ASSERT_TRUE(js.inflated);
  // Both checks are needed: the first shows that the edits are in the download, the second that it
  // matches the live map in full.
  EXPECT_NE(js.map, before);
  EXPECT_EQ(js.map, serialised_map(*s().map));
}

TEST_F(PlayNet, TwelfthRapidHandActionKicks) {
  start(33103);
  a.send({6, 0, 1});  // a tool that is not the gun
  for (int i = 0; i < 12; i++) a.send(msg_block(9, 10, 10, 10));
  ASSERT_TRUE(live->pump_until([&] { return !pa().connected; }));
  const auto notice = b.wait_for(MSG_PLAYER_NOTICE);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(*notice, (Message{29, static_cast<uint8_t>(sa), 40}));
  // Eleven of the twelve were passed on; the one that trips the limit kicks the sender and is not
  // relayed.
  EXPECT_EQ(from(b, MSG_BLOCK_ACTION, sa).size(), 11u);
}

TEST_F(PlayNet, SpadeReachFourAcceptedFourAndAHalfIgnored) {
  start(33104);
  a.send({6, 0, 0});
  settle();
  // Reach is measured per axis to the block's centre. Block 104, 196, 41 has its centre at 104.5,
  // 196.5, 41.5, which is 4.0 from this position on each axis and still allowed.
  pa().position = Vec3{100.5f, 200.5f, 37.5f};
  a.send(msg_block(1, 104, 196, 41));  // centre 4.0 away on every axis
  // The first dig has to be handled before the player is moved, or it would be judged from the new
  // position.
  settle();
  pa().position = Vec3{100.0f, 200.5f, 37.5f};
  // This centre is 104.5 - 100.0 = 4.5 away and must be ignored. The valid dig sent after it acts
  // as a marker: once that one has arrived, a relay of this one would have shown up too.
  a.send(msg_block(1, 104, 200, 38));  // 4.5 away in x
  a.send(msg_block(1, 96, 200, 40));   // 3.5 away
  ASSERT_TRUE(b.wait_for(MSG_BLOCK_ACTION, 1).has_value());
  settle();
  const auto got = from(b, MSG_BLOCK_ACTION, sa);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(get_i32(got[0].data(), 4), 104);
  EXPECT_EQ(get_i32(got[1].data(), 4), 96);
}

TEST_F(PlayNet, WorldUpdatesCarryTheMoversPosition) {
  start(33105);
  const Vec3 at = pa().position;
  a.send(msg_floats(0, at.x + 2.0f, at.y - 1.5f, at.z));
  settle();
  // Updates already received may predate the move, so the wait below asks for one beyond this
  // count.
  const size_t first = b.count_of(MSG_WORLD_UPDATE);
  // The rate is counted where the updates are made: they are unsequenced, and
  // on a loaded machine ENet's throttle may drop some on the way.
  int sent = 0;
  live->ticking = true;
  for (int i = 0; i < 60; i++) {  // one second
    const float before = live->s().match.world_update_time;
    live->pump();
    if (live->s().match.world_update_time != before) sent++;
  }
  live->ticking = false;
  // Ten updates a second is one every six ticks; the margin of one allows for the window opening
  // anywhere between two updates.
  EXPECT_GE(sent, 9);
  EXPECT_LE(sent, 11);
  ASSERT_TRUE(b.wait_for(MSG_WORLD_UPDATE, first + 1).has_value());
  const auto updates = b.of_type(MSG_WORLD_UPDATE);
  const Message& last = updates.back();
  ASSERT_EQ(last.size(), 772u);
  // An update is 4 bytes and then 32 entries of 24 bytes, 772 in all, indexed by slot: the entry
  // of slot 1 starts at byte 28. Position is at 0, 4 and 8 in the entry and the view starts at 12.
  const uint8_t* e = last.data() + 4 + 24 * sa;
  EXPECT_FLOAT_EQ(get_f32(e, 0), at.x + 2.0f);
  EXPECT_FLOAT_EQ(get_f32(e, 4), at.y - 1.5f);
  // Height gets a tolerance because the ticks in between may move the player vertically.
  EXPECT_NEAR(get_f32(e, 8), at.z, 0.5f);
  EXPECT_FLOAT_EQ(get_f32(e, 12), pa().forward.x);
}

bool record_finite(const Player& p) {
  const Vec3* v[] = {&p.position, &p.eye, &p.velocity, &p.side, &p.up, &p.forward};
  for (const Vec3* q : v)
    if (!std::isfinite(q->x) || !std::isfinite(q->y) || !std::isfinite(q->z)) return false;
  return true;
}

// Every type with short, exact, long and hostile bodies.
std::vector<Message> garbage_table() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Besides the non-finite values, 3e38 is finite but overflows as soon as it is doubled, and
  // 1e-40 is below the smallest normal float.
  const float hostile[] = {nan, inf, -inf, 1e30f, -1e30f, 3e38f, 0.0f, -0.0f, 1e-40f};
  std::vector<Message> out;
  // A fixed seed gives the same table on every run, so the message number in a failure can be
  // found again.
  uint32_t seed = 12345;
  for (int type = 0; type < 32; type++) {
    const size_t max = client_max_length(static_cast<uint8_t>(type));
    // Lengths straddle the type's limit: a limit of 16 gives 1, 2, 3, 5, 8, 15, 16, 17 and 200. A
    // limit of 0 yields some zero lengths, which are skipped because byte 0 must hold the type.
    const size_t lengths[] = {1, 2, 3, 5, max / 2, max > 0 ? max - 1 : 4, max, max + 1, 200};
    for (size_t len : lengths) {
      if (len == 0) continue;
      // Fill 0 is all zeros, 1 all ones, 2 pseudo-random, and 3 to 11 are pseudo-random with one
      // hostile float laid over them.
      for (int fill = 0; fill < 3 + static_cast<int>(std::size(hostile)); fill++) {
        Message m(len, 0);
        for (size_t i = 1; i < len; i++) {
          seed = seed * 1103515245u + 12345u;
          m[i] = fill == 0 ? 0 : fill == 1 ? 0xFF : static_cast<uint8_t>(seed >> 16);
        }
        // Floats go in from byte 4 in steps of four, where the position messages have theirs. A
        // tail shorter than four bytes is left alone, so nothing is written past the end.
        if (fill >= 3)
          for (size_t off = 4; off + 4 <= len; off += 4) put_f32(m.data(), off, hostile[fill - 3]);
        m[0] = static_cast<uint8_t>(type);
        out.push_back(m);
      }
    }
  }
  return out;
}

TEST_F(PlayNet, GarbageLeavesRecordsFiniteAndTheServerServing) {
  start(33106);
  TestClient idle;  // connected, not joined
  ASSERT_TRUE(idle.connect(*live));
  JoinSequence ignored;
  ASSERT_TRUE(idle.collect_join(ignored));
  const auto table = garbage_table();
  for (size_t i = 0; i < table.size(); i++) {
    a.send(table[i]);
    idle.send(table[i]);
    // The server ticks after every fourth table entry, so up to eight messages, four from each
    // sender, meet in one tick.
    if (i % 4 != 3) continue;
    play_ticks(*live, 1);
    // Keep the senders in play so every message reaches its handler: no
    // flood kick, no kick for a message budget, and a quick return after a
    // team change or a grenade.
    decay_flood_counters(s().slots);
    decay_flood_counters(s().slots);
    for (int k = 0; k < 8; k++) decay_sender_budgets(s().slots, client_rules());
    if (!pa().alive) s().match.ops.spawn_player(s(), sa);
    for (const Player& p : s().match.players) ASSERT_TRUE(record_finite(p)) << "message " << i;
  }
  ASSERT_TRUE(a.wait_acknowledged());
  EXPECT_TRUE(pa().connected) << "the garbage sender stayed in play";
  // Four seconds without new messages let a bad value that slipped into a record or a grenade
  // spread and show itself.
  play_ticks(*live, 240);
  for (const Player& p : s().match.players) EXPECT_TRUE(record_finite(p));
  for (int i = 0; i < s().match.grenade_count; i++) {
    const Grenade& g = s().match.grenade_list[i];
    EXPECT_TRUE(std::isfinite(g.position.x) && std::isfinite(g.velocity.x));
  }
  s().net.admission.last_kicked_address = 0;  // a flood kick bars the loopback address
  TestClient fresh;
  const int slot = join_live(*live, fresh, 1, "fresh");
  EXPECT_GE(slot, 0) << "the server still admits and joins";
}

}  // namespace
