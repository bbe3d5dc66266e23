// Hit validation, damage and kills.
#include <gtest/gtest.h>

#include <cmath>

#include "game/combat.h"
#include "game/match.h"
#include "net/wire.h"
#include "tests/support/play_util.h"
#include "tests/support/test_util.h"

namespace {

// Differ from each other and from 0, so a swapped or unset slot byte shows up in the expected
// messages.
constexpr int S = 3;  // shooter slot
constexpr int T = 7;  // target slot

struct CombatTest : ::testing::Test {
  TestServer ts;
  // Bound to the record inside ts, so ts has to be declared first: members are initialised in that
  // order.
  Server& s = ts.s();
  void SetUp() override {
    // Respawn times are checked against this second: 1000 + 8 gives the 1008 expected after a
    // kill.
    s.tick.now = 1000;
    s.match.game_mode = MODE_TC;  // no intel to drop; respawn delay 8
  }
  // Shooter of team 0 at (100,100,50) facing +x with fire held; an enemy
  // target straight ahead at the given distance.
  void place(float distance, int weapon = 0, int target_team = 1) {
    // Tests call place() again for each case and count on it to put both players back alive with
    // full health.
    put_player(s, S, 0, Vec3{100.0f, 100.0f, 50.0f}, weapon).input_fire = 1;
    put_player(s, T, target_team, Vec3{100.0f + distance, 100.0f, 50.0f});
  }
  void hit(int type, int target = T) {
    // The claim names only the target and the hit type; the shooter is the slot handed to
    // handle_hit, not a byte of the message.
    const uint8_t m[3] = {4, static_cast<uint8_t>(target), static_cast<uint8_t>(type)};
    handle_hit(s, S, m, sizeof m);
  }
  Player& shooter() { return s.match.players[S]; }
  Player& target() { return s.match.players[T]; }
};

TEST_F(CombatTest, RifleHeadKillsAndCreditsTheShooter) {
  place(20.0f);
  hit(1);
  EXPECT_EQ(target().alive, 0);
  EXPECT_EQ(target().respawn_time, 1008);
  EXPECT_EQ(shooter().score, 1);
  const auto kills = ts.of_type(13);
  ASSERT_EQ(kills.size(), 1u);
  EXPECT_EQ(kills[0].to, -1);
  EXPECT_EQ(kills[0].flags, 1u);
  // Type, victim, killer, cause and the seconds until respawn. The last byte is the same 8 that
  // respawn_time adds to the current second.
  EXPECT_EQ(kills[0].data, (std::vector<uint8_t>{13, T, S, 1, 8}));
  EXPECT_TRUE(ts.of_type(4).empty()) << "a kill sends no Damage";
}

TEST_F(CombatTest, RifleTorsoLeavesHealthAndSendsDamageWithShooterXY) {
  place(20.0f);
  shooter().position = Vec3{100.25f, 100.0f, 50.0f};  // source is position, not eye
  hit(0);
  EXPECT_EQ(target().health, 51);
  EXPECT_EQ(target().alive, 1);
  ASSERT_EQ(ts.sent.size(), 1u);
  const SentMessage& d = ts.sent[0];
  EXPECT_EQ(d.to, T);
  EXPECT_EQ(d.flags, 1u);
  // Starts as all zeros, so comparing the whole record also proves that the last four bytes stay
  // zero: the shooter's height is not sent.
  std::vector<uint8_t> want(16, 0);
  want[0] = 4;
  want[1] = 51;
  want[2] = 1;
  put_f32(want.data(), 4, 100.25f);
  put_f32(want.data(), 8, 100.0f);
  EXPECT_EQ(d.data, want);
}

TEST_F(CombatTest, ShotgunTriplesOnlyBelowCloseRange) {
  // 21 points, or 3 * 21 = 63 when close. At exactly 25.0 the hit already counts as far.
  struct Case { float distance; int health; } cases[] = {{24.9f, 100 - 63}, {25.0f, 100 - 21}};
  for (const auto& c : cases) {
    place(c.distance, 2);
    hit(0);
    EXPECT_EQ(target().health, c.health) << c.distance;
  }
}

// Each case starts from a placed pair and spoils one thing. Apart from the last two, the claim is
// a head hit, which would kill if it got through, so a skipped check cannot go unnoticed.
TEST_F(CombatTest, ClaimsFailingAPreconditionDoNothing) {
  struct Case { const char* what; void (*prepare)(Server&); float distance; int type; } cases[] = {
      {"no fire", [](Server& s) { s.match.players[S].input_fire = 0; }, 20.0f, 1},
      {"dead target", [](Server& s) { s.match.players[T].alive = 0; }, 20.0f, 1},
      {"dead shooter", [](Server& s) { s.match.players[S].alive = 0; }, 20.0f, 1},
      {"target left", [](Server& s) { s.match.players[T].connected = 0; }, 20.0f, 1},
      {"target not joined", [](Server& s) { s.match.players[T].team = -1; }, 20.0f, 1},
      {"128.5 columns away", [](Server&) {}, 128.5f, 1},
      {"hit type 5", [](Server&) {}, 20.0f, 5},
      {"melee with the gun", [](Server&) {}, 2.0f, 4},
  };
  for (const auto& c : cases) {
    ts.sent.clear();
    place(c.distance);
    // Has to follow place(), which would otherwise set the spoiled field right again.
    c.prepare(s);
    const int before = target().health;
    hit(c.type);
    EXPECT_EQ(target().health, before) << c.what;
    EXPECT_TRUE(ts.sent.empty()) << c.what;
  }
  ts.sent.clear();
  place(20.0f);
  hit(1, 32);  // no such slot
  hit(1, 255);
  EXPECT_TRUE(ts.sent.empty());
}

TEST_F(CombatTest, MeleeWithTheSpadeKills) {
  place(1.5f);
  shooter().tool = 0;
  hit(4);
  EXPECT_EQ(target().alive, 0);
  EXPECT_EQ(ts.of_type(13).at(0).data[3], 2);
}

TEST_F(CombatTest, TeammateGraceSecondAfterOwnHalfDig) {
  // The clock stands at 1000, so a dig at 999 is one second old and still lets a teammate be hit;
  // at 998 it is two seconds old and the hit is ignored.
  struct Case { int64_t dug_at; bool counts; } cases[] = {{999, true}, {1000, true}, {998, false}};
  for (const auto& c : cases) {
    ts.sent.clear();
    place(20.0f, 0, 0);
    target().own_half_dig_time = c.dug_at;
    hit(1);
    EXPECT_EQ(target().alive == 0, c.counts) << c.dug_at;
    EXPECT_EQ(shooter().score, 0) << "team kills score nothing";
  }
}

TEST_F(CombatTest, TargetBehindNeverPassesTheAimTest) {
  // The view is along +x. Four points lie behind the eye, some so close to the axis that sideways
  // distance alone would accept them; the last is level with the eye, with no forward distance at
  // all.
  const Vec3 offsets[] = {{-10, 0, 0}, {-0.5f, 0, 0}, {-10, 0.1f, -0.9f}, {-100, 1, 1}, {0, 0, 0.9f}};
  place(20.0f);
  for (const Vec3& o : offsets) {
    const Vec3 p{shooter().eye.x + o.x, shooter().eye.y + o.y, shooter().eye.z + o.z};
    EXPECT_FALSE(aim_box_test(s, S, p, 2.0f)) << o.x << " " << o.y << " " << o.z;
  }
  EXPECT_TRUE(aim_box_test(s, S, Vec3{110.0f, 101.9f, 51.9f}, 2.0f));
  EXPECT_FALSE(aim_box_test(s, S, Vec3{110.0f, 102.0f, 50.0f}, 2.0f)) << "edge is outside";
}

TEST_F(CombatTest, VerticalHalfWidthShrinksWithALongForward) {
  place(20.0f);
  shooter().forward = Vec3{2.0f, 0.0f, 0.0f};
  shooter().up = Vec3{0.0f, 0.0f, 2.0f};
  // With both vectors twice as long, the limit drops from 2.0 to about 1: 0.9 off passes and 1.1
  // fails, though 1.9 passed with the vectors as placed.
  EXPECT_TRUE(aim_box_test(s, S, Vec3{110.0f, 100.0f, 50.9f}, 2.0f));
  EXPECT_FALSE(aim_box_test(s, S, Vec3{110.0f, 100.0f, 51.1f}, 2.0f));
}

TEST_F(CombatTest, MeleeNeedsDistinctEyes) {
  place(0.0f);
  // Forward, side and up are replaced together so that they stay at right angles to each other.
  shooter().forward = Vec3{0.0f, 0.0f, 1.0f};  // looking down at the target's body
  shooter().side = Vec3{0.0f, 1.0f, 0.0f};
  shooter().up = Vec3{-1.0f, 0.0f, 0.0f};
  // The aim box accepts this view, so the refusal on the next line does not come from the aim.
  EXPECT_TRUE(aim_box_test(s, S, Vec3{100.0f, 100.0f, 50.9f}, 2.0f));
  EXPECT_FALSE(hit_plausible(s, S, T, 4));
}

TEST_F(CombatTest, Distance3) {
  EXPECT_FLOAT_EQ(distance3(Vec3{0, 0, 0}, Vec3{3, 4, 12}), 13.0f);
  EXPECT_EQ(distance3(Vec3{1, 2, 3}, Vec3{1, 2, 3}), 0.0f);
}

TEST_F(CombatTest, FallDamageCarriesNoSourceAndAFatalFallScoresNothing) {
  put_player(s, T, 1, Vec3{10, 10, 10});
  const Vec3 somewhere{5.0f, 6.0f, 7.0f};
  // 100 - 30 leaves the 70 expected in byte 1; byte 2 and the coordinates stay zero despite the
  // source passed in.
  damage_player(s, T, 30, 0, &somewhere, 4);  // a source given with cause 4 is not sent
  ASSERT_EQ(ts.sent.size(), 1u);
  std::vector<uint8_t> want(16, 0);
  want[0] = 4;
  want[1] = 70;
  EXPECT_EQ(ts.sent[0].data, want);
  EXPECT_EQ(ts.sent[0].to, T);

  // An opponent of the target, so the score of 0 below comes from the cause and not from a team
  // kill.
  put_player(s, 0, 0, Vec3{20, 20, 20});
  // Exactly the health that is left: reaching 0 is already death.
  damage_player(s, T, 70, 0, nullptr, 4);
  EXPECT_EQ(ts.of_type(13).at(0).data, (std::vector<uint8_t>{13, T, 0, 4, 8}));
  EXPECT_EQ(s.match.players[0].score, 0);
}

TEST_F(CombatTest, DamageToTheDeadDoesNothingAndHealthMayGoNegative) {
  put_player(s, T, 1, Vec3{10, 10, 10});
  damage_player(s, T, 150, 0, nullptr, 6);
  // 100 - 150 is kept as -50, not raised to 0. The next call must leave it there, because the
  // target is dead.
  EXPECT_EQ(target().health, -50);
  ts.sent.clear();
  damage_player(s, T, 100, 0, nullptr, 5);
  EXPECT_EQ(target().health, -50);
  EXPECT_TRUE(ts.sent.empty());
}

TEST_F(CombatTest, CaptureTheFlagRespawnDelayIsFive) {
  s.match.game_mode = MODE_CTF;
  place(20.0f);
  hit(1);
  // Both the stored time, 1000 + 5, and the delay byte of the kill message have to follow the game
  // mode.
  EXPECT_EQ(target().respawn_time, 1005);
  EXPECT_EQ(ts.of_type(13).at(0).data[4], 5);
}

}  // namespace
