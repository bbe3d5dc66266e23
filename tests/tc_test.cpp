/*
 * Checks how territories are contested, captured and used for restocking, mostly by calling the
 * mode's objective tick directly. The fixture lays out territories and players by hand, runs
 * single ticks, then compares the captured messages and the objective fields. Each tick empties
 * the capture first, so the expectations after it see that tick alone. The last test plays the
 * same rules through a live server and a client, at the normal tick length.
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

// A flat map (ground at z 40) and territories set by hand; each tick is one
// second long so progress moves by 0.05 per net player per tick.
struct TcFixture : ::testing::Test {
  // Must stay the first member: s and m are references into it and are initialised in declaration
  // order.
  TestServer t;
  Server& s = t.s();
  Match& m = s.match;

  void SetUp() override {
    modes_test::fill_flat(*s.map, 40);
    install_game_mode(m, MODE_TC);
    s.tick.frame_time = 1.0f;
    // Replaces the objectives left by the mode's install: team 0 holds territory 0, territory 1 is
    // neutral (holder 2), team 1 holds territory 2.
    territories({0, 2, 1});
  }
  // Territory i at x = 50 + 100 i, y = 256, owned as listed.
  void territories(const std::vector<int>& owners) {
    m.objective_count = 0;
    // Scores are rebuilt from the owners, so they agree with the holders: {0, 2, 1} gives one
    // point each.
    m.team_score[0] = m.team_score[1] = 0;
    for (int holder : owners) {
      Objective& o = m.objectives[m.objective_count];
      o = Objective{};
      o.x = 50.5f + 100.0f * m.objective_count;
      o.y = 256.5f;
      o.z = 40.0f;
      o.holder = holder;
      o.capturing_team = 2;
      if (holder < 2) m.team_score[holder]++;
      m.objective_count++;
    }
  }
  // A living player of team near territory i (dx columns off its centre).
  Player& put(int slot, int team, int territory, float dx = 5.0f) {
    Player& p = m.players[slot];
    init_player(p, s.slots[slot], slot, team, 0, 2, 0, 0x7F7F7F, "p");
    const Objective& o = m.objectives[territory];
    // z grows downwards, so subtracting 2.25 puts the player above the ground.
    p.position = {o.x + dx, o.y, o.z - 2.25f};
    // Presence is judged by the eye, so it has to move along with the position.
    p.eye = p.position;
    return p;
  }
  // y = 20 is far more than 16 from the y = 256.5 shared by the hand-set territories, so the
  // player is near none of them.
  void away(int slot) {
    m.players[slot].eye.x = m.players[slot].position.x = 500.0f;
    m.players[slot].eye.y = 20.0f;
  }
  void tick(int64_t now = 1000) {
    t.sent.clear();
    m.ops.tick_objectives(s, now);
  }
  std::vector<Bytes> sent_of(uint8_t type) const {
    std::vector<Bytes> out;
    for (const SentMessage& msg : t.sent)
      if (msg.data[0] == type) out.push_back(msg.data);
    return out;
  }
  // Uses the game's own builder, so comparisons with it check the values sent; the byte layout is
  // pinned by the tests that spell out raw bytes.
  static Bytes progress_msg(int i, int team, int rate, float progress) {
    Bytes b(LEN_CAPTURE_PROGRESS);
    build_capture_progress(b.data(), i, team, rate, progress);
    return b;
  }
};

TEST_F(TcFixture, AttackerAloneIsAnnouncedAndProgresses) {
  put(0, 0, 2);
  tick();
  ASSERT_EQ(t.sent.size(), 1u);
  EXPECT_EQ(t.sent[0].to, -1);
  EXPECT_EQ(t.sent[0].flags, SEND_RELIABLE);
  // The message carries the progress before this tick's step: 0, although the objective already
  // stands at 0.05 afterwards.
  EXPECT_EQ(t.sent[0].data, (Bytes{MSG_CAPTURE_PROGRESS, 2, 0, 1, 0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(m.objectives[2].capture_progress, 0.05f);
  EXPECT_EQ(m.objectives[2].players_in_area[0], 1);
  // The rate is still 1, so progress moves on without a second message.
  tick();
  EXPECT_TRUE(t.sent.empty());
  EXPECT_FLOAT_EQ(m.objectives[2].capture_progress, 0.1f);
}

TEST_F(TcFixture, PresenceReachIsSixteenAndIgnoresHeight) {
  struct Case {
    float dx, dy, dz;
    bool counts;
  };
  // The limit is strict and applies per axis: 15.9 off in both x and y still counts, though that
  // is about 22.5 in a straight line.
  const Case cases[] = {{15.9f, -15.9f, 30.0f, true}, {16.0f, 0, 0, false}, {0, -16.0f, 0, false}};
  for (const Case& c : cases) {
    Player& p = put(0, 0, 2, c.dx);
    p.eye.y += c.dy;
    p.eye.z += c.dz;
    tick();
    EXPECT_EQ(m.objectives[2].players_in_area[0], c.counts ? 1 : 0) << c.dx << " " << c.dy;
  }
}

// A second player turning 1 against 0 into 1 against 1 changes the rate from 1 to 0. That change
// is announced once, and progress then stays at 0.1.
TEST_F(TcFixture, EqualNumbersFreezeProgress) {
  put(0, 0, 2);
  tick();
  tick();
  put(1, 1, 2);
  tick();
  EXPECT_EQ(t.sent[0].data, progress_msg(2, 0, 0, m.objectives[2].capture_progress));
  EXPECT_FLOAT_EQ(m.objectives[2].capture_progress, 0.1f);
  for (int i = 0; i < 5; i++) tick();
  EXPECT_TRUE(t.sent.empty());
  EXPECT_FLOAT_EQ(m.objectives[2].capture_progress, 0.1f);
}

TEST_F(TcFixture, DefendersDrainPerNetDefender) {
  Objective& o = m.objectives[2];
  // Set up as a capture by team 0 that is already half done.
  o.capture_progress = 0.5f;
  o.capture_rate = 1;
  o.capturing_team = 0;
  put(0, 1, 2);
  put(1, 1, 2);
  put(2, 1, 2);
  put(3, 0, 2);
  tick();
  // One attacker against three defenders gives rate -2. The message shows 0.5, and the step then
  // takes off 2 * 0.05, leaving 0.4.
  EXPECT_EQ(t.sent[0].data, progress_msg(2, 0, -2, 0.5f));
  EXPECT_EQ(t.sent[0].data[3], 0xFE);  // the rate as a signed byte
  EXPECT_FLOAT_EQ(o.capture_progress, 0.4f);
  // Four more ticks reach zero; the others check that it stays there.
  for (int i = 0; i < 10; i++) tick();
  EXPECT_EQ(o.capture_progress, 0.0f);  // clamped, not negative
  EXPECT_EQ(o.holder, 1);
  EXPECT_EQ(o.capture_rate, -2);
}

TEST_F(TcFixture, NeutralMajorityFlipRestartsWithoutMessageForSameRate) {
  Objective& o = m.objectives[1];
  put(0, 0, 1);
  tick();
  EXPECT_EQ(t.sent[0].data, progress_msg(1, 0, 1, 0.0f));
  tick();
  EXPECT_FLOAT_EQ(o.capture_progress, 0.1f);
  away(0);
  put(1, 1, 1);
  tick();
  EXPECT_TRUE(t.sent.empty());  // rate 1 as before: not announced
  EXPECT_EQ(o.capturing_team, 1);
  EXPECT_FLOAT_EQ(o.capture_progress, 0.05f);  // restarted from 0 for team 1
  put(2, 1, 1);
  tick();
  // The second player raises the rate to 2, which is announced with the old 0.05; the step then
  // adds 0.1.
  EXPECT_EQ(t.sent[0].data, progress_msg(1, 1, 2, 0.05f));
  EXPECT_FLOAT_EQ(o.capture_progress, 0.15f);
}

TEST_F(TcFixture, NonPositiveRateAtZeroProgressIsNeitherAnnouncedNorStored) {
  put(0, 1, 2);  // a lone defender
  put(1, 0, 1);
  put(2, 1, 1);  // a tie on the neutral one
  for (int i = 0; i < 3; i++) {
    tick();
    EXPECT_TRUE(t.sent.empty());
  }
  EXPECT_EQ(m.objectives[2].capture_rate, 0);
  EXPECT_EQ(m.objectives[2].capture_progress, 0.0f);
  EXPECT_EQ(m.objectives[1].capture_rate, 0);
  // A tie on neutral ground leaves the capturing team at 2, nobody.
  EXPECT_EQ(m.objectives[1].capturing_team, 2);
}

TEST_F(TcFixture, CaptureChangesOwnerAndScores) {
  // Two territories each, so losing one does not finish team 1 and no win follows.
  territories({0, 0, 1, 1});
  Objective& o = m.objectives[2];
  // One step of 0.05 takes 0.97 past 1. The stored rate already matches, so no progress message
  // precedes the capture.
  o.capture_progress = 0.97f;
  o.capture_rate = 1;
  o.capturing_team = 0;
  put(0, 0, 2);
  tick();
  ASSERT_EQ(t.sent.size(), 1u);
  // After the territory index come the winning flag, 0 here, and the capturing team.
  EXPECT_EQ(t.sent[0].data, (Bytes{MSG_TERRITORY_CAPTURE, 2, 0, 0}));
  EXPECT_EQ(o.holder, 0);
  EXPECT_EQ(o.capture_progress, 0.0f);
  EXPECT_EQ(o.capture_rate, 0);
  EXPECT_EQ(m.team_score[0], 3);
  EXPECT_EQ(m.team_score[1], 1);
  tick();  // now the player defends it: -1 at progress 0 stays unannounced
  EXPECT_TRUE(t.sent.empty());
  // The capturing team does switch to the opponents of the new holder, even though the rate is not
  // stored.
  EXPECT_EQ(o.capturing_team, 1);
  EXPECT_EQ(o.capture_rate, 0);
}

// Territory 1 is still neutral when team 1 loses its only one; holding nothing is enough to lose.
// The win then starts a new round within the same tick.
TEST_F(TcFixture, TakingTheEnemysLastTerritoryWinsDespiteNeutral) {
  Objective& o = m.objectives[2];
  o.capture_progress = 0.99f;
  o.capture_rate = 1;
  o.capturing_team = 0;
  put(0, 0, 2);
  Player& dead = put(1, 1, 0);
  dead.alive = 0;
  tick();
  ASSERT_FALSE(t.sent.empty());
  EXPECT_EQ(t.sent[0].data, (Bytes{MSG_TERRITORY_CAPTURE, 2, 1, 0}));
  // Placed anew on the all-land map: seven territories, announced in order.
  ASSERT_EQ(m.objective_count, 7u);
  // Three each out of seven leaves one that scores for neither team.
  EXPECT_EQ(m.team_score[0], 3);
  EXPECT_EQ(m.team_score[1], 3);
  const auto positions = sent_of(MSG_OBJECTIVE_POSITION);
  ASSERT_EQ(positions.size(), 7u);
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(positions[i][1], i);
    EXPECT_EQ(positions[i][2], m.objectives[i].holder);
    EXPECT_EQ(get_f32(positions[i].data(), 4), m.objectives[i].x);
  }
  const auto created = sent_of(MSG_CREATE_PLAYER);
  ASSERT_EQ(created.size(), 1u);  // the living player respawns; the dead one waits
  EXPECT_EQ(created[0][1], 0);
  // Respawns come after the new territories have been announced.
  EXPECT_EQ(t.sent.back().data[0], MSG_CREATE_PLAYER);
  EXPECT_EQ(dead.alive, 0);
}

// Captures are settled one by one from the lowest index, so when two could each win, the index
// decides the winner.
TEST_F(TcFixture, SameTickCapturesGoInIndexOrderAndAWinStopsTheRest) {
  struct Case {
    std::vector<int> owners;
    std::vector<int> attackers;  // capturing team per territory, -1 none
    std::vector<Bytes> captures;
  };
  const Case cases[] = {
      // Both complete and neither wins: both announced, lowest index first.
      {{1, 0, 1, 0}, {0, 1, -1, -1}, {{18, 0, 0, 0}, {18, 1, 0, 1}}},
      // The first completes the win for team 0: the second is not processed.
      {{1, 0, 0}, {0, 1, -1}, {{18, 0, 1, 0}}},
      // Reversed: the first win is team 1's.
      {{0, 1, 1}, {1, 0, -1}, {{18, 0, 1, 1}}},
  };
  for (const Case& c : cases) {
    // A win lays out new territories, so each case sets its own again.
    territories(c.owners);
    // Drops the players of the previous case, who would otherwise be counted again.
    for (int i = 0; i < MAX_PLAYERS; i++) m.players[i].connected = 0;
    for (size_t i = 0; i < c.attackers.size(); i++) {
      if (c.attackers[i] < 0) continue;
      Objective& o = m.objectives[i];
      // 0.98 + 0.05 completes every listed capture in the same tick.
      o.capture_progress = 0.98f;
      o.capture_rate = 1;
      o.capturing_team = c.attackers[i];
      put(static_cast<int>(i), c.attackers[i], static_cast<int>(i));
    }
    tick();
    EXPECT_EQ(sent_of(MSG_TERRITORY_CAPTURE), c.captures);
  }
}

// Restocking needs a player much closer than presence does: offsets of 0.5 and 1.5 columns
// qualify, 2.0 does not. Who holds the territory makes no difference.
TEST_F(TcFixture, AnyTerritoryRestocksEitherTeam) {
  Player& a = put(0, 0, 1, 0.5f);  // neutral territory
  Player& b = put(1, 0, 2, -1.5f);  // the enemy's
  Player& c = put(2, 1, 2, 2.0f);   // present but not on it
  a.health = b.health = c.health = 10;
  tick(50);
  const auto restocks = sent_of(MSG_RESTOCK);
  ASSERT_EQ(restocks.size(), 2u);
  EXPECT_EQ(restocks[0], (Bytes{MSG_RESTOCK, 0}));
  EXPECT_EQ(restocks[1], (Bytes{MSG_RESTOCK, 1}));
  // The next restock is due 3 after the tick's time: 50 + 3.
  EXPECT_EQ(b.next_restock_time, 53);
  EXPECT_EQ(c.health, 10);
}

// Each player fails just one condition: alive, on a team, connected.
TEST_F(TcFixture, DeadAndTeamlessPlayersAreNotCounted) {
  put(0, 0, 2).alive = 0;
  put(1, 0, 2).team = -1;
  put(2, 0, 2).connected = 0;
  tick();
  EXPECT_TRUE(t.sent.empty());
  EXPECT_EQ(m.objectives[2].players_in_area[0], 0);
}

TEST(TcLive, StandingAloneOnAnEnemyTerritoryCapturesItInAbout20Seconds) {
  LiveServer live(33201, MODE_TC);
  TestClient c;
  modes_test::Joined j;
  ASSERT_TRUE(modes_test::join_live(live, c, 0, "holder", j));
  const ParsedPlayer& me = j.me;
  const float z = j.z;
  // The first territory of team 1, from the StateData block.
  const uint8_t* st = j.js.state_data.data();
  // Territories take 16 bytes each from offset 12, with x first, y at +4 and the holder at +12.
  // The count follows at 268, which leaves room for 16 entries.
  const int count = get_i32(st, 268);
  int target = -1;
  for (int i = 0; i < count && target < 0; i++)
    if (st[24 + 16 * i] == 1) target = i;
  ASSERT_GE(target, 0);
  modes_test::walk_to(c, me.x, me.y, get_f32(st, 12 + 16 * target), get_f32(st, 16 + 16 * target), z);
  ASSERT_TRUE(c.wait_acknowledged());

  int ticks = 0;
  // The cap keeps the test from hanging if no capture ever comes.
  while (c.count_of(MSG_TERRITORY_CAPTURE) == 0 && ticks < 1400) {
    modes_test::tick_live(live);
    ticks++;
  }
  ASSERT_TRUE(c.wait_until([&] { return c.count_of(MSG_TERRITORY_CAPTURE) > 0; }));
  // A lone attacker gains 0.05 a second, so 1 / 0.05 = 20 s or 1200 ticks; the bounds leave some
  // slack around that.
  EXPECT_GE(ticks, 1190);  // 20 s at 60 ticks a second
  EXPECT_LE(ticks, 1215);
  const auto progress = c.of_type(MSG_CAPTURE_PROGRESS);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress[0], (Message{MSG_CAPTURE_PROGRESS, static_cast<uint8_t>(target), 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(*c.wait_for(MSG_TERRITORY_CAPTURE),
            (Message{MSG_TERRITORY_CAPTURE, static_cast<uint8_t>(target), 0, 0}));
}

}  // namespace
