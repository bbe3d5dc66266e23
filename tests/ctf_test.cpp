/*
 * Runs the capture-the-flag rules one objective tick at a time against an in-process test server,
 * checking both the match state and the messages queued for clients. The fixture lays out a flat
 * map with fixed objectives; a test then places players, sets intel holders by hand, ticks once
 * and reads what was sent. Objectives 0 and 1 are the intels of teams 0 and 1, objectives 2 and 3
 * their bases. The last test instead plays a pickup and a capture through a live server and a
 * connected client.
 */
#include <gtest/gtest.h>

#include <vector>

#include "game/match.h"
#include "net/messages.h"
#include "net/wire.h"
#include "tests/modes_live.h"
#include "tests/modes_map.h"
#include "tests/support/test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A flat map with ground at z 40 and the four objectives at fixed points.
struct CtfFixture : ::testing::Test {
  TestServer t;
  // Both references point into t, so t has to stay declared above them: members are initialised in
  // declaration order.
  Server& s = t.s();
  Match& m = s.match;

  void SetUp() override {
    modes_test::fill_flat(*s.map, 40);
    install_game_mode(m, MODE_CTF);
    m.ops.place_objectives(s);
    m.cap_limit = 3;
    // Fixed points replace whatever place_objectives chose, so tests can state exact distances.
    // Rows are x and y of objectives 0 to 3.
    const float at[4][2] = {{60.5f, 200.5f}, {450.5f, 200.5f}, {20.5f, 250.5f}, {490.5f, 250.5f}};
    for (int i = 0; i < 4; i++) {
      m.objectives[i].x = at[i][0];
      m.objectives[i].y = at[i][1];
      m.objectives[i].z = 40.0f;
    }
  }
  // A joined, living player standing on the ground at (x, y).
  Player& put(int slot, int team, float x, float y) {
    Player& p = m.players[slot];
    init_player(p, s.slots[slot], slot, team, 0, 2, 0, 0x7F7F7F, "p");
    // z grows downwards, so standing on ground at 40 puts the player at 37.75.
    p.position = {x, y, 40.0f - 2.25f};
    p.eye = p.position;
    return p;
  }
  // Half a block off on x and y is well inside the reach of 2, without relying on an exact match.
  Player& put_at(int slot, int team, int objective) {
    return put(slot, team, m.objectives[objective].x + 0.5f, m.objectives[objective].y - 0.5f);
  }
  void tick(int64_t now = 1000) {
    // Cleared first, so the list holds this tick's messages alone; anything the setup sent is gone
    // too.
    t.sent.clear();
    m.ops.tick_objectives(s, now);
  }
  // The first byte of a message is its type. The payloads are copied out in sending order, so they
  // outlive the next clear.
  std::vector<Bytes> sent_of(uint8_t type) const {
    std::vector<Bytes> out;
    for (const SentMessage& msg : t.sent)
      if (msg.data[0] == type) out.push_back(msg.data);
    return out;
  }
};

// With limit 1 the first capture wins at once; with limit 3 two ordinary captures come before the
// winning one, so both branches below run.
TEST_F(CtfFixture, CaptureLimitWinsOnTheLimitAndRestartsScores) {
  for (int limit : {1, 3}) {
    SCOPED_TRACE(limit);
    m.cap_limit = limit;
    m.team_score[0] = m.team_score[1] = 0;
    for (int n = 1; n <= limit; n++) {
      Player& p = put_at(0, 0, 2);
      // The slot is initialised anew each round, so the points of earlier captures are put back by
      // hand: round 2 starts at 10 and must end at 20.
      p.score = 10 * (n - 1);
      m.objectives[1].holder = 0;
      m.objectives[0].holder = -1;
      tick();
      EXPECT_EQ(p.score, 10 * n);
      ASSERT_FALSE(t.sent.empty());
      EXPECT_EQ(t.sent[0].to, -1);
      EXPECT_EQ(t.sent[0].flags, SEND_RELIABLE);
      const bool won = n == limit;
      // The last byte tells clients whether this capture won the match.
      EXPECT_EQ(t.sent[0].data, (Bytes{MSG_INTEL_CAPTURE, 0, static_cast<uint8_t>(won)}));
      EXPECT_EQ(m.objectives[1].holder, -1);
      const auto positions = sent_of(MSG_OBJECTIVE_POSITION);
      if (!won) {
        EXPECT_EQ(m.team_score[0], n);
        // An ordinary capture announces just the intel that was put back; a win announces all four
        // objectives.
        ASSERT_EQ(positions.size(), 1u);
        EXPECT_EQ(positions[0][1], 1);
        EXPECT_EQ(get_f32(positions[0].data(), 4), m.objectives[1].x);
        EXPECT_GE(m.objectives[1].x, 386.0f);  // back in the enemy's end
        EXPECT_EQ(m.objectives[1].z, 40.0f);
        EXPECT_TRUE(sent_of(MSG_CREATE_PLAYER).empty());
      } else {
        EXPECT_EQ(m.team_score[0], 0);
        EXPECT_EQ(m.team_score[1], 0);
        ASSERT_EQ(positions.size(), 4u);
        for (int i = 0; i < 4; i++) {
          EXPECT_EQ(positions[i][1], i);
          EXPECT_EQ(get_f32(positions[i].data(), 12), m.objectives[i].z);
        }
        const auto created = sent_of(MSG_CREATE_PLAYER);
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0][1], 0);
        EXPECT_LT(p.position.x, 128.0f);  // moved back into its spawn area
        // The respawns come after the objective positions.
        EXPECT_EQ(t.sent.back().data[0], MSG_CREATE_PLAYER);
      }
    }
  }
}

TEST_F(CtfFixture, WinMovesOnlyLivingJoinedPlayers) {
  m.cap_limit = 1;
  put_at(0, 0, 2);
  m.objectives[1].holder = 0;
  // x 300 lies outside both spawn areas (below 128 and from 386 up), so a changed x shows a
  // respawn.
  Player& dead = put(1, 1, 300, 300);
  dead.alive = 0;
  put(2, 1, 300, 300);
  Player& unjoined = put(3, 0, 300, 300);
  unjoined.team = -1;
  tick();
  const auto created = sent_of(MSG_CREATE_PLAYER);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0][1], 0);
  EXPECT_EQ(created[1][1], 2);
  EXPECT_GE(m.players[2].position.x, 386.0f);
  EXPECT_EQ(dead.position.x, 300.0f);
}

TEST_F(CtfFixture, CarrierCapturesWhileItsOwnIntelIsCarried) {
  put_at(0, 0, 2);
  put(1, 1, 300, 300);
  m.objectives[1].holder = 0;
  m.objectives[0].holder = 1;
  tick();
  EXPECT_EQ(sent_of(MSG_INTEL_CAPTURE).size(), 1u);
  EXPECT_EQ(m.team_score[0], 1);
  EXPECT_EQ(m.objectives[0].holder, 1);
}

TEST_F(CtfFixture, CapturerDoesNotRepickTheReplacedIntel) {
  put_at(0, 0, 2);
  m.objectives[1].holder = 0;
  // The carried intel's stored point is stale; here it lies on the base.
  m.objectives[1].x = m.objectives[2].x;
  m.objectives[1].y = m.objectives[2].y;
  tick();
  // The capturer stands within reach of the stale point, so a pickup check using it in the same
  // tick would set the holder back to 0.
  EXPECT_EQ(m.objectives[1].holder, -1);
  EXPECT_TRUE(sent_of(MSG_INTEL_PICKUP).empty());
}

TEST_F(CtfFixture, PickupOnlyOfTheEnemyIntel) {
  put_at(1, 1, 0);
  put_at(2, 0, 0);  // team 0 on its own intel
  tick();
  EXPECT_EQ(m.objectives[0].holder, 1);
  // A single message also proves that slot 2 got nothing from standing on its own intel.
  ASSERT_EQ(t.sent.size(), 1u);
  EXPECT_EQ(t.sent[0].to, -1);
  EXPECT_EQ(t.sent[0].data, (Bytes{MSG_INTEL_PICKUP, 1}));
  tick();  // already carried: nothing more
  EXPECT_TRUE(t.sent.empty());
}

TEST_F(CtfFixture, ReachIsStrictOnEveryAxis) {
  struct Case {
    float dx, dy, dz;
    bool reach;
  };
  // Each axis is compared by itself: 1.99 off on all three is about 3.4 away in a straight line
  // and still counts. The 2.0 offsets add up exactly in floating point, so those cases sit right
  // on the limit.
  const Case cases[] = {{1.99f, -1.99f, 1.99f, true}, {2.0f, 0, 0, false}, {0, -2.0f, 0, false},
                        {0, 0, 2.0f, false},          {0, 0, -2.0f, false}};
  for (const Case& c : cases) {
    m.objectives[0].holder = -1;
    Player& p = put(1, 1, 60.5f + c.dx, 200.5f + c.dy);
    // Only the eye moves while position stays, so this pins the eye as the point that height is
    // measured from.
    p.eye.z += c.dz;
    tick();
    EXPECT_EQ(m.objectives[0].holder == 1, c.reach) << c.dx << " " << c.dy << " " << c.dz;
  }
}

TEST_F(CtfFixture, DeadAndTeamlessPlayersDoNothing) {
  Player& dead = put_at(0, 0, 2);
  dead.alive = 0;
  dead.health = 0;
  m.objectives[1].holder = 0;
  Player& dead_taker = put_at(1, 1, 0);
  dead_taker.alive = 0;
  Player& teamless = put_at(2, 1, 0);
  teamless.team = -1;
  Player& restockable = put_at(3, 0, 2);
  // Low health on its own base would earn a restock, so being disconnected is what holds it back
  // here.
  restockable.connected = 0;
  restockable.health = 5;
  tick();
  EXPECT_TRUE(t.sent.empty());
  EXPECT_EQ(m.objectives[0].holder, -1);
  EXPECT_EQ(m.objectives[1].holder, 0);
}

TEST_F(CtfFixture, RestockOnlyWhenSomethingIsLowAndAtMostEvery3Seconds) {
  struct Case {
    const char* name;
    void (*lower)(Player&);
    int64_t next_restock, now;
    bool restock;
  };
  // Each case starts from a freshly initialised, full player and lowers one thing. The last two
  // pin the time check: now must be strictly later than next_restock_time, so 1000 against 1000 is
  // refused and 999 is let through.
  const Case cases[] = {
      {"full", [](Player&) {}, 0, 1000, false},
      {"blocks", [](Player& p) { p.blocks = 49; }, 0, 1000, true},
      {"clip", [](Player& p) { p.clip_ammo = 9; }, 0, 1000, true},
      {"reserve", [](Player& p) { p.reserve_ammo = 0; }, 0, 1000, true},
      {"grenades", [](Player& p) { p.grenades = 2; }, 0, 1000, true},
      {"health", [](Player& p) { p.health = 99; }, 0, 1000, true},
      {"same second", [](Player& p) { p.health = 1; }, 1000, 1000, false},
      {"one later", [](Player& p) { p.health = 1; }, 999, 1000, true},
  };
  for (const Case& c : cases) {
    Player& p = put_at(4, 0, 2);
    c.lower(p);
    p.next_restock_time = c.next_restock;
    tick(c.now);
    if (c.restock) {
      ASSERT_EQ(t.sent.size(), 1u) << c.name;
      EXPECT_EQ(t.sent[0].to, 4);
      EXPECT_EQ(t.sent[0].flags, SEND_RELIABLE);
      EXPECT_EQ(t.sent[0].data, (Bytes{MSG_RESTOCK, 4}));
      EXPECT_EQ(p.next_restock_time, c.now + 3) << c.name;
      EXPECT_EQ(p.health, 100);
      EXPECT_EQ(p.blocks, 50);
      EXPECT_EQ(p.reserve_ammo, 50);
    } else {
      EXPECT_TRUE(t.sent.empty()) << c.name;
      EXPECT_EQ(p.next_restock_time, c.next_restock) << c.name;
    }
  }
}

TEST_F(CtfFixture, RestockRepeatsOnlyAfterThreeSeconds) {
  Player& p = put_at(4, 1, 3);
  int restocks = 0;
  for (int64_t now = 100; now <= 107; now++) {
    // Emptied before every tick, so time alone decides. The restock at 100 sets the next time to
    // 103, which is refused at 103 itself; 104 passes and sets 107, which refuses 107.
    p.grenades = 0;
    tick(now);
    restocks += static_cast<int>(sent_of(MSG_RESTOCK).size());
  }
  EXPECT_EQ(restocks, 2);  // at 100 and 104
}

TEST_F(CtfFixture, CarrierKilledMidAirDropsOnTheGroundBelow) {
  Player& p = put(5, 0, 100.7f, 200.2f);
  // About 19 blocks above the ground; the drop must keep x and y unrounded and take z from the
  // ground below.
  p.position.z = 20.6f;
  m.objectives[1].holder = 5;
  drop_intel(s, 5);
  EXPECT_EQ(m.objectives[1].holder, -1);
  EXPECT_EQ(m.objectives[1].x, 100.7f);
  EXPECT_EQ(m.objectives[1].y, 200.2f);
  EXPECT_EQ(m.objectives[1].z, 40.0f);
  ASSERT_EQ(t.sent.size(), 1u);
  const Bytes& d = t.sent[0].data;
  ASSERT_EQ(d.size(), LEN_INTEL_DROP);
  EXPECT_EQ(t.sent[0].to, -1);
  EXPECT_EQ(d[0], MSG_INTEL_DROP);
  EXPECT_EQ(d[1], 5);
  // The OR is zero only if both padding bytes are.
  EXPECT_EQ(d[2] | d[3], 0);
  EXPECT_EQ(get_f32(d.data(), 4), 100.7f);
  EXPECT_EQ(get_f32(d.data(), 8), 200.2f);
  EXPECT_EQ(get_f32(d.data(), 12), 40.0f);
  t.sent.clear();
  m.ops.settle_objectives(s);  // it rests there
  EXPECT_TRUE(t.sent.empty());
}

TEST_F(CtfFixture, DropOnlyByTheCarrier) {
  put(5, 0, 100, 200);
  m.objectives[1].holder = 6;
  drop_intel(s, 5);
  // Slot 40 has no player placed in it and carries nothing, so the call must change nothing.
  drop_intel(s, 40);
  EXPECT_EQ(m.objectives[1].holder, 6);
  EXPECT_TRUE(t.sent.empty());
}

TEST_F(CtfFixture, DroppedIntelCannotBeTakenByItsOwnTeam) {
  put(1, 1, 300.5f, 300.5f).position.z = 38.0f;
  m.objectives[0].holder = 1;
  drop_intel(s, 1);
  put(2, 0, 300.5f, 300.5f);  // team 0 standing on its own dropped intel
  // The former carrier is an enemy of this intel and would take it straight back, so it is moved
  // away before the tick.
  put(1, 1, 10, 10);
  tick();
  EXPECT_EQ(m.objectives[0].holder, -1);
  EXPECT_EQ(m.objectives[0].x, 300.5f);
  EXPECT_TRUE(t.sent.empty());
  put(3, 1, 300.5f, 300.5f);  // an enemy takes it
  tick();
  EXPECT_EQ(m.objectives[0].holder, 3);
}

TEST(CtfLive, WalkingOntoTheEnemyIntelAndHomeCaptures) {
  LiveServer live(33200, MODE_CTF);
  TestClient c;
  modes_test::Joined j;
  ASSERT_TRUE(modes_test::join_live(live, c, 0, "runner", j));
  const ParsedPlayer& me = j.me;
  const float z = j.z;
  // Where the intel and the own base lie, as the client learnt from StateData.
  const uint8_t* st = j.js.state_data.data();
  // Objectives lie 12 bytes apart as three floats each: the enemy intel at 40, the own base at 52.
  const float intel_x = get_f32(st, 40), intel_y = get_f32(st, 44);
  const float base_x = get_f32(st, 52), base_y = get_f32(st, 56);

  modes_test::walk_to(c, me.x, me.y, intel_x, intel_y, z);
  // The walked positions must have reached the server before it ticks, or the pickup would be
  // judged from an older place.
  ASSERT_TRUE(c.wait_acknowledged());
  // Ticks stop as soon as the pickup is seen; the wait below covers a message still on its way.
  for (int i = 0; i < 3 && c.count_of(MSG_INTEL_PICKUP) == 0; i++) modes_test::tick_live(live);
  ASSERT_TRUE(c.wait_until([&] { return c.count_of(MSG_INTEL_PICKUP) > 0; }));
  EXPECT_EQ(*c.wait_for(MSG_INTEL_PICKUP), (Message{MSG_INTEL_PICKUP, static_cast<uint8_t>(me.slot)}));

  modes_test::walk_to(c, intel_x, intel_y, base_x, base_y, z);
  ASSERT_TRUE(c.wait_acknowledged());
  for (int i = 0; i < 3 && c.count_of(MSG_INTEL_CAPTURE) == 0; i++) modes_test::tick_live(live);
  ASSERT_TRUE(c.wait_until([&] { return c.count_of(MSG_INTEL_CAPTURE) > 0; }));
  // The trailing 0 means the match goes on after this capture.
  EXPECT_EQ(*c.wait_for(MSG_INTEL_CAPTURE),
            (Message{MSG_INTEL_CAPTURE, static_cast<uint8_t>(me.slot), 0}));
  const auto placed = c.wait_for(MSG_OBJECTIVE_POSITION);
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ((*placed)[1], 1);
  EXPECT_EQ(get_f32(placed->data(), 4), live.s().match.objectives[1].x);
  EXPECT_EQ(live.s().match.team_score[0], 1);
}

}  // namespace
