// The wire as an outside client sees it: a scripted match over real ENet in
// which every message each client receives is compared, byte for byte and by
// delivery flag, with layouts written out by hand field by field (never with
// the server's own builders), and every recipient group is checked by who
// got the message and who did not.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "game/match.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "world/map.h"

namespace {

constexpr uint32_t REL = 1;  // reliable
constexpr uint32_t UNS = 2;  // unsequenced

// An expected message, composed little-endian from the layout tables.
struct Bytes {
  Message m;
  Bytes& u8(int v) {
    m.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; i++) m.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Bytes& f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u32(u);
  }
  Bytes& text(const char* t) {
    while (*t != 0) m.push_back(static_cast<uint8_t>(*t++));
    m.push_back(0);
    return *this;
  }
  Bytes& zeros(size_t n) {
    m.insert(m.end(), n, 0);
    return *this;
  }
};
Bytes type(int t) { return Bytes{}.u8(t); }

std::string hex(const Message& m) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < m.size(); i++) {
    std::snprintf(buf, sizeof buf, "%02x ", m[i]);
    out += buf;
  }
  return out;
}

struct Want {
  Message bytes;
  uint32_t flags = REL;
};
// Equal bytes, or where the first difference lies.
::testing::AssertionResult same(const Message& got, const Message& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
  const size_t from = at < 8 ? 0 : at - 8;
  auto window = [&](const Message& m) {
    Message w;
    for (size_t i = from; i < m.size() && i < from + 24; i++) w.push_back(m[i]);
    return w;
  };
  return ::testing::AssertionFailure()
         << "lengths " << got.size() << " / " << want.size() << ", first difference at byte " << at
         << "\n  got  @" << from << ": " << hex(window(got)) << "\n  want @" << from << ": "
         << hex(window(want));
}

Want rel(const Bytes& b) { return Want{b.m, REL}; }
Want uns(const Bytes& b) { return Want{b.m, UNS}; }


// ---- Hand-written layouts of the server's messages ----

Bytes create_player(int slot, int weapon, int team, float x, float y, float z, const char* name) {
  return type(10).u8(slot).u8(weapon).u8(team).f32(x).f32(y).f32(z).text(name);
}

Bytes existing_player(int slot, int weapon, int tool, int score, uint32_t rgb, int team,
                      const char* name) {
  return type(8)
      .u8(slot)
      .u8(weapon)
      .u8(tool)
      .i32(score)
      .u8(rgb & 0xFF)
      .u8((rgb >> 8) & 0xFF)
      .u8((rgb >> 16) & 0xFF)
      .u8(team)
      .text(name);
}

Bytes block_action(int player, int action, int pad, int32_t x, int32_t y, int32_t z) {
  return type(11).u8(player).u8(action).u8(pad).i32(x).i32(y).i32(z);
}

Bytes kill(int victim, int killer, int cause, int delay) {
  return type(13).u8(victim).u8(killer).u8(cause).u8(delay);
}

Bytes chat(int player, int kind, const char* text) { return type(14).u8(player).u8(kind).text(text); }

// A team name field: up to 9 characters, zero-padded to 10 bytes.
Bytes& team_name(Bytes& b, const char* name) {
  const size_t n = std::strlen(name);
  for (size_t i = 0; i < 10; i++) b.u8(i < n && i < 9 ? name[i] : 0);
  return b;
}

// ---- The match fixture ----

constexpr int A = 0, B = 1, C = 2;
constexpr float FLAT_TOP = static_cast<float>(FLAT_TOP_Z);

// Objectives moved to the map's corners, out of everybody's way, so the
// state block is known and no pickup or restock fires during the script.
void pin_ctf_objectives(Match& m) {
  const float at[4][2] = {{20.5f, 140.5f}, {500.5f, 140.5f}, {20.5f, 370.5f}, {500.5f, 370.5f}};
  for (int i = 0; i < 4; i++) {
    m.objectives[i].x = at[i][0];
    m.objectives[i].y = at[i][1];
    m.objectives[i].z = FLAT_TOP;
  }
}

struct AuditWire : ::testing::Test {
  TempDir dir;
  std::unique_ptr<LiveServer> live;
  std::array<TestClient, 3> cl;
  std::array<size_t, 3> mark{};
  int ticks_done = 0;
  // Every world update sent, written out from the state of its tick.
  std::vector<Message> world_updates_sent;

  Server& s() { return live->s(); }
  Player& pl(int slot) { return s().match.players[slot]; }

  void start(uint16_t port, int mode = MODE_CTF) {
    live = std::make_unique<LiveServer>(port, mode);
    ASSERT_TRUE(live->ok());
    live->wall = 1000000;
    sync_clocks();
  }

  // The clocks start one tick before the first pass, so that every pass is
  // one tick of exactly 1/60 s.
  void sync_clocks() {
    s().tick.clock_now = live->clock;
    s().prev_tick_time = live->clock - 1.0f / 60.0f;
    s().tick.now = live->wall;
    s().last_second = live->wall;
    s().tick.frame_time = 1.0f / 60.0f;
  }

  // One whole main-loop pass (network, votes, the second's work, players,
  // objectives, grenades, floating pieces). The waits between ticks only
  // service the network, so the script decides when time passes, and the
  // wall clock follows the ticks alone.
  void tick() {
    live->wall = 1000000 + ticks_done / 60;
    ticks_done++;
    const float before = s().match.world_update_time;
    live->ticking = true;
    live->pump();
    live->ticking = false;
    if (s().match.world_update_time != before) world_updates_sent.push_back(world_update());
  }
  void ticks(int n) {
    for (int i = 0; i < n; i++) tick();
  }

  void set_mark() {
    for (int i = 0; i < 3; i++) mark[i] = cl[i].received.size();
  }

  // What client i received since the mark, world updates left out (they
  // have their own check).
  std::vector<Want> fresh(int i) const {
    std::vector<Want> out;
    for (size_t k = mark[i]; k < cl[i].received.size(); k++) {
      const Message& m = cl[i].received[k];
      if (!m.empty() && m[0] == 2) continue;
      out.push_back(Want{m, cl[i].received_flags[k]});
    }
    return out;
  }

  // Waits until every client has at least the expected number of fresh
  // messages, then a few passes more so that anything unexpected shows up.
  void deliver(const std::array<size_t, 3>& counts) {
    ASSERT_TRUE(live->pump_until([&] {
      for (int i = 0; i < 3; i++)
        if (fresh(i).size() < counts[i]) return false;
      return true;
    })) << "messages did not arrive";
    live->pump_times(12);
  }

  void check(const char* step, const std::array<std::vector<Want>, 3>& want) {
    for (int i = 0; i < 3; i++) {
      const std::vector<Want> got = fresh(i);
      EXPECT_EQ(got.size(), want[i].size()) << step << ": message count at client " << i;
      for (size_t k = 0; k < got.size() && k < want[i].size(); k++) {
        EXPECT_TRUE(same(got[k].bytes, want[i][k].bytes))
            << step << ": client " << i << " message " << k;
        EXPECT_EQ(got[k].flags, want[i][k].flags)
            << step << ": delivery flag, client " << i << " message " << k;
      }
      for (size_t k = want[i].size(); k < got.size(); k++)
        ADD_FAILURE() << step << ": unexpected at client " << i << ": " << hex(got[k].bytes);
    }
    set_mark();
  }

  void expect(const char* step, const std::array<std::vector<Want>, 3>& want) {
    deliver({want[0].size(), want[1].size(), want[2].size()});
    check(step, want);
  }

  // The StateData of this fixture's capture-the-flag match, written out.
  Message ctf_state(int slot) {
    const Match& m = s().match;
    Bytes b = type(12).u8(slot).u8(0x10).u8(0x20).u8(0x30);  // fog blue, green, red
    b.u8(0xFF).u8(0x00).u8(0x00).u8(0x00).u8(0xFF).u8(0x00);  // team colours
    b.u8(0);                                                   // capture the flag
    b.i32(m.team_score[0]).i32(m.team_score[1]).i32(10).u32(0);
    for (int i = 0; i < 4; i++) b.f32(m.objectives[i].x).f32(m.objectives[i].y).f32(m.objectives[i].z);
    b.zeros(272 - 76);
    team_name(b, "Blue");
    team_name(b, "Green");
    return b.m;
  }

  // Connects client i and checks its whole join sequence: the map stream,
  // the joined players named in `existing`, and the state with its slot.
  void connect_and_check(int i, int slot, const std::vector<Message>& existing) {
    connect_and_check(cl[i], slot, existing);
    mark[i] = cl[i].received.size();
  }
  void connect_and_check(TestClient& c, int slot, const std::vector<Message>& existing) {
    ASSERT_TRUE(c.connect(*live));
    JoinSequence js;
    ASSERT_TRUE(c.collect_join(js));
    // MapStart, the chunks, the ExistingPlayers, StateData: nothing else between.
    ASSERT_GE(js.types.size(), 3u);
    EXPECT_EQ(js.types.front(), 15);
    const size_t chunks = js.chunk_sizes.size();
    ASSERT_GE(chunks, 1u);
    for (size_t k = 0; k < chunks; k++) EXPECT_EQ(js.types[1 + k], 16);
    for (size_t k = 0; k + 1 < chunks; k++) EXPECT_EQ(js.chunk_sizes[k], 1023u);
    EXPECT_GE(js.chunk_sizes.back(), 1u);
    EXPECT_LE(js.chunk_sizes.back(), 1023u);
    EXPECT_EQ(js.announced_length, js.compressed.size());
    EXPECT_TRUE(js.inflated);
    EXPECT_TRUE(js.map == serialised_map(*s().map)) << "map stream differs from the column store";
    ASSERT_EQ(js.existing_players.size(), existing.size());
    for (size_t k = 0; k < existing.size(); k++)
      EXPECT_TRUE(same(js.existing_players[k], existing[k])) << "ExistingPlayer " << k;
    EXPECT_EQ(js.types.size(), 1 + chunks + existing.size() + 1);
    EXPECT_TRUE(same(js.state_data, ctf_state(slot)));
    for (uint32_t f : c.received_flags) EXPECT_EQ(f, REL) << "join sequence is reliable";
  }

  // Joins client i; every connected client gets the CreatePlayer, whose
  // position is the spawn point drawn (z = the column's top), not the
  // player's standing height.
  void join_and_check(int i, int slot, int team, const char* name,
                      std::array<bool, 3> connected) {
    cl[i].join(team, 0, name);
    std::array<size_t, 3> counts{};
    for (int k = 0; k < 3; k++) counts[k] = connected[k] ? 1 : 0;
    deliver(counts);
    const Player& p = pl(slot);
    EXPECT_FLOAT_EQ(p.position.z, FLAT_TOP - 2.4f);
    const Want cp = rel(create_player(slot, 0, team, p.position.x, p.position.y, FLAT_TOP, name));
    std::array<std::vector<Want>, 3> want;
    for (int k = 0; k < 3; k++)
      if (connected[k]) want[k] = {cp};
    check(name, want);
  }

  // Walks client i's player to (x, y) in steps the server accepts.
  void walk(int i, int slot, float x, float y) {
    const Vec3 from = pl(slot).position;
    const float dx = x - from.x, dy = y - from.y;
    const int steps = static_cast<int>(std::ceil(std::fmax(std::fabs(dx), std::fabs(dy)) / 2.5f)) + 1;
    for (int k = 1; k <= steps; k++) {
      Message m(16, 0);
      const float t = static_cast<float>(k) / static_cast<float>(steps);
      put_f32(m.data(), 4, k == steps ? x : from.x + dx * t);
      put_f32(m.data(), 8, k == steps ? y : from.y + dy * t);
      put_f32(m.data(), 12, from.z);
      cl[i].send(m);
    }
  }

  // The WorldUpdate for the current state, written out: entries of joined
  // living players, zeros elsewhere.
  Message world_update() {
    Bytes b = type(2).zeros(3);
    for (int i = 0; i < MAX_PLAYERS; i++) {
      const Player& p = pl(i);
      if (p.connected && p.team >= 0 && p.alive)
        b.f32(p.position.x).f32(p.position.y).f32(p.position.z).f32(p.forward.x).f32(p.forward.y).f32(
            p.forward.z);
      else
        b.zeros(24);
    }
    return b.m;
  }

  // Each client marked true got world updates since the mark, each one a
  // 772-byte unsequenced copy of one the ticks sent (unsequenced messages
  // may be dropped by ENet's throttle, so not necessarily all); the others
  // got none.
  size_t world_updates_since_mark(int i) const {
    size_t n = 0;
    for (size_t k = mark[i]; k < cl[i].received.size(); k++)
      if (!cl[i].received[k].empty() && cl[i].received[k][0] == 2) n++;
    return n;
  }

  // Seven ticks hold one world update. It is unsequenced, so ENet's throttle
  // may drop it on a loaded machine; then the script ticks on, one tick at a
  // time, until every joined client has one (on a quiet machine it never does).
  void ticks_with_world_update(std::array<bool, 3> joined) {
    ticks(7);
    for (int extra = 0; extra < 60; extra++) {
      live->pump_times(4);
      bool all = true;
      for (int i = 0; i < 3; i++)
        if (joined[i] && world_updates_since_mark(i) == 0) all = false;
      if (all) break;
      tick();
    }
  }

  void check_world_updates(std::array<bool, 3> joined) {
    for (int i = 0; i < 3; i++) {
      size_t n = 0;
      for (size_t k = mark[i]; k < cl[i].received.size(); k++) {
        const Message& m = cl[i].received[k];
        if (m.empty() || m[0] != 2) continue;
        n++;
        EXPECT_EQ(cl[i].received_flags[k], UNS) << "world update is unsequenced";
        const bool known =
            std::find(world_updates_sent.begin(), world_updates_sent.end(), m) != world_updates_sent.end();
        EXPECT_TRUE(known) << "client " << i << " world update matches no tick's state: "
                           << same(m, world_updates_sent.empty() ? Message{} : world_updates_sent.back())
                                  .message();
      }
      if (joined[i])
        EXPECT_GE(n, 1u) << "client " << i << " got no world update";
      else
        EXPECT_EQ(n, 0u) << "client " << i << " has not joined";
    }
  }
};

TEST_F(AuditWire, ScriptedMatchEveryMessageAndRecipient) {
  start(33700);
  pin_ctf_objectives(s().match);

  // --- Admission and joins ---
  connect_and_check(A, 0, {});
  join_and_check(A, 0, 0, "alice", {true, false, false});
  connect_and_check(B, 1, {existing_player(0, 0, 2, 0, 0x7F7F7F, 0, "alice").m});
  // C stays connected without joining for a while; B has not joined yet
  // when C arrives, so C is told about alice only.
  connect_and_check(C, 2, {existing_player(0, 0, 2, 0, 0x7F7F7F, 0, "alice").m});
  join_and_check(B, 1, 1, "bob", {true, true, true});

  // Joined-only traffic passes C by: a tool change goes to the others that
  // joined, world updates to the joined.
  cl[A].send(Message{6, 0xEE, 0});
  expect("ToolChange", {{{}, {rel(type(6).u8(0).u8(0))}, {}}});
  ticks_with_world_update({true, true, false});
  deliver({0, 0, 0});
  check_world_updates({true, true, false});
  check("ticks before C joins", {});

  join_and_check(C, 2, 0, "carol", {true, true, true});

  cl[A].send(Message{7, 0xEE, 0x11, 0x22, 0x33});
  expect("BlockColour", {{{}, {rel(type(7).u8(0).u8(0x11).u8(0x22).u8(0x33))},
                          {rel(type(7).u8(0).u8(0x11).u8(0x22).u8(0x33))}}});
  EXPECT_EQ(pl(0).colour, 0x332211u);

  // --- Positions: accepted steps are silent, a jump is corrected ---
  walk(A, 0, 100.5f, 200.5f);
  walk(B, 1, 110.5f, 200.5f);
  walk(C, 2, 100.5f, 260.5f);
  cl[C].send(Message{1, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0});  // view +x
  expect("walking", {});
  EXPECT_FLOAT_EQ(pl(0).position.x, 100.5f);
  EXPECT_FLOAT_EQ(pl(1).position.x, 110.5f);
  EXPECT_FLOAT_EQ(pl(2).position.y, 260.5f);
  {
    const Vec3 at = pl(0).position;
    Message jump(16, 0);
    jump[1] = 0xAB;
    jump[2] = 0xCD;
    jump[3] = 0xEF;
    put_f32(jump.data(), 4, at.x + 3.5f);
    put_f32(jump.data(), 8, at.y);
    put_f32(jump.data(), 12, at.z);
    // The correction is unsequenced, which ENet's throttle may drop; the
    // claim is repeated until one arrives, and each answer is the same.
    for (int attempt = 0; attempt < 5 && fresh(A).empty(); attempt++) {
      cl[A].send(jump);
      live->pump_until([&] { return !fresh(A).empty(); }, 2.0);
    }
    deliver({1, 0, 0});
    const Want fix = uns(type(0).u8(0xAB).u8(0xCD).u8(0xEF).f32(at.x).f32(at.y).f32(at.z));
    check("position correction", {{std::vector<Want>(fresh(A).size(), fix), {}, {}}});
  }
  ticks_with_world_update({true, true, true});
  deliver({0, 0, 0});
  check_world_updates({true, true, true});
  check("standing ticks", {});
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(pl(i).eye.x, pl(i).position.x);
    ASSERT_EQ(pl(i).eye.z, pl(i).position.z);
  }

  // --- Build and dig with the spade (A switched to it above) ---
  cl[A].send(Message{11, 0xEE, 0, 0x5A, 101, 0, 0, 0, 200, 0, 0, 0, 39, 0, 0, 0});
  const Want built = rel(block_action(0, 0, 0x5A, 101, 200, 39));
  expect("build", {{{built}, {built}, {built}}});
  EXPECT_TRUE(map_is_solid(*s().map, 101, 200, 39));
  cl[A].send(Message{11, 0xEE, 1, 0, 101, 0, 0, 0, 200, 0, 0, 0, 39, 0, 0, 0});
  const Want dug = rel(block_action(0, 1, 0, 101, 200, 39));
  expect("dig", {{{dug}, {dug}, {dug}}});
  EXPECT_FALSE(map_is_solid(*s().map, 101, 200, 39));
  // With no blocks left nothing is built, but the action is still relayed.
  pl(0).blocks = 0;
  cl[A].send(Message{11, 0xEE, 0, 0, 102, 0, 0, 0, 200, 0, 0, 0, 39, 0, 0, 0});
  const Want empty = rel(block_action(0, 0, 0, 102, 200, 39));
  expect("build without blocks", {{{empty}, {empty}, {empty}}});
  EXPECT_FALSE(map_is_solid(*s().map, 102, 200, 39));

  // --- A grenade: relayed to the others with the server's start and
  // velocity; a negative fuse blows at once, killing the thrower (Kill
  // first), then the cube's removal goes to everybody ---
  {
    const Player& p = pl(2);
    const Vec3 eye = p.eye;
    const Vec3 vel{p.velocity.x + p.forward.x, p.velocity.y + p.forward.y,
                   p.velocity.z + p.forward.z};
    Bytes sent = type(5).u8(0xEE).u8(0x77).u8(0x88).f32(-1.0f).zeros(24);
    cl[C].send(sent.m);
    const Want relay = rel(type(5).u8(2).u8(0x77).u8(0x88).f32(-1.0f).f32(eye.x).f32(eye.y).f32(
        eye.z).f32(vel.x).f32(vel.y).f32(vel.z));
    expect("grenade relay", {{{relay}, {relay}, {}}});
    tick();
    const int32_t bx = static_cast<int32_t>(std::floor(eye.x));
    const int32_t by = static_cast<int32_t>(std::floor(eye.y));
    const int32_t bz = static_cast<int32_t>(std::floor(eye.z));
    const Want k = rel(kill(2, 2, 3, 5));
    const Want blast = rel(block_action(2, 3, 0, bx, by, bz));
    expect("grenade explosion", {{{k, blast}, {k, blast}, {k, blast}}});
  }

  // --- B shoots A: fire key relayed with its pad bytes, a torso hit tells
  // A alone, a head hit kills for everybody ---
  cl[B].send(Message{3, 0xEE, 0x12, 0x34, 0x10, 0, 0, 0});
  const Want fire = rel(type(3).u8(1).u8(0x12).u8(0x34).u8(0x10).zeros(3));
  expect("fire key", {{{fire}, {}, {fire}}});
  cl[B].send(Message{4, 0, 0});
  expect("torso hit",
         {{{rel(type(4).u8(51).u8(1).u8(0).f32(110.5f).f32(200.5f).zeros(4))}, {}, {}}});
  cl[B].send(Message{4, 0, 1});
  const Want headshot = rel(kill(0, 1, 1, 5));
  expect("head hit", {{{headshot}, {headshot}, {headshot}}});
  EXPECT_EQ(pl(1).score, 1);

  // --- B reloads: the request goes to the players near B (A, 10 away; not
  // C, 60 away); the finished step goes to B alone ---
  cl[B].send(Message{3, 0xEE, 0, 0, 0, 0, 0, 0});
  const Want release = rel(type(3).u8(1).zeros(6));
  expect("fire released", {{{release}, {}, {release}}});
  cl[B].send(Message{25, 0xEE, 7, 8});
  expect("reload request", {{{rel(type(25).u8(1).u8(7).u8(8))}, {}, {}}});
  ticks(155);
  expect("reload done", {{{}, {rel(type(25).u8(1).u8(10).u8(50))}, {}}});

  // --- Chat: to the joined, to the team, and the fixed command replies ---
  cl[B].send(type(14).u8(0xEE).u8(1).text("hello all").m);
  const Want all = rel(chat(1, 1, "hello all"));
  expect("chat to all", {{{all}, {all}, {all}}});
  cl[C].send(type(14).u8(0xEE).u8(2).text("team only").m);
  const Want team = rel(chat(2, 2, "team only"));
  expect("team chat", {{{team}, {}, {team}}});
  const Want general = rel(chat(255, 3, "General Commands: ping #, votekick #"));
  cl[A].send(type(14).u8(0).u8(1).text("/help").m);
  expect("help", {{{general}, {}, {}}});
  s().slots[0].admin = 1;
  cl[A].send(type(14).u8(0).u8(1).text("/help").m);
  expect("admin help",
         {{{general, rel(chat(255, 3, "Admin Commands: kick #, ban #, admin #"))}, {}, {}}});
  cl[A].send(type(14).u8(0).u8(1).text("/ping 1").m);
  deliver({1, 0, 0});
  {
    const std::vector<Want> got = fresh(A);
    ASSERT_EQ(got.size(), 1u);
    const Message& m = got[0].bytes;
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ(m[0], 14);
    EXPECT_EQ(m[1], 255);
    EXPECT_EQ(m[2], 3);
    EXPECT_EQ(m.back(), 0);
    const std::string text(m.begin() + 3, m.end() - 1);
    EXPECT_TRUE(std::regex_match(text, std::regex("bob's ping: [0-9]+ms"))) << text;
    EXPECT_EQ(m.size(), 4 + text.size());
  }
  check("ping", {{{fresh(A)[0]}, {}, {}}});

  // --- Team and weapon changes: a living player is killed (cause 5, no
  // killer), a dead one changes silently ---
  cl[B].send(Message{26, 0xEE, 0});
  const Want switched = rel(kill(1, 0, 5, 5));
  expect("team change", {{{switched}, {switched}, {switched}}});
  cl[C].send(Message{27, 0xEE, 1});
  expect("weapon change while dead", {});

  // --- Respawns: everybody is told, at the spawn point drawn; B now in
  // team 0's area, C with its new weapon ---
  const int64_t due[3] = {pl(0).respawn_time, pl(1).respawn_time, pl(2).respawn_time};
  for (int n = 0; n < 400 && !(pl(0).alive && pl(1).alive && pl(2).alive); n++) tick();
  ASSERT_TRUE(pl(0).alive && pl(1).alive && pl(2).alive);
  {
    deliver({3, 3, 3});
    std::vector<Want> want;
    // Respawns go out by respawn second, then by slot.
    std::vector<int> order{0, 1, 2};
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return due[x] < due[y]; });
    for (int slot : order) {
      const Player& p = pl(slot);
      want.push_back(rel(create_player(slot, slot == 2 ? 1 : 0, 0, p.position.x, p.position.y,
                                       FLAT_TOP, s().slots[slot].name)));
      EXPECT_LT(p.position.x, 128.0f) << "team 0 spawns in its own area";
    }
    check("respawns", {want, want, want});
  }

  // --- A late arrival downloads the edited map and the players as they
  // are now: A with the spade and its colour, B in team 0 with its point,
  // C with the submachine gun ---
  cl[A].send(Message{6, 0, 0});
  cl[A].send(Message{7, 0, 0x11, 0x22, 0x33});
  {
    const Want tool = rel(type(6).u8(0).u8(0)), colour = rel(type(7).u8(0).u8(0x11).u8(0x22).u8(0x33));
    expect("tool and colour again", {{{}, {tool, colour}, {tool, colour}}});
  }
  TestClient late;
  connect_and_check(late, 3,
                    {existing_player(0, 0, 0, 0, 0x332211, 0, "alice").m,
                     existing_player(1, 0, 2, 1, 0x7F7F7F, 0, "bob").m,
                     existing_player(2, 1, 2, 0, 0x7F7F7F, 0, "carol").m});
  const size_t late_mark = late.received.size();
  check("late arrival", {});

  // --- B leaves: everybody still connected is told, joined or not ---
  cl[B].disconnect();
  expect("leave", {{{rel(type(17).u8(1))}, {}, {rel(type(17).u8(1))}}});
  ASSERT_EQ(late.received.size(), late_mark + 1);
  EXPECT_TRUE(same(late.received.back(), type(17).u8(1).m));
}

// Edge lengths of the name and team-name fields, the reserved name, and
// the moderation notices and fog colour with an unjoined peer present.
TEST_F(AuditWire, NameFieldsNoticesAndFog) {
  start(33701);
  pin_ctf_objectives(s().match);
  std::snprintf(s().cfg.game.teams[0].name, sizeof s().cfg.game.teams[0].name, "%s", "ABCDEFGHI");

  ASSERT_TRUE(cl[A].connect(*live));
  JoinSequence js;
  ASSERT_TRUE(cl[A].collect_join(js));
  ASSERT_EQ(js.state_data.size(), 292u);
  Bytes nine;
  team_name(nine, "ABCDEFGHI");
  EXPECT_TRUE(same(Message(js.state_data.begin() + 272, js.state_data.begin() + 282), nine.m));
  set_mark();
  cl[A].join(0, 0, "abcdefghijklmno");
  deliver({1, 0, 0});
  ASSERT_EQ(fresh(A).size(), 1u);
  EXPECT_EQ(fresh(A)[0].bytes.size(), 32u);
  check("15-character CreatePlayer", {{{fresh(A)[0]}, {}, {}}});

  ASSERT_TRUE(cl[B].connect(*live));
  ASSERT_TRUE(cl[B].collect_join(js));
  ASSERT_EQ(js.existing_players.size(), 1u);
  EXPECT_EQ(hex(js.existing_players[0]),
            hex(existing_player(0, 0, 2, 0, 0x7F7F7F, 0, "abcdefghijklmno").m));
  EXPECT_EQ(js.existing_players[0].size(), 28u);
  set_mark();
  cl[B].join(1, 2, "Zedaz");
  deliver({1, 1, 0});
  {
    const Player& p = pl(1);
    const Want cp = rel(create_player(1, 2, 1, p.position.x, p.position.y, FLAT_TOP, "Zedaz1"));
    check("reserved name", {{{cp}, {cp}, {}}});
  }

  ASSERT_TRUE(cl[C].connect(*live));  // stays unjoined
  ASSERT_TRUE(cl[C].collect_join(js));
  set_mark();

  // Fog colour: only an admin's goes out, to every connected peer.
  cl[B].send(Message{24, 0xEE, 1, 2, 3});
  expect("fog from a non-admin", {});
  s().slots[0].admin = 1;
  cl[A].send(Message{24, 0xEE, 1, 2, 3});
  const Want fog = rel(type(24).u8(0).u8(1).u8(2).u8(3));
  expect("fog from an admin", {{{fog}, {fog}, {fog}}});

  // Admin rights for the unjoined peer: the notice goes to it alone.
  cl[A].send(type(14).u8(0).u8(1).text("/admin 2").m);
  expect("admin grant", {{{}, {}, {rel(type(29).u8(2).u8(27))}}});

  // A kick: the notice (text 40, joined) to all that remain, then the
  // departure; the kicked peer hears nothing.
  cl[A].send(type(14).u8(0).u8(1).text("/kick 1").m);
  expect("kick", {{{rel(type(29).u8(1).u8(40)), rel(type(17).u8(1))}, {},
                   {rel(type(29).u8(1).u8(40)), rel(type(17).u8(1))}}});
  // An unjoined peer's kick uses text 56 and no PlayerLeft follows.
  cl[A].send(type(14).u8(0).u8(1).text("/kick 2").m);
  expect("kick unjoined", {{{rel(type(29).u8(2).u8(56))}, {}, {}}});
}

// The territory-control state block: entries of 16 bytes with the holder
// after the position, and the count at offset 268.
TEST_F(AuditWire, TerritoryStateBlock) {
  start(33702, MODE_TC);
  const Match& m = s().match;
  ASSERT_GE(m.objective_count, 3u);
  ASSERT_TRUE(cl[A].connect(*live));
  JoinSequence js;
  ASSERT_TRUE(cl[A].collect_join(js));
  Bytes b = type(12).u8(0).u8(0x10).u8(0x20).u8(0x30).u8(0xFF).u8(0).u8(0).u8(0).u8(0xFF).u8(0);
  b.u8(1);
  for (uint32_t i = 0; i < 16; i++) {
    if (i < m.objective_count)
      b.f32(m.objectives[i].x).f32(m.objectives[i].y).f32(m.objectives[i].z).u8(m.objectives[i].holder).zeros(3);
    else
      b.zeros(16);
  }
  b.i32(static_cast<int32_t>(m.objective_count));
  team_name(b, "Blue");
  team_name(b, "Green");
  EXPECT_TRUE(same(js.state_data, b.m));
  // The first territory is team 0's, the last team 1's.
  EXPECT_EQ(js.state_data[24], 0);
  EXPECT_EQ(js.state_data[24 + 16 * (m.objective_count - 1)], 1);
}

}  // namespace
