// A slot outlives its occupants: nothing of a departed player may count in
// the match, and nothing of it (above all its rights) may pass to whoever
// takes the slot next.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game/chat.h"
#include "game/combat.h"
#include "game/match.h"
#include "game/tick.h"
#include "net/messages.h"
#include "tests/chat_fixture.h"
#include "tests/support/play_util.h"
#include "tests/support/test_client.h"
#include "tests/support/test_util.h"
#include "world/map.h"

// Ports 35172..35173 are this file's.

namespace {

// Slot 1 played, carried nothing special, and left; slot 0 is still in the game.
struct DepartedFixture : ::testing::Test {
  TestServer t;
  Server& s = t.s();
  Match& m = s.match;
  void SetUp() override {
    map_fill_flat(*s.map, 40, 0x00808080u);
    put_player(s, 0, 0, Vec3{60.5f, 100.5f, 37.75f});
    Player& gone = put_player(s, 1, 1, Vec3{110.5f, 100.5f, 37.75f});
    s.slots[1].admin = 1;
    m.player_count = 2;
    remove_player(s, 1, REMOVE_LEFT);
    t.sent.clear();
  }
  const Player& gone() const { return m.players[1]; }
};

TEST_F(DepartedFixture, TheRecordKeepsNoLifeAndNoRights) {
  EXPECT_FALSE(gone().connected);
  EXPECT_EQ(gone().alive, 0);
  EXPECT_EQ(s.slots[1].admin, 0);
}

TEST_F(DepartedFixture, NothingThatWalksTheSlotsCountsIt) {
  // World update: no position for the slot.
  broadcast_world_update(s);
  const auto updates = t.of_type(MSG_WORLD_UPDATE);
  ASSERT_EQ(updates.size(), 1u);
  const std::vector<uint8_t> nothing(24, 0);
  EXPECT_TRUE(std::equal(nothing.begin(), nothing.end(), updates[0].data.begin() + 4 + 24));

  // Hits: a claim on it does nothing.
  m.players[0].input_fire = 1;
  const uint8_t hit[LEN_HIT] = {MSG_HIT, 1, HIT_HEAD};
  handle_hit(s, 0, hit, sizeof hit);
  EXPECT_TRUE(t.of_type(MSG_KILL).empty());

  // Respawn: a dead departed record is not put back into the world.
  m.players[1].respawn_time = 0;
  install_game_mode(m, MODE_CTF);
  tick_players(s, 1000);
  EXPECT_TRUE(t.of_type(MSG_CREATE_PLAYER).empty());
}

TEST_F(DepartedFixture, NeitherIntelNorTerritoryCountsIt) {
  // Capture the flag: standing on team 0's intel, it takes nothing.
  install_game_mode(m, MODE_CTF);
  m.ops.place_objectives(s);
  Objective& intel = m.objectives[0];
  intel.x = gone().eye.x;
  intel.y = gone().eye.y;
  intel.z = gone().eye.z + 2.25f;
  m.ops.tick_objectives(s, 1000);
  EXPECT_EQ(intel.holder, -1);

  // Territory control: it is nobody near a territory.
  install_game_mode(m, MODE_TC);
  m.ops.place_objectives(s);
  Objective& t2 = m.objectives[0];
  t2.x = gone().eye.x;
  t2.y = gone().eye.y;
  m.ops.tick_objectives(s, 1000);
  EXPECT_EQ(t2.players_in_area[0] + t2.players_in_area[1], 0);
}

struct DepartedVoter : ChatFixture {};

TEST_F(DepartedVoter, AVoteOfAPlayerWhoLeftNoLongerCounts) {
  connect_many(5);
  say(0, "/votekick 4");
  say(1, "/y");
  ASSERT_EQ(s().match.voter_count, 1);
  remove_player(s(), 1, REMOVE_LEFT);
  EXPECT_EQ(s().match.voter_count, 0);
  // Four players left, two votes needed: one more yes is not enough.
  say(2, "/y");
  EXPECT_TRUE(player(4).connected);
  EXPECT_EQ(s().match.voter_count, 1);
  // Whoever takes slot 1 next may vote.
  connect(1, 0, "new");
  say(1, "/y");
  EXPECT_FALSE(player(4).connected);
}

TEST(HardeningSlots, ANewConnectionInheritsNothingFromTheSlotsLastOccupant) {
  TempDir dir;
  LiveServer live(35172);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  TestClient boss, victim;
  const int sb = join_live(live, boss, 0, "boss");
  const int sv = join_live(live, victim, 1, "victim");
  ASSERT_EQ(sb, 0);
  ASSERT_EQ(sv, 1);
  grant_admin(s, sb);
  s.slots[sb].flood_count = 11;  // one more message would kick it
  boss.disconnect();
  ASSERT_TRUE(live.pump_until([&] { return !s.match.players[sb].connected; }));

  TestClient newcomer;
  ASSERT_TRUE(newcomer.connect(live));
  JoinSequence js;
  ASSERT_TRUE(newcomer.collect_join(js));
  ASSERT_EQ(js.state_data.at(1), sb) << "the newcomer takes the freed slot";
  const Player& p = s.match.players[sb];
  EXPECT_EQ(s.slots[sb].admin, 0);
  EXPECT_EQ(s.slots[sb].flood_count, 0);
  EXPECT_EQ(p.alive, 0);
  EXPECT_EQ(p.team, -1);
  EXPECT_EQ(p.score, 0);
  EXPECT_STREQ(s.slots[sb].name, "");

  // Before it joins: the help lists no admin commands, and admin commands do nothing.
  const size_t chats = newcomer.count_of(MSG_CHAT_MESSAGE);
  std::vector<uint8_t> help = ChatFixture::chat(1, "/help");
  newcomer.send(help);
  ASSERT_TRUE(live.pump_until([&] { return newcomer.count_of(MSG_CHAT_MESSAGE) > chats; }));
  for (const char* command : {"/kick 1", "/ban 1", "/admin 0"}) {
    std::vector<uint8_t> m = ChatFixture::chat(1, command);
    newcomer.send(m);
  }
  ASSERT_TRUE(newcomer.wait_acknowledged());
  live.pump_times(30);
  EXPECT_EQ(newcomer.count_of(MSG_CHAT_MESSAGE), chats + 1) << "only the general help line";
  EXPECT_TRUE(s.match.players[sv].connected);
  EXPECT_EQ(s.slots[sb].admin, 0);
  EXPECT_EQ(TempDirFixture::read_file("banlist.txt"), "<missing>");
  EXPECT_EQ(TempDirFixture::read_file("adminlist.txt"), "<missing>");
}

}  // namespace
