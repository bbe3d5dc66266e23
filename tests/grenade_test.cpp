/*
 * Drives the server's world tick on hand-placed grenades and checks what each one leaves behind:
 * its flight, its bounce, the block action sent when it goes off, player damage and the hole in
 * the map. The fixture writes grenades straight into the match list with a fuse relative to the
 * tick clock, steps the world, then decodes the messages captured by the test server. Time moves
 * only when a test moves it, so the order of clock step and world tick decides when a fuse is due.
 * The last test takes the whole path over loopback, from a client's throw to a later client's map
 * download.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "net/messages.h"
#include "net/wire.h"
#include "game/grenades.h"
#include "sim/grenade.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"
#include "world/map.h"

namespace {

constexpr float TICK = 1.0f / 60.0f;
// Goes into the tick's wall time, which is separate from the float clock that fuses run on. It is
// non-zero so that a dig stamp can be told from a field reset to 0.
constexpr int64_t WALL_NOW = 5000;

struct Blast {
  int player, action, x, y, z;
};

// Holds a flat map with its floor top at z = 40; z grows downwards, so a smaller z is higher. The
// references point into the server, so a test edits live match state directly.
class GrenadeTest : public ::testing::Test {
 protected:
  TestServer ts;
  Server& s = ts.s();
  Match& match = s.match;

  void SetUp() override {
    s.tick.clock_now = 100.0f;
    s.tick.frame_time = TICK;
    s.tick.now = WALL_NOW;
    map_fill_flat(*s.map, 40, 0x00406080);
  }

  // Sets only the fields listed here. Anything else, such as own_half_dig_time, keeps its value
  // when a slot is joined again, so tests that loop over cases reset it themselves.
  Player& join(int slot, int team, Vec3 eye) {
    Player& p = match.players[slot];
    p.connected = p.alive = 1;
    p.team = team;
    p.id = slot;
    p.health = 100;
    p.position = p.eye = eye;
    return p;
  }

  // The fuse counts from the current clock: 0 gives fuse_end == clock_now, and a negative value is
  // already past due. The returned reference names a list slot, and an explosion can move another
  // grenade into that slot.
  Grenade& add_grenade(int thrower, Vec3 at, Vec3 velocity, float fuse) {
    Grenade& g = match.grenade_list[match.grenade_count++];
    g = Grenade{at, velocity, s.tick.clock_now + fuse, thrower};
    return g;
  }

  // The clock must move before the world runs: a grenade whose fuse_end equals the old clock
  // becomes due in this tick. Tests that call world_tick directly run the world at an unchanged
  // clock.
  void next_tick() {
    s.tick.clock_now += TICK;
    world_tick(s);
  }

  // Decodes each captured block action and, on the way, checks what holds for all blasts here:
  // sent to -1, reliable, full length, and byte 3 zero. It reads everything captured so far, so
  // looping tests must clear ts.sent or count the total.
  std::vector<Blast> blasts() const {
    std::vector<Blast> out;
    for (const SentMessage& m : ts.of_type(MSG_BLOCK_ACTION)) {
      EXPECT_EQ(m.to, -1);
      EXPECT_EQ(m.flags, SEND_RELIABLE);
      EXPECT_EQ(m.data.size(), LEN_BLOCK_ACTION);
      const uint8_t* d = m.data.data();
      EXPECT_EQ(d[3], 0);
      out.push_back(Blast{d[1], d[2], get_i32(d, 4), get_i32(d, 8), get_i32(d, 12)});
    }
    return out;
  }
};

// Pins the fuse comparison as strict: at fuse_end == clock_now the grenade still flies, and it
// goes off one tick later.
TEST_F(GrenadeTest, ZeroFuseFliesOnceThenExplodes) {
  join(3, 0, Vec3{300.5f, 300.5f, 10.0f});
  add_grenade(3, Vec3{100.5f, 200.5f, 10.5f}, Vec3{0.0f, 0.0f, 0.0f}, 0.0f);
  world_tick(s);  // the tick of the throw: fuse_end == clock_now
  ASSERT_EQ(match.grenade_count, 1);
  const Grenade& g = match.grenade_list[0];
  EXPECT_EQ(g.velocity.z, TICK);
  // Gravity is added to the velocity first and the new velocity then moves the grenade, scaled by
  // 32 blocks per unit. The first tick therefore already shifts z by TICK * TICK * 32, about
  // 0.0089.
  EXPECT_EQ(g.position.z, 10.5f + TICK * (TICK * 32.0f));
  EXPECT_TRUE(blasts().empty());

  next_tick();
  EXPECT_EQ(match.grenade_count, 0);
  auto b = blasts();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].player, 3);
  EXPECT_EQ(b[0].action, 3);
  EXPECT_EQ(b[0].x, 100);
  EXPECT_EQ(b[0].y, 200);
  EXPECT_EQ(b[0].z, 10);
}

// An overdue grenade goes off where it lies. Had it flown first, x = 100.9 would have moved by 5 *
// 32 / 60, about 2.7, and reported voxel 103 instead of 100.
TEST_F(GrenadeTest, NegativeFuseExplodesWithoutFlying) {
  join(0, 1, Vec3{300.5f, 300.5f, 10.0f});
  add_grenade(0, Vec3{100.9f, 200.9f, 10.99f}, Vec3{5.0f, 5.0f, 5.0f}, -0.01f);
  world_tick(s);
  EXPECT_EQ(match.grenade_count, 0);
  auto b = blasts();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].x, 100);
  EXPECT_EQ(b[0].y, 200);
  EXPECT_EQ(b[0].z, 10);
}

// Removing slot 0 pulls the last grenade into it, so the loop must look at slot 0 again before
// going on. Otherwise the grenade at x = 30 would be missed; the velocity check shows the survivor
// was not stepped twice.
TEST_F(GrenadeTest, EveryGrenadeIsHandledOnceWhenOthersExplode) {
  join(0, 0, Vec3{300.5f, 300.5f, 10.0f});
  add_grenade(0, Vec3{10.5f, 10.5f, 5.5f}, Vec3{}, -1.0f);  // due
  add_grenade(0, Vec3{20.5f, 20.5f, 5.5f}, Vec3{}, 2.0f);   // flies
  add_grenade(0, Vec3{30.5f, 30.5f, 5.5f}, Vec3{}, -1.0f);  // due, swapped into slot 0
  world_tick(s);
  auto b = blasts();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].x, 10);
  EXPECT_EQ(b[1].x, 30);
  ASSERT_EQ(match.grenade_count, 1);
  EXPECT_EQ(match.grenade_list[0].position.x, 20.5f);
  EXPECT_EQ(match.grenade_list[0].velocity.z, TICK);  // flown exactly once
}

// The halves meet at x = 256: team 0 owns x below it, team 1 owns x from 256 up. A blast in the
// thrower's own half stores the wall time on the thrower.
TEST_F(GrenadeTest, OwnHalfStampFollowsTheBoundary) {
  struct Case {
    int team;
    float x;
    bool stamped;
  } cases[] = {
      {0, 255.5f, true}, {0, 256.0f, false}, {1, 256.0f, true}, {1, 255.99f, false},
  };
  for (const Case& c : cases) {
    Player& t = join(7, c.team, Vec3{10.5f, 10.5f, 10.0f});
    t.own_half_dig_time = 0;
    add_grenade(7, Vec3{c.x, 100.5f, 20.5f}, Vec3{}, -1.0f);
    world_tick(s);
    EXPECT_EQ(t.own_half_dig_time, c.stamped ? WALL_NOW : 0) << c.team << " " << c.x;
  }
  // The messages were not cleared between cases, so this is the total: a blast is announced
  // whether or not it stamps.
  EXPECT_EQ(blasts().size(), 4u);
}

TEST_F(GrenadeTest, ThrowerIsJudgedByTeamAtExplosion) {
  Player& t = join(2, 0, Vec3{10.5f, 10.5f, 10.0f});
  add_grenade(2, Vec3{300.5f, 100.5f, 20.5f}, Vec3{}, 0.5f);
  t.team = 1;  // changed sides while the grenade flew
  // The 0.5 s fuse takes about 30 ticks; 40 leave room for float rounding in the clock. The
  // grenade falls only some 4 blocks from z = 20.5, so it stays in the air at x = 300.5, which is
  // team 1's half.
  for (int i = 0; i < 40; ++i) next_tick();
  EXPECT_EQ(match.grenade_count, 0);
  EXPECT_EQ(t.own_half_dig_time, WALL_NOW);
}

// A voxel is announced for x and y from 0 to 511 and z from -1 to 62. The grenade leaves the list
// in every case, so one far outside the map or at a non-finite position does not linger.
TEST_F(GrenadeTest, MapBoundsDecideTheBlockAction) {
  struct Case {
    Vec3 at;
    bool sent;
  } cases[] = {
      {{100.5f, 100.5f, -0.5f}, true},   // bz = -1, just above the map
      {{100.5f, 100.5f, -1.5f}, false},  // bz = -2
      {{100.5f, 100.5f, 62.5f}, true},
      {{100.5f, 100.5f, 63.5f}, false},
      {{0.0f, 511.9f, 20.0f}, true},
      {{-0.1f, 100.5f, 20.0f}, false},
      {{512.0f, 100.5f, 20.0f}, false},
      {{100.5f, -0.1f, 20.0f}, false},
      {{100.5f, 512.0f, 20.0f}, false},
      {{NAN, 100.5f, 20.0f}, false},
      {{1e30f, -1e30f, 20.0f}, false},
      {{-INFINITY, 100.5f, 20.0f}, false},  // flown off along a huge view vector
      {{100.5f, 100.5f, INFINITY}, false},
  };
  join(1, 0, Vec3{10.5f, 10.5f, 10.0f});
  for (const Case& c : cases) {
    ts.sent.clear();
    add_grenade(1, c.at, Vec3{}, -1.0f);
    world_tick(s);
    EXPECT_EQ(match.grenade_count, 0);
    auto b = blasts();
    ASSERT_EQ(b.size(), c.sent ? 1u : 0u) << c.at.x << " " << c.at.y << " " << c.at.z;
    if (c.sent) {
      // Rounding must go down, not towards zero: -0.5 has to become -1, where a plain cast would
      // give 0.
      EXPECT_EQ(b[0].z, static_cast<int>(std::floor(c.at.z)));
    }
  }
}

TEST_F(GrenadeTest, BounceReversesOneComponent) {
  // Floor top 40 everywhere; column (101, 100) is a wall from the top.
  map_add_block(*s.map, 101, 100, 39, 0x00808080);
  // Raises the column from the floor upwards, so each block stands on the one placed before it.
  for (int z = 38; z >= 10; --z) map_add_block(*s.map, 101, 100, z, 0x00808080);
  // Gravity acts before the bounce, and the bounce scales every component by 0.36. A downward
  // speed of 1 thus comes back as (1 + TICK) * 0.36.
  const float fall = (1.0f + TICK) * 0.36f;
  struct Case {
    const char* name;
    Vec3 at, velocity, after;
  } cases[] = {
      {"onto the floor", {100.5f, 90.5f, 39.9f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -fall}},
      {"into the wall", {100.9f, 100.5f, 20.5f}, {1.0f, 0.0f, 0.0f},
       {-0.36f, 0.0f, TICK * 0.36f}},
      {"into the floor beside the wall", {99.9f, 100.5f, 39.9f}, {1.0f, 0.0f, 1.0f},
       {0.36f, 0.0f, -fall}},
      {"into the wall's foot", {100.9f, 100.5f, 39.9f}, {1.0f, 0.0f, 1.0f},
       {0.36f, 0.0f, fall}},
  };
  for (const Case& c : cases) {
    // Grenades survive a bounce and the fuse here is 10 s, so the list is emptied by hand. Each
    // case then uses slot 0 alone.
    match.grenade_count = 0;
    Grenade& g = add_grenade(0, c.at, c.velocity, 10.0f);
    world_tick(s);
    // A tick that hits something leaves the grenade where it was and changes only its velocity;
    // one step of 32 / 60, about 0.53 blocks, would otherwise put it inside the solid voxel.
    EXPECT_EQ(g.position.x, c.at.x) << c.name;
    EXPECT_EQ(g.position.y, c.at.y) << c.name;
    EXPECT_EQ(g.position.z, c.at.z) << c.name;
    // In the last case x and z keep their signs and are only damped. The y speed starts at 0,
    // where a change of sign cannot show.
    EXPECT_FLOAT_EQ(g.velocity.x, c.after.x) << c.name;
    EXPECT_FLOAT_EQ(g.velocity.y, c.after.y) << c.name;
    EXPECT_FLOAT_EQ(g.velocity.z, c.after.z) << c.name;
  }
}

// A grenade resting exactly on the boundary z = 41 of a floor whose top is
// 41 lies in the ground voxel 41, while the line walk ends in the air voxel
// 40 above it.
class GrenadeBlastTest : public GrenadeTest {
 protected:
  const Vec3 at{100.5f, 100.5f, 41.0f};
  // The base set-up must run first, because it also fills the map, with floor top 40; the second
  // fill replaces that floor.
  void SetUp() override {
    GrenadeTest::SetUp();
    map_fill_flat(*s.map, 41, 0x00406080);
  }
  // The overdue fuse makes the grenade explode without a flight step, which keeps z at exactly 41.
  void blast(int thrower) {
    add_grenade(thrower, at, Vec3{}, -1.0f);
    world_tick(s);
  }
};

// Damage is 4096 over the squared distance to the eye. At 4 blocks that is 256 and kills; at 8
// blocks it is 64 and leaves 36 health. The thrower stands 200 blocks off so that only the two
// targets matter.
TEST_F(GrenadeBlastTest, InTheGroundHurtsAndDigsTheCube) {
  Player& near = join(4, 1, Vec3{100.5f, 100.5f, 37.0f});  // 4 above: 4096 / 16
  Player& far = join(5, 1, Vec3{100.5f, 100.5f, 33.0f});   // 8 above: 4096 / 64
  join(0, 0, Vec3{300.5f, 300.5f, 30.0f});
  blast(0);
  EXPECT_EQ(near.alive, 0);
  EXPECT_EQ(far.alive, 1);
  EXPECT_EQ(far.health, 100 - 64);
  // The cube reaches one voxel each way from (100, 100, 41). Its layer z = 40 was air already, so
  // only 41 and 42 are tested, and the next voxels down and sideways must still stand.
  for (int x = 99; x <= 101; ++x)
    for (int y = 99; y <= 101; ++y)
      for (int z = 41; z <= 42; ++z) EXPECT_FALSE(map_is_solid(*s.map, x, y, z)) << x << y << z;
  EXPECT_TRUE(map_is_solid(*s.map, 100, 100, 43));
  EXPECT_TRUE(map_is_solid(*s.map, 102, 100, 41));
  auto b = blasts();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].z, 41);
}

// The thrower is hurt whatever the team, while others are spared if they share the thrower's team
// at the moment of the blast. In the second case the thrower has changed to team 1, so the former
// mate is hurt and the former enemy is not.
TEST_F(GrenadeBlastTest, TeammatesSparedButNotTheThrower) {
  struct Case {
    int thrower_team_at_blast;
    int hurt_team;
  } cases[] = {{0, 1}, {1, 0}};
  for (const Case& c : cases) {
    Player& thrower = join(0, 0, Vec3{100.5f, 100.5f, 33.0f});
    Player& mate = join(1, 0, Vec3{100.5f, 96.5f, 34.0f});
    Player& enemy = join(2, 1, Vec3{96.5f, 100.5f, 34.0f});
    thrower.team = c.thrower_team_at_blast;
    blast(0);
    EXPECT_LT(thrower.health, 100);
    EXPECT_EQ(mate.health < 100, c.hurt_team == 0);
    EXPECT_EQ(enemy.health < 100, c.hurt_team == 1);
  }
}

// A health of -1 in the table means the player must die; other values are the health left over.
TEST_F(GrenadeBlastTest, ReachLineAndLiveness) {
  struct Case {
    const char* name;
    Vec3 eye;
    int alive, connected;
    int health;
  } cases[] = {
      {"at the grenade", {100.5f, 100.5f, 41.0f}, 1, 1, -1},
      {"16 away in x", {116.5f, 100.5f, 38.0f}, 1, 1, 100},
      {"15.5 away in x", {116.0f, 100.5f, 40.5f}, 1, 1, 100 - 17},
      {"below the floor", {100.5f, 110.5f, 50.5f}, 1, 1, 100},
      {"dead", {100.5f, 100.5f, 37.0f}, 0, 1, 100},
      {"left the server", {100.5f, 100.5f, 37.0f}, 1, 0, 100},
  };
  // At 15.5 in x and 0.5 in z the squared distance is 240.5, and 4096 / 240.5 gives 17 damage. At
  // 16 the formula would still give about 15, so the reach limit is what spares that player. Below
  // the floor it would give about 21, so there the blocked line does.
  join(0, 0, Vec3{300.5f, 300.5f, 30.0f});
  for (const Case& c : cases) {
    Player& p = join(9, 1, c.eye);
    p.alive = c.alive;
    p.connected = c.connected;
    blast(0);
    if (c.health < 0)
      EXPECT_EQ(p.alive, 0) << c.name;
    else
      EXPECT_EQ(p.health, c.health) << c.name;
  }
}

// Over loopback: a client's grenade, after its fuse, reaches every client as
// the cube removal at its voxel, and a client joining later downloads the
// map with the hole. The test drives the world tick itself, one 1/60 s step
// per pump, so only the grenade's own path decides the result.
TEST(GrenadeNet, ThrownGrenadeBlowsAHoleLaterClientsSee) {
  TempDir dir;
  LiveServer live(33500);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  s.tick.clock_now = live.clock;
  s.tick.now = live.wall;
  TestClient a;
  ASSERT_TRUE(a.connect(live));
  JoinSequence first;
  ASSERT_TRUE(a.collect_join(first));
  // The server picks the slot, so the test reads it from the state data instead of assuming slot
  // 0.
  const int slot = first.state_data.at(1);
  a.join(0, 0, "thrower");
  ASSERT_TRUE(live.pump_until([&] { return s.match.players[slot].team == 0; }));

  // Just above the floor, still: the grenade drops onto the floor and lies
  // in the floor's top voxel's neighbourhood when it goes off.
  Player& p = s.match.players[slot];
  p.position = p.eye = Vec3{100.5f, 100.5f, FLAT_TOP_Z - 0.5f};
  // The thrown grenade takes its velocity from the player's velocity plus the view vector, so both
  // must be zero for it to start at rest.
  p.velocity = p.forward = Vec3{0.0f, 0.0f, 0.0f};
  Message throw_msg(LEN_GRENADE_THROWN, 0);
  throw_msg[0] = MSG_GRENADE_THROWN;
  // Only type and fuse are filled in; the server puts in its own start position and velocity.
  put_f32(throw_msg.data(), 4, 0.5f);
  a.send(throw_msg);
  ASSERT_TRUE(live.pump_until([&] { return s.match.grenade_count == 1; }));

  ASSERT_TRUE(live.pump_until([&] {
    s.tick.frame_time = 1.0f / 60.0f;
    s.tick.clock_now += s.tick.frame_time;
    world_tick(s);
    map_tick_floating(*s.map);
    return a.count_of(MSG_BLOCK_ACTION) > 0;
  }));
  EXPECT_EQ(s.match.grenade_count, 0);
  const Message got = a.of_type(MSG_BLOCK_ACTION).at(0);
  uint8_t want[LEN_BLOCK_ACTION];
  // The blast is expected in the air voxel just above the floor. Its cube therefore takes the
  // floor's top layer and leaves the layer below, as the solid check further down confirms.
  build_block_action(want, slot, 3, 100, 100, FLAT_TOP_Z - 1);
  EXPECT_EQ(got, Message(want, want + LEN_BLOCK_ACTION));
  for (int x = 99; x <= 101; ++x)
    for (int y = 99; y <= 101; ++y) EXPECT_FALSE(map_is_solid(*s.map, x, y, FLAT_TOP_Z));
  EXPECT_TRUE(map_is_solid(*s.map, 100, 100, FLAT_TOP_Z + 1));

  TestClient late;
  ASSERT_TRUE(late.connect(live));
  JoinSequence js;
  ASSERT_TRUE(late.collect_join(js));
  ASSERT_TRUE(js.inflated);
  // Two checks are needed: the download must differ from the one taken before the blast, and it
  // must match the server's present map exactly.
  EXPECT_NE(js.map, first.map);
  EXPECT_EQ(js.map, serialised_map(*s.map));
}

}  // namespace
