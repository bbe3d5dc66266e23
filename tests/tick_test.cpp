// The player tick: respawn, firing, reload steps, the world update cadence
// and the flood decay.
#include <gtest/gtest.h>

#include "game/combat.h"
#include "game/match.h"
#include "game/tick.h"
#include "net/wire.h"
#include "tests/support/play_util.h"
#include "tests/support/test_util.h"
#include "world/map.h"

namespace {

// The hooks below are free functions without access to the fixture, so their counts live here and
// SetUp clears them for each test.
int spawned[MAX_PLAYERS];
int objective_ticks;
int64_t objective_now;

void test_spawn(Game& s, int slot) {
  spawned[slot]++;
  // Marks the player alive as a real spawn would, so a later tick does not spawn the same slot
  // again.
  s.match.players[slot].alive = 1;
}
void test_objectives(Game&, int64_t now) {
  objective_ticks++;
  objective_now = now;
}

struct TickTest : ::testing::Test {
  TestServer ts;
  Server& s = ts.s();
  void SetUp() override {
    for (int& n : spawned) n = 0;
    objective_ticks = 0;
    s.match.ops.spawn_player = test_spawn;
    s.match.ops.tick_objectives = test_objectives;
    s.match.world_update_time = 1000.0f;  // no world update unless a test wants one
    // Two clocks are in play: now, in whole units, decides respawns, while the fractional
    // clock_now decides shots, reloads and world updates.
    s.tick.now = 7000;
    s.tick.clock_now = 50.0f;
    s.tick.frame_time = 1.0f / 60.0f;
  }
  // Moves only the fractional clock; now stays at 7000.
  void tick_at(float clock) {
    s.tick.clock_now = clock;
    tick_players(s, s.tick.now);
  }
};

TEST_F(TickTest, DeadPlayersRespawnWhenTheirTimeComes) {
  Player& p = put_player(s, 4, 1, Vec3{10, 10, 10});
  p.alive = 0;
  // The respawn time is inclusive: nothing happens at 7000, and the player spawns at 7001.
  p.respawn_time = 7001;
  tick_players(s, 7000);
  EXPECT_EQ(spawned[4], 0);
  tick_players(s, 7001);
  EXPECT_EQ(spawned[4], 1);
  // The objective hook runs once per player tick, whether or not anyone spawned.
  EXPECT_EQ(objective_ticks, 2);
  EXPECT_EQ(objective_now, 7001);
  s.match.players[6].alive = 0;  // a free slot is never spawned
  tick_players(s, 9000);
  EXPECT_EQ(spawned[6], 0);
}

TEST_F(TickTest, SubmachineGunConsumesOneRoundPerInterval) {
  Player& p = put_player(s, 0, 0, Vec3{10, 10, 10}, 1);
  p.input_fire = 1;
  const int full = p.clip_ammo;
  tick_at(50.0f);
  EXPECT_EQ(p.clip_ammo, full - 1);
  // The next shot is due 0.1 after this one and must be strictly past, so 50.1 itself does not
  // fire and 50.11 does.
  EXPECT_FLOAT_EQ(p.next_shot_time, 50.1f);
  tick_at(50.05f);
  tick_at(50.1f);  // not yet past
  EXPECT_EQ(p.clip_ammo, full - 1);
  tick_at(50.11f);
  EXPECT_EQ(p.clip_ammo, full - 2);
  p.tool = 0;  // the spade fires nothing
  tick_at(60.0f);
  EXPECT_EQ(p.clip_ammo, full - 2);
  // A gun with an empty clip must neither fire nor push the count below zero.
  p.tool = 2;
  p.clip_ammo = 0;
  tick_at(70.0f);
  EXPECT_EQ(p.clip_ammo, 0);
}

TEST_F(TickTest, FiringInterruptsAShotgunReloadAndSkipsTheReloadCheck) {
  Player& p = put_player(s, 0, 0, Vec3{10, 10, 10}, 2);
  p.input_fire = 1;
  p.clip_ammo = 3;
  // A reload step is already due at 50.0. The shot goes first, so the clip drops from 3 to 2, the
  // reload is cancelled and no type 25 message is sent.
  p.reload_done_time = 49.0f;
  tick_at(50.0f);
  EXPECT_EQ(p.clip_ammo, 2);
  EXPECT_EQ(p.reload_done_time, 0.0f);
  EXPECT_TRUE(ts.of_type(25).empty());

  Player& q = put_player(s, 1, 0, Vec3{10, 10, 10}, 0);
  q.input_fire = 1;
  q.clip_ammo = 3;
  q.reload_done_time = 49.0f;  // the rifle keeps its reload but fires this tick
  tick_at(51.5f);
  EXPECT_EQ(q.clip_ammo, 2);
  EXPECT_EQ(q.reload_done_time, 49.0f);
}

TEST_F(TickTest, WholeClipReloadFillsFromTheReserve) {
  // The refill moves the smaller of the free space and the reserve: a clip of 3 with 50 spare
  // takes 7 and leaves 43, while an empty clip with 4 spare gets just 4. A full clip moves
  // nothing, yet the reload still ends and is reported.
  struct Case { int clip, reserve, clip_after, reserve_after; } cases[] = {
      {3, 50, 10, 43}, {0, 4, 4, 0}, {9, 1, 10, 0}, {10, 0, 10, 0}};
  for (const auto& c : cases) {
    ts.sent.clear();
    Player& p = put_player(s, 0, 0, Vec3{10, 10, 10}, 0);
    put_player(s, 1, 1, Vec3{20, 20, 10});  // nearby, told nothing for the rifle
    p.clip_ammo = c.clip;
    p.reserve_ammo = c.reserve;
    // Due exactly at the tick's clock: unlike shots, reloads do not wait until the time is past.
    p.reload_done_time = 50.0f;
    tick_at(50.0f);
    EXPECT_EQ(p.clip_ammo, c.clip_after);
    EXPECT_EQ(p.reserve_ammo, c.reserve_after);
    EXPECT_EQ(p.reload_done_time, 0.0f);
    ASSERT_EQ(ts.of_type(25).size(), 1u);
    EXPECT_EQ(ts.of_type(25).at(0).to, 0);
    EXPECT_EQ(ts.of_type(25).at(0).data,
              (std::vector<uint8_t>{25, 0, static_cast<uint8_t>(c.clip_after),
                                    static_cast<uint8_t>(c.reserve_after)}));
  }
}

TEST_F(TickTest, ShotgunLoadsOneRoundPerStepAndTellsTheNearby) {
  Player& p = put_player(s, 0, 0, Vec3{10, 10, 10}, 2);
  // 30 off in both x and y is about 42 in a straight line, so nearness is judged per axis.
  put_player(s, 1, 1, Vec3{40, 40, 10});   // 30 away: nearby
  put_player(s, 2, 1, Vec3{43, 10, 10});   // 33 away in x: not
  p.clip_ammo = 4;
  p.reserve_ammo = 2;
  p.reload_done_time = 49.0f;
  tick_at(50.0f);
  EXPECT_EQ(p.clip_ammo, 5);
  EXPECT_EQ(p.reserve_ammo, 1);
  // The next step is timed from the tick's clock, 50.0 + 0.5, and not from the old due time of
  // 49.0.
  EXPECT_FLOAT_EQ(p.reload_done_time, 50.5f);
  std::vector<int> to;
  for (const auto& m : ts.of_type(25)) to.push_back(m.to);
  // The player nearby is told before the one reloading.
  EXPECT_EQ(to, (std::vector<int>{1, 0}));
  tick_at(50.4f);
  EXPECT_EQ(p.clip_ammo, 5);
  tick_at(50.5f);
  EXPECT_EQ(p.clip_ammo, 6);
  EXPECT_EQ(p.reload_done_time, 0.0f) << "full magazine ends the reload";

  p.clip_ammo = 2;
  p.reserve_ammo = 0;
  p.reload_done_time = 51.0f;
  // Called directly, so the due time of 51.0 is not consulted although the clock still reads 50.5.
  complete_reload_step(s, 0);
  EXPECT_EQ(p.clip_ammo, 2);
  EXPECT_EQ(p.reload_done_time, 0.0f) << "an empty reserve ends it";
}

TEST_F(TickTest, WorldUpdateCadenceAndContents) {
  s.match.world_update_time = 50.1f;
  Player& a = put_player(s, 0, 0, Vec3{1.5f, 2.5f, 3.5f});
  a.forward = Vec3{0.6f, 0.8f, 0.0f};
  Player& dead = put_player(s, 3, 1, Vec3{4, 5, 6});  // dead: zeros, still told
  dead.alive = 0;
  // Far beyond now, so no tick here brings the player back.
  dead.respawn_time = 99999;
  s.match.players[8].connected = 1;              // not joined: neither
  s.match.players[8].team = -1;
  s.match.players[8].alive = 1;
  s.match.players[8].position = Vec3{9, 9, 9};

  tick_at(50.05f);
  tick_at(50.1f);
  EXPECT_TRUE(ts.of_type(2).empty());
  tick_at(50.11f);
  auto wu = ts.of_type(2);
  ASSERT_EQ(wu.size(), 2u);
  EXPECT_EQ(wu[0].to, 0);
  EXPECT_EQ(wu[1].to, 3);
  EXPECT_EQ(wu[0].flags, 2u);
  // Counted from the tick that sent the update, 50.11 + 0.1, so a late tick pushes the following
  // ones back.
  EXPECT_FLOAT_EQ(s.match.world_update_time, 50.21f);
  // A 4 byte head and 32 entries of 24 bytes: 4 + 32 * 24 = 772. Slot 0 comes first with position
  // and then forward, three floats each; everything else stays zero.
  std::vector<uint8_t> want(772, 0);
  want[0] = 2;
  const float e[6] = {1.5f, 2.5f, 3.5f, 0.6f, 0.8f, 0.0f};
  for (int i = 0; i < 6; i++) put_f32(want.data(), 4 + 4 * i, e[i]);
  for (size_t i = 0; i < want.size(); i++) {
    ASSERT_EQ(wu[0].data.at(i), want[i]) << "byte " << i;
    ASSERT_EQ(wu[1].data.at(i), want[i]) << "byte " << i;
  }
  // The loop above would pass if extra bytes followed, so the length is checked too.
  EXPECT_EQ(wu[0].data.size(), 772u);

  tick_at(50.2f);
  EXPECT_EQ(ts.of_type(2).size(), 2u);
  tick_at(50.22f);
  EXPECT_EQ(ts.of_type(2).size(), 4u);
  for (int i = 0; i < 100; i++) tick_at(51.0f + i / 60.0f);  // 100 ticks, ~1.65 s
  // Halved for the two recipients, less the two updates already seen. At 60 ticks a second an
  // update falls on every sixth or seventh tick depending on rounding, hence 14 to 17 in 100
  // ticks.
  const size_t n = ts.of_type(2).size() / 2 - 2;
  EXPECT_GE(n, 14u);
  EXPECT_LE(n, 17u);
}

TEST_F(TickTest, FloodCountersDecayByThree) {
  // Only positive counts drop, and they are not clamped: 1 becomes -2, which then stays as it is.
  const int before[] = {0, 1, 3, 12, -2};
  for (int i = 0; i < 5; i++) s.slots[i].flood_count = before[i];
  decay_flood_counters(s.slots);
  const int after[] = {0, -2, 0, 9, -2};
  for (int i = 0; i < 5; i++) EXPECT_EQ(s.slots[i].flood_count, after[i]) << i;
}

}  // namespace

namespace {

// A player just above the flat ground coming down at the given speed.
Player& falling(Server& s, int slot, float speed) {
  map_fill_flat(*s.map, 40, 0x7F406080u);
  Player& p = put_player(s, slot, 1, Vec3{100.5f, 100.5f, 37.0f});
  // Positive z velocity is downwards.
  p.velocity.z = speed;
  p.airborne = 1;
  return p;
}

TEST_F(TickTest, FallDamageHasNoSourceAndAFatalFallKillsBeforeFiring) {
  Player& p = falling(s, 4, 0.7f);
  // Ticks until the landing sends something, with a limit so that a fall without damage fails the
  // test and does not hang it.
  for (int i = 0; i < 30 && ts.sent.empty(); i++) tick_at(50.0f + i / 60.0f);
  ASSERT_EQ(ts.of_type(4).size(), 1u);
  const auto damage = ts.of_type(4).at(0);
  EXPECT_EQ(damage.to, 4);
  // The message carries the health left after the damage.
  EXPECT_EQ(damage.data[1], p.health);
  EXPECT_LT(p.health, 100);
  EXPECT_EQ(damage.data[2], 0);
  EXPECT_EQ(std::vector<uint8_t>(damage.data.begin() + 3, damage.data.end()),
            std::vector<uint8_t>(13, 0));

  ts.sent.clear();
  Player& q = falling(s, 6, 0.95f);
  q.input_fire = 1;
  int clip = 0;
  for (int i = 0; i < 30 && ts.of_type(13).empty(); i++) {
    // Earlier ticks of the fall do fire, so the clip is noted before each tick and the last note
    // belongs to the fatal one.
    clip = q.clip_ammo;
    q.next_shot_time = 0.0f;  // a shot is due in every tick
    // Keeps a reload step due as well; the death has to come before both.
    q.reload_done_time = 1.0f;
    tick_at(60.0f + i / 60.0f);
  }
  ASSERT_EQ(ts.of_type(13).size(), 1u);
  EXPECT_EQ(ts.of_type(13).at(0).data, (std::vector<uint8_t>{13, 6, 0, 4, 5}));
  EXPECT_EQ(q.clip_ammo, clip) << "no shot in the tick of death";
  EXPECT_EQ(q.reload_done_time, 1.0f) << "no reload step either";
  // The kill message has 0 in the byte after the victim's slot, and slot 0 must gain no score from
  // it.
  EXPECT_EQ(s.match.players[0].score, 0);
}

}  // namespace
