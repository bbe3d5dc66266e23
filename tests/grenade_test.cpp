#include <gtest/gtest.h>

#include <cmath>

#include "net/messages.h"
#include "net/wire.h"
#include "sim/grenade.h"
#include "tests/support/test_util.h"
#include "world/map.h"

namespace {

constexpr float TICK = 1.0f / 60.0f;
constexpr int64_t WALL_NOW = 5000;

struct Blast {
  int player, action, x, y, z;
};

class GrenadeTest : public ::testing::Test {
 protected:
  TestServer ts;
  Server& s = ts.s();
  Match& match = s.match;

  void SetUp() override {
    s.clock_now = 100.0f;
    s.frame_time = TICK;
    s.now = WALL_NOW;
    map_fill_flat(*s.map, 40, 0x00406080);
  }

  Player& join(int slot, int team, Vec3 eye) {
    Player& p = match.players[slot];
    p.connected = p.alive = 1;
    p.team = team;
    p.id = slot;
    p.health = 100;
    p.position = p.eye = eye;
    return p;
  }

  Grenade& add_grenade(int thrower, Vec3 at, Vec3 velocity, float fuse) {
    Grenade& g = match.grenade_list[match.grenade_count++];
    g = Grenade{at, velocity, s.clock_now + fuse, thrower};
    return g;
  }

  void next_tick() {
    s.clock_now += TICK;
    world_tick(s);
  }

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

TEST_F(GrenadeTest, ZeroFuseFliesOnceThenExplodes) {
  join(3, 0, Vec3{300.5f, 300.5f, 10.0f});
  add_grenade(3, Vec3{100.5f, 200.5f, 10.5f}, Vec3{0.0f, 0.0f, 0.0f}, 0.0f);
  world_tick(s);  // the tick of the throw: fuse_end == clock_now
  ASSERT_EQ(match.grenade_count, 1);
  const Grenade& g = match.grenade_list[0];
  EXPECT_EQ(g.velocity.z, TICK);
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
  EXPECT_EQ(blasts().size(), 4u);
}

TEST_F(GrenadeTest, ThrowerIsJudgedByTeamAtExplosion) {
  Player& t = join(2, 0, Vec3{10.5f, 10.5f, 10.0f});
  add_grenade(2, Vec3{300.5f, 100.5f, 20.5f}, Vec3{}, 0.5f);
  t.team = 1;  // changed sides while the grenade flew
  for (int i = 0; i < 40; ++i) next_tick();
  EXPECT_EQ(match.grenade_count, 0);
  EXPECT_EQ(t.own_half_dig_time, WALL_NOW);
}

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
      EXPECT_EQ(b[0].z, static_cast<int>(std::floor(c.at.z)));
    }
  }
}

}  // namespace
