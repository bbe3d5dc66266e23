/*
 * Checks the player record through its life: weapon stock, setup of a slot, respawn, view vectors,
 * and who receives a player's messages. Rules that need only a record run on a bare Player or
 * Match; those that need the map, the slots or sending use a TestServer, whose sent list holds
 * each outgoing message with its target and flags. The reset and create tests call init_player
 * first, since they build on the state it leaves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "game/match.h"
#include "game/player.h"
#include "net/messages.h"
#include "net/wire.h"
#include "tests/modes_map.h"
#include "tests/support/test_util.h"

namespace {

// The numbers are written out again here on purpose: a change to weapon_table fails until this
// copy is changed with it.
TEST(PlayerWeapons, TableHoldsTheServersWords) {
  struct Row {
    int torso, head, arms, legs;
    float interval, reload;
    int clip, reserve, whole, close;
  };
  const Row rows[3] = {{49, 100, 33, 33, 0.5f, 2.5f, 10, 50, 1, 0},
                       {24, 75, 16, 16, 0.1f, 2.5f, 30, 120, 1, 0},
                       {21, 24, 14, 14, 1.0f, 0.5f, 6, 48, 0, 25}};
  for (int i = 0; i < 3; i++) {
    const Weapon& w = weapon_table[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(w.damage_torso, rows[i].torso);
    EXPECT_EQ(w.damage_head, rows[i].head);
    EXPECT_EQ(w.damage_arms, rows[i].arms);
    EXPECT_EQ(w.damage_legs, rows[i].legs);
    EXPECT_EQ(w.shot_interval, rows[i].interval);
    EXPECT_EQ(w.reload_time, rows[i].reload);
    EXPECT_EQ(w.clip_size, rows[i].clip);
    EXPECT_EQ(w.reserve_size, rows[i].reserve);
    EXPECT_EQ(w.reload_whole_clip, rows[i].whole);
    EXPECT_EQ(w.close_range, rows[i].close);
  }
  EXPECT_STREQ(weapon_table[2].reload_sound, "wav/shotgunreload.wav");
}

TEST(PlayerWeapons, OutOfRangeWeaponReadsAsRifle) {
  Player p{};
  p.weapon = 7;
  // Comparing addresses shows that the fallback is the table's own first row, not a copy with
  // equal values.
  EXPECT_EQ(&weapon_of(p), &weapon_table[0]);
  // An index below the range takes the same fallback, and refill_player goes by it too: 10 and 50
  // are the first row's clip and reserve.
  p.weapon = -1;
  refill_player(p);
  EXPECT_EQ(p.clip_ammo, 10);
  EXPECT_EQ(p.reserve_ammo, 50);
}

TEST(PlayerInit, SetsEveryFieldAndCutsTheName) {
  Player p;
  Slot slot;
  // Filling both records with junk makes a forgotten field visible; in zeroed memory, a field that
  // should be 0 would pass by luck.
  std::memset(&p, 0xCD, sizeof p);
  std::memset(&slot, 0xCD, sizeof slot);
  // The pointer is junk as well, so it is only compared later and must not be followed.
  _ENetPeer* const peer = slot.peer;
  init_player(p, slot, 5, 1, 1, 2, 0, 0x7F7F7F, "abcdefghijklmnopqrst");
  EXPECT_EQ(p.position.x, 256.0f);
  EXPECT_EQ(p.position.z, 128.0f);
  EXPECT_EQ(p.eye.z, 128.0f);
  EXPECT_EQ(p.velocity.x, 0.0f);
  EXPECT_EQ(p.side.x, 1.0f);
  EXPECT_EQ(p.up.z, 1.0f);
  EXPECT_EQ(p.forward.y, -1.0f);
  EXPECT_EQ(p.team, 1);
  EXPECT_EQ(p.weapon, 1);
  // A sum checks several zero fields at once, as one left unset would still hold the filler.
  EXPECT_EQ(p.input_fire + p.input_jump + p.crouching + p.input_sneak, 0);
  EXPECT_EQ(p.tool, 2);
  EXPECT_EQ(p.colour, 0x7F7F7Fu);
  EXPECT_EQ(p.alive, 1);
  EXPECT_EQ(p.connected, 1);
  EXPECT_EQ(p.airborne + p.wading + p.score + slot.admin + slot.flood_count, 0);
  EXPECT_EQ(p.blocks, 50);
  EXPECT_EQ(p.clip_ammo, 30);
  EXPECT_EQ(p.reserve_ammo, 120);
  EXPECT_EQ(p.grenades, 3);
  EXPECT_EQ(p.health, 100);
  EXPECT_EQ(p.next_shot_time + p.reload_done_time + p.step_up_time, 0.0f);
  EXPECT_EQ(p.respawn_time + p.own_half_dig_time + p.next_restock_time, 0);
  EXPECT_EQ(p.id, 5);
  // Twenty letters go in and fifteen come out, followed by the terminating zero.
  EXPECT_STREQ(slot.name, "abcdefghijklmno");
  EXPECT_EQ(slot.peer, peer);  // ENet owns the peer; init leaves it alone
}

TEST(PlayerReset, PlacesOnTheColumnTopWithGunGreyAndFullStock) {
  TestServer t;
  Server& s = t.s();
  modes_test::fill_flat(*s.map, 40);
  for (int team = 0; team < 2; team++) {
    // Both rounds use the same slot, so the record is set up afresh for each team and then spoilt
    // below. Some spoilt fields must be restored by the reset; score, admin, flood_count and
    // respawn_time must survive it.
    Player& p = s.match.players[3];
    init_player(p, s.slots[3], 3, team, 2, 2, 0, 0x7F7F7F, "x");
    p.score = 7;
    s.slots[3].admin = 1;
    s.slots[3].flood_count = 4;
    p.tool = 0;
    p.colour = 0x123456;
    p.alive = 0;
    p.health = -20;
    p.clip_ammo = 0;
    p.input_forward = 1;
    p.reload_done_time = 9.0f;
    p.respawn_time = 77;
    reset_player_at(s, 3, 100.5f, 200.5f);
    SCOPED_TRACE(team);
    EXPECT_EQ(p.position.x, 100.5f);
    EXPECT_EQ(p.position.y, 200.5f);
    // z grows downwards, so standing on a column whose top is 40 puts the player 2.4 less, at
    // 37.6.
    EXPECT_EQ(p.position.z, 40.0f - 2.4f);
    EXPECT_EQ(p.eye.z, p.position.z);
    // The teams start facing opposite ways along x, and the side vector turns with the view.
    EXPECT_EQ(p.forward.x, team == 0 ? 1.0f : -1.0f);
    EXPECT_EQ(p.side.y, team == 0 ? 1.0f : -1.0f);
    EXPECT_EQ(p.up.z, 1.0f);
    EXPECT_EQ(p.tool, 2);
    EXPECT_EQ(p.colour, 0x7F7F7Fu);
    EXPECT_EQ(p.alive, 1);
    EXPECT_EQ(p.health, 100);
    EXPECT_EQ(p.clip_ammo, 6);
    EXPECT_EQ(p.input_forward, 0);
    EXPECT_EQ(p.reload_done_time, 0.0f);
    EXPECT_EQ(p.score, 7);
    EXPECT_EQ(s.slots[3].admin, 1);
    EXPECT_EQ(s.slots[3].flood_count, 4);
    EXPECT_EQ(p.respawn_time, 77);
    EXPECT_EQ(p.team, team);
  }
}

TEST(PlayerOrientation, DerivesSideAndUpFromTheView) {
  Player p{};
  // The horizontal part 3, 4 has length 5, so side is -4/5, 3/5, 0. up is the cross product of
  // forward and side: -1.2, -1.6 and 1.8 + 3.2 = 5. forward itself is stored as given, not scaled
  // to length 1.
  set_orientation(p, Vec3{3.0f, 4.0f, 2.0f});
  EXPECT_EQ(p.forward.x, 3.0f);
  EXPECT_FLOAT_EQ(p.side.x, -0.8f);
  EXPECT_FLOAT_EQ(p.side.y, 0.6f);
  EXPECT_EQ(p.side.z, 0.0f);
  EXPECT_FLOAT_EQ(p.up.x, -2.0f * 0.6f);
  EXPECT_FLOAT_EQ(p.up.y, 2.0f * -0.8f);
  EXPECT_FLOAT_EQ(p.up.z, 3.0f * 0.6f - 4.0f * -0.8f);
}

TEST(PlayerOrientation, ViewWithoutHorizontalPartKeepsTheOldOne) {
  Player p{};
  set_orientation(p, Vec3{1.0f, 0.0f, 0.0f});
  // Side is divided by the horizontal length, which is 0 for a view straight down and NaN for the
  // next one. Such a view is dropped whole, so forward stays in step with side and up.
  set_orientation(p, Vec3{0.0f, 0.0f, -1.0f});
  set_orientation(p, Vec3{NAN, 1.0f, 0.0f});
  EXPECT_EQ(p.forward.x, 1.0f);
  EXPECT_EQ(p.forward.z, 0.0f);
  EXPECT_EQ(p.side.y, 1.0f);
}

TEST(PlayerRespawn, DelayByMode) {
  Match m{};
  m.game_mode = MODE_CTF;
  EXPECT_EQ(respawn_delay(m), 5);
  m.game_mode = MODE_TC;
  EXPECT_EQ(respawn_delay(m), 8);
}

TEST(PlayerCreate, BroadcastCarriesTheCallersPointAndTeamByte) {
  TestServer t;
  Server& s = t.s();
  Player& p = s.match.players[4];
  init_player(p, s.slots[4], 4, 3, 1, 2, 0, 0x7F7F7F, "Deuce");
  // Deliberately unlike the point passed below, to show that the message takes its coordinates
  // from the arguments and not from the record.
  p.position = {1.0f, 2.0f, 3.0f};
  broadcast_create_player(s, 4, 10.5f, 20.5f, 33.0f);
  ASSERT_EQ(t.sent.size(), 1u);
  const SentMessage& m = t.sent[0];
  EXPECT_EQ(m.to, -1);
  EXPECT_EQ(m.flags, SEND_RELIABLE);
  ASSERT_EQ(m.data.size(), 22u);
  EXPECT_EQ(m.data[0], MSG_CREATE_PLAYER);
  EXPECT_EQ(m.data[1], 4);
  EXPECT_EQ(m.data[2], 1);
  EXPECT_EQ(m.data[3], 1);  // team 3 is sent as 1
  EXPECT_EQ(get_f32(m.data.data(), 4), 10.5f);
  EXPECT_EQ(get_f32(m.data.data(), 8), 20.5f);
  EXPECT_EQ(get_f32(m.data.data(), 12), 33.0f);
  // Six bytes take in the terminating zero. The message is as long as its name needs: 16 + 6 = 22.
  EXPECT_EQ(std::memcmp(m.data.data() + 16, "Deuce", 6), 0);
}

TEST(PlayerSend, GroupsReachTheListedSlots) {
  TestServer t;
  Server& s = t.s();
  Player* pl = s.match.players;
  auto join = [&](int i, int team, float x, float y) {
    pl[i].connected = 1;
    pl[i].team = team;
    pl[i].eye = {x, y, 30.0f};
  };
  join(0, 0, 100, 100);
  // The range is judged per axis: in a straight line this player is about 45 away, yet still
  // counts as nearby.
  join(1, 1, 132, 68);   // exactly 32 away on both axes: nearby
  join(2, 0, 132.5f, 100);  // just beyond in x
  // Slots 3 and 5 stand right beside the sender, so distance cannot be what leaves them out.
  join(3, 0, 100, 100);
  pl[3].team = -1;  // connected but not joined
  join(5, 1, 100, 100);
  pl[5].connected = 0;  // free slot
  const uint8_t msg[2] = {MSG_RESTOCK, 0};
  struct Case {
    const char* name;
    void (*send)(Server&, const uint8_t*);
    std::vector<int> to;
  };
  // Targets are listed in slot order. The team send includes the sender, the nearby one does not,
  // and a sender number outside the slots reaches nobody.
  const Case cases[] = {
      {"joined", [](Server& sv, const uint8_t* m) { send_to_joined(sv, m, 2, 1); }, {0, 1, 2}},
      {"others", [](Server& sv, const uint8_t* m) { send_to_others(sv, m, 2, 1, 0); }, {1, 2}},
      {"team", [](Server& sv, const uint8_t* m) { send_to_team(sv, m, 2, 1, 0); }, {0, 2}},
      {"nearby", [](Server& sv, const uint8_t* m) { send_to_nearby(sv, 0, m, 2, 1); }, {1}},
      {"bad sender", [](Server& sv, const uint8_t* m) { send_to_team(sv, m, 2, 1, 40); }, {}},
  };
  for (const Case& c : cases) {
    t.sent.clear();
    c.send(s, msg);
    std::vector<int> to;
    for (const SentMessage& m : t.sent) to.push_back(m.to);
    EXPECT_EQ(to, c.to) << c.name;
  }
}

}  // namespace
