// Client message handlers: checks, effects and relays, byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "game/combat.h"
#include "game/handlers.h"
#include "game/match.h"
#include "net/wire.h"
#include "tests/support/play_util.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"
#include "world/map.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Three slots cover the roles a handler must tell apart: slot 2 is the joined sender on team 0,
// slot 5 a joined player on team 1 some 200 blocks away, and slot 9 is connected but has team -1.
// A relay to the other players should thus reach slot 5 alone.
struct HandlersTest : ::testing::Test {
  TestServer ts;
  Server& s = ts.s();
  Player* me = nullptr;
  void SetUp() override {
    s.tick.now = 5000;
    s.tick.clock_now = 100.0f;
    me = &put_player(s, 2, 0, Vec3{100.5f, 200.5f, 40.0f});
    put_player(s, 5, 1, Vec3{300.0f, 200.0f, 40.0f});
    s.match.players[9].connected = 1;  // connected, not joined
    s.match.players[9].team = -1;
  }
  // Calls the handler directly with the raw bytes, so each handler's own checks on length, state
  // and range are what is tested. The sender is the slot argument, never a byte in the message.
  void send(void (*h)(Game&, int, const uint8_t*, size_t), const std::vector<uint8_t>& m,
            int slot = 2) {
    h(s, slot, m.data(), m.size());
  }
  // Lists the targets in sending order. A single -1 stands for one message to everybody, not for a
  // slot.
  std::vector<int> recipients(uint8_t type) const {
    std::vector<int> out;
    for (const auto& m : ts.of_type(type)) out.push_back(m.to);
    return out;
  }
};

// The limit is 3 per axis and inclusive: the first move is exactly 3 on all three axes, over 5 in
// a straight line, and is taken silently.
TEST_F(HandlersTest, PositionWithinThreeIsTakenBeyondIsCorrected) {
  send(handle_position, msg_floats(0, 103.5f, 197.5f, 43.0f));
  EXPECT_FLOAT_EQ(me->position.x, 103.5f);
  EXPECT_FLOAT_EQ(me->position.z, 43.0f);
  EXPECT_TRUE(ts.sent.empty());

  // The stored z is now 43, so 46.01 is 3.01 away and just too far. The sender alone gets the
  // stored position back, while byte 1 returns as it came.
  auto far = msg_floats(0, 103.5f, 197.5f, 46.01f);
  far[1] = 0xAB;  // echoed as received
  send(handle_position, far);
  EXPECT_FLOAT_EQ(me->position.z, 43.0f);
  ASSERT_EQ(ts.sent.size(), 1u);
  EXPECT_EQ(ts.sent[0].to, 2);
  EXPECT_EQ(ts.sent[0].flags, 2u);
  auto want = msg_floats(0, 103.5f, 197.5f, 43.0f);
  want[1] = 0xAB;
  EXPECT_EQ(ts.sent[0].data, want);
}

// Unusable floats are dropped without any reply, unlike a finite position that is too far away,
// which is answered with a correction.
TEST_F(HandlersTest, BadPositionsAndOrientationsAreIgnored) {
  const Vec3 pos = me->position, fwd = me->forward;
  const Vec3 bad[] = {{kNaN, 200, 40}, {100, kInf, 40}, {100, 200, -kInf}};
  for (const Vec3& v : bad) {
    send(handle_position, msg_floats(0, v.x, v.y, v.z));
    send(handle_orientation, msg_floats(1, v.x, v.y, v.z));
  }
  send(handle_orientation, msg_floats(1, 0.0f, 0.0f, 1.0f));       // straight down
  // In float, 1e-30 squared is 0 and 3e38 squared is infinite, so testing the components alone for
  // zero or finiteness would let both of these through to a useless length.
  send(handle_orientation, msg_floats(1, 1e-30f, 0.0f, 1.0f));     // square underflows
  send(handle_orientation, msg_floats(1, 3e38f, 3e38f, 0.0f));     // square overflows
  // Comparing bytes shows that nothing at all was written, not even a NaN, which would spoil a
  // comparison by value.
  EXPECT_EQ(std::memcmp(&me->position, &pos, sizeof pos), 0);
  EXPECT_EQ(std::memcmp(&me->forward, &fwd, sizeof fwd), 0);
  EXPECT_TRUE(ts.sent.empty());
}

// Both targets lie within 3 blocks of the stored position (1.5 away in x, then 2.0 in y), so the
// map edge alone causes the correction. The position must stay put both times.
TEST_F(HandlersTest, PositionOffTheMapIsCorrected) {
  me->position = Vec3{1.0f, 510.5f, 40.0f};
  send(handle_position, msg_floats(0, -0.5f, 510.5f, 40.0f));
  send(handle_position, msg_floats(0, 1.0f, 512.5f, 40.0f));
  EXPECT_FLOAT_EQ(me->position.x, 1.0f);
  EXPECT_FLOAT_EQ(me->position.y, 510.5f);
  EXPECT_EQ(ts.of_type(0).size(), 2u);
}

TEST_F(HandlersTest, InputSetsKeysAndRelaysWithTheSender) {
  me->clip_ammo = 0;  // fire is dropped with an empty magazine
  // Every bit but 0x40 is set. That one is crouch, which would also move the body.
  const auto m = msg_input(0xFFu & ~0x40u);
  send(handle_input, m);
  EXPECT_EQ(me->input_forward, 1);
  EXPECT_EQ(me->input_back, 1);
  EXPECT_EQ(me->input_left, 1);
  EXPECT_EQ(me->input_right, 1);
  EXPECT_EQ(me->input_jump, 1);
  EXPECT_EQ(me->input_sneak, 1);
  EXPECT_EQ(me->input_fire, 0);
  EXPECT_EQ(recipients(3), std::vector<int>{5});
  auto want = m;
  want[1] = 2;
  // The relay carries the key bits as received, fire included, although the server has dropped
  // fire for its own state. Only byte 1 changes, to the sender's slot.
  EXPECT_EQ(ts.of_type(3).at(0).data, want);
  EXPECT_EQ(ts.of_type(3).at(0).flags, 1u);

  me->clip_ammo = 3;
  send(handle_input, msg_input(0x10));
  EXPECT_EQ(me->input_fire, 1);
  // Each message replaces the whole key state, so forward is released simply by its bit being
  // absent.
  EXPECT_EQ(me->input_forward, 0);
  me->tool = 0;  // the spade swings whatever the magazine holds
  me->clip_ammo = 0;
  send(handle_input, msg_input(0x10));
  EXPECT_EQ(me->input_fire, 1);
}

// Only a change of the crouch state moves the body, by 0.9 in z, where plus is down. Crouching in
// the air leaves z alone but standing up there still subtracts 0.9, so doing both in one jump
// raises the player by 0.9.
TEST_F(HandlersTest, CrouchBitMovesTheBody) {
  struct Case { int crouching, airborne; uint32_t bits; int crouching_after; float dz; } cases[] = {
      {0, 0, 0x40, 1, 0.9f},   // crouch on the ground
      {0, 1, 0x40, 1, 0.0f},   // crouch in the air
      {1, 0, 0x00, 0, -0.9f},  // stand up
      {1, 1, 0x00, 0, -0.9f},  // stand up in the air
      {1, 0, 0x40, 1, 0.0f},   // stay crouched
      {0, 0, 0x00, 0, 0.0f},   // stay up
  };
  for (const auto& c : cases) {
    me->crouching = c.crouching;
    me->airborne = c.airborne;
    // Starts each case from the same height, so the shifts of earlier cases do not add up.
    me->position.z = 40.0f;
    send(handle_input, msg_input(c.bits));
    EXPECT_EQ(me->crouching, c.crouching_after);
    EXPECT_FLOAT_EQ(me->position.z, 40.0f + c.dz) << c.crouching << c.airborne << c.bits;
  }
}

// Each message is otherwise acceptable, for example a move of half a block, so the sender's state
// is the only ground for refusal.
TEST_F(HandlersTest, DeadOrUnjoinedSendersAreIgnored) {
  me->alive = 0;
  send(handle_input, msg_input(1));
  send(handle_position, msg_floats(0, 101.0f, 200.5f, 40.0f));
  send(handle_block_action, msg_block(1, 100, 200, 40));
  send(handle_tool, {6, 0, 0});
  EXPECT_EQ(me->input_forward, 0);
  EXPECT_FLOAT_EQ(me->position.x, 100.5f);
  Player& idle = s.match.players[9];
  // With alive set, a check on life alone would accept this slot; the handlers must look at the
  // team as well. The three grenades likewise rule out an empty stock as the reason.
  idle.alive = 1;  // left over from an earlier occupant
  idle.grenades = 3;
  send(handle_input, msg_input(1), 9);
  send(handle_block_action, msg_block(1, 100, 200, 40), 9);
  // Filling with 5 sets the type byte and also gives a tiny but finite fuse, so the fuse cannot be
  // the reason for refusal.
  send(handle_grenade, std::vector<uint8_t>(32, 5), 9);
  // Asks for team 0, a valid team: changing team must not serve as a way to join.
  send(handle_team_change, {26, 0, 0}, 9);
  EXPECT_EQ(idle.team, -1);
  EXPECT_EQ(s.match.grenade_count, 0);
  EXPECT_TRUE(ts.sent.empty());
}

TEST_F(HandlersTest, GrenadeIsRecordedAndRelayedWithServerValues) {
  me->alive = 0;  // a dead player's cooked grenade still counts
  me->eye = Vec3{100.5f, 200.5f, 39.5f};
  me->velocity = Vec3{0.25f, 0.0f, -0.5f};
  me->forward = Vec3{1.0f, 0.5f, 0.0f};
  // The fuse is capped at 3 s but has no lower limit. With the clock at 100, a fuse of 10 is due
  // at 103, and a fuse of -1 at 99, which is already past.
  struct Case { float fuse, due; } cases[] = {{2.0f, 102.0f}, {10.0f, 103.0f}, {-1.0f, 99.0f}};
  for (const auto& c : cases) {
    ts.sent.clear();
    std::vector<uint8_t> m(32, 0);
    m[0] = 5;
    m[2] = 0x77;
    put_f32(m.data(), 4, c.fuse);
    put_f32(m.data(), 8, 1.0f);  // the client's own start is replaced
    send(handle_grenade, m);
    const Grenade& g = s.match.grenade_list[s.match.grenade_count - 1];
    EXPECT_FLOAT_EQ(g.fuse_end, c.due);
    EXPECT_EQ(g.thrower, 2);
    EXPECT_FLOAT_EQ(g.position.z, 39.5f);
    // The start velocity is the player's velocity plus the view vector: 0.25 + 1.0 in x, 0 + 0.5
    // in y and -0.5 + 0 in z. The start point is the eye.
    EXPECT_FLOAT_EQ(g.velocity.x, 1.25f);
    EXPECT_FLOAT_EQ(g.velocity.y, 0.5f);
    EXPECT_FLOAT_EQ(g.velocity.z, -0.5f);
    std::vector<uint8_t> want(32, 0);
    want[0] = 5;
    want[1] = 2;
    want[2] = 0x77;
    // The relayed fuse is the client's own value, even the 10 s that the server capped for itself.
    // The start position and velocity after it are the server's.
    put_f32(want.data(), 4, c.fuse);
    const float f[6] = {100.5f, 200.5f, 39.5f, 1.25f, 0.5f, -0.5f};
    for (int i = 0; i < 6; i++) put_f32(want.data(), 8 + 4 * i, f[i]);
    ASSERT_EQ(ts.sent.size(), 1u);
    EXPECT_EQ(ts.sent[0].data, want);
    EXPECT_EQ(ts.sent[0].to, 5);
  }
  EXPECT_EQ(s.match.grenade_count, 3);
  EXPECT_EQ(me->grenades, 0);
  std::vector<uint8_t> m(32, 0);
  m[0] = 5;
  // The stock began at 3 and the loop used it up, so a fourth throw must leave the list as it is.
  send(handle_grenade, m);  // out of grenades
  EXPECT_EQ(s.match.grenade_count, 3);
}

TEST_F(HandlersTest, GrenadeRefusedWhenListFullOrFuseNotFinite) {
  // The all-zero message has a fuse of 0, which is finite, so only the full list can refuse it.
  // The refusal must not cost the player a grenade.
  s.match.grenade_count = MAX_GRENADES;
  std::vector<uint8_t> m(32, 0);
  m[0] = 5;
  send(handle_grenade, m);
  EXPECT_EQ(me->grenades, 3);
  s.match.grenade_count = 0;
  for (float fuse : {kNaN, kInf, -kInf}) {
    put_f32(m.data(), 4, fuse);
    send(handle_grenade, m);
  }
  me->forward = Vec3{kInf, 0.0f, 0.0f};  // can never get there, but must not fly
  // The fuse is valid again, so the infinite start velocity is the one thing left to refuse.
  put_f32(m.data(), 4, 1.0f);
  send(handle_grenade, m);
  EXPECT_EQ(s.match.grenade_count, 0);
  EXPECT_TRUE(ts.sent.empty());
}

// The tool byte is stored without a range check, so code that uses the tool as an index has to do
// its own. A reload_done_time of 0 means that no reload is running.
TEST_F(HandlersTest, ToolChangeStoresAnyByteAndCancelsReload) {
  me->reload_done_time = 120.0f;
  send(handle_tool, {6, 0x44, 255});
  EXPECT_EQ(me->tool, 255);
  EXPECT_EQ(me->reload_done_time, 0.0f);
  EXPECT_EQ(ts.of_type(6).at(0).data, (std::vector<uint8_t>{6, 2, 255}));
  EXPECT_EQ(recipients(6), std::vector<int>{5});
}

// One handler serves two message types. Type 7 sets the sender's block colour and goes to the
// other players; type 24 sets the fog for the whole game, needs admin rights and goes to
// everybody, the sender included.
TEST_F(HandlersTest, BlockColourAndAdminFog) {
  send(handle_colour, {7, 0, 0x11, 0x22, 0x33});
  // Byte 2 is the lowest byte of the stored colour, so 0x11, 0x22, 0x33 becomes 0x332211.
  EXPECT_EQ(me->colour, 0x332211u);
  EXPECT_EQ(ts.of_type(7).at(0).data, (std::vector<uint8_t>{7, 2, 0x11, 0x22, 0x33}));
  EXPECT_EQ(recipients(7), std::vector<int>{5});

  send(handle_colour, {24, 0, 1, 2, 3});
  EXPECT_TRUE(ts.of_type(24).empty()) << "fog needs admin rights";
  s.slots[2].admin = 1;
  send(handle_colour, {24, 0, 1, 2, 3});
  EXPECT_EQ(s.cfg.game.fog_colour[0], 1);
  EXPECT_EQ(s.cfg.game.fog_colour[2], 3);
  EXPECT_EQ(ts.of_type(24).at(0).data, (std::vector<uint8_t>{24, 2, 1, 2, 3}));
  EXPECT_EQ(recipients(24), std::vector<int>{-1});
  // The fog message must leave the sender's block colour alone, though both have the same layout.
  EXPECT_EQ(me->colour, 0x332211u);
}

TEST_F(HandlersTest, ReloadStartAnnouncedNearbyForWholeClipWeaponsOnly) {
  // Slot 6 is 19.5 away in x and 9.5 in y. Slot 5 is nearly 200 away and must hear nothing.
  put_player(s, 6, 1, Vec3{120.0f, 210.0f, 40.0f});  // within 32 of the sender
  send(handle_reload, {25, 0, 7, 9});
  EXPECT_FLOAT_EQ(me->reload_done_time, 102.5f);
  EXPECT_EQ(recipients(25), std::vector<int>{6});
  EXPECT_EQ(ts.of_type(25).at(0).data, (std::vector<uint8_t>{25, 2, 7, 9}));
  ts.sent.clear();
  me->weapon = 2;
  send(handle_reload, {25, 0, 7, 9});
  // Weapon 2 takes 0.5 s where weapon 0 takes 2.5 s, and its start is not announced. The new time
  // replaces the one still pending from the first request, since the clock has not moved.
  EXPECT_FLOAT_EQ(me->reload_done_time, 100.5f);
  EXPECT_TRUE(ts.sent.empty());
}

// Valid teams are 0 and 1, valid weapons 0 to 2. The team byte is read as signed, so 0xFF is -1,
// the value that marks a player who has not joined, and must be refused.
TEST_F(HandlersTest, TeamAndWeaponChangesKillOnlyTheLivingAndOnlyInRange) {
  send(handle_team_change, {26, 0, 2});
  send(handle_team_change, {26, 0, 0xFF});  // -1
  send(handle_weapon_change, {27, 0, 3});
  EXPECT_EQ(me->alive, 1);
  EXPECT_EQ(me->team, 0);
  EXPECT_EQ(me->weapon, 0);
  EXPECT_TRUE(ts.sent.empty());

  // A living player who changes team dies by it, and the kill message has 5 in byte 3. From here
  // on the sender is dead, which the next two requests rely on.
  send(handle_team_change, {26, 0, 1});
  EXPECT_EQ(me->alive, 0);
  EXPECT_EQ(me->team, 1);
  ASSERT_EQ(ts.of_type(13).size(), 1u);
  EXPECT_EQ(ts.of_type(13).at(0).data[3], 5);
  EXPECT_EQ(ts.of_type(13).at(0).data[2], 0);
  send(handle_team_change, {26, 0, 0});
  send(handle_weapon_change, {27, 0, 2});
  EXPECT_EQ(me->team, 0);
  EXPECT_EQ(me->weapon, 2);
  EXPECT_EQ(ts.of_type(13).size(), 1u) << "a dead player changes without a kill";
}

// One byte too many drops the whole message, while missing bytes at the end count as zero. The
// relay is then sent at full length, so two bytes in give three bytes out.
TEST_F(HandlersTest, LongMessagesAreDroppedShortOnesZeroFilled) {
  auto m = msg_floats(0, 101.0f, 200.5f, 40.0f);
  m.push_back(0);
  send(handle_position, m);
  EXPECT_FLOAT_EQ(me->position.x, 100.5f);
  send(handle_tool, {6, 0});  // the missing tool byte reads as 0
  EXPECT_EQ(me->tool, 0);
  EXPECT_EQ(ts.of_type(6).at(0).data, (std::vector<uint8_t>{6, 2, 0}));
}

// Same slots and clock as the base fixture. In these messages action 0 builds, 1 digs by hand and
// 2 is a gun's hit; the clock never moves, so all actions of one test count as rapid.
struct BlockActionTest : HandlersTest {};

TEST_F(BlockActionTest, BuildAndDigAreRelayedToEverybody) {
  me->tool = 0;
  // One below the limit, so the first dig shows the gain and the second shows the cap at 50.
  me->blocks = 49;
  auto dig = msg_block(1, 101, 201, 41);
  dig[3] = 0x5A;
  send(handle_block_action, dig);
  EXPECT_EQ(me->blocks, 50);
  // Column x = 101 is in team 0's half, so a dig there also stamps the sender with the wall time.
  EXPECT_EQ(me->own_half_dig_time, 5000);
  ASSERT_EQ(ts.sent.size(), 1u);
  EXPECT_EQ(ts.sent[0].to, -1);
  EXPECT_EQ(ts.sent[0].flags, 1u);
  auto want = dig;
  // The sender's slot replaces byte 1, while byte 3 (0x5A here) goes through untouched. The digger
  // gets the message too, since it goes to -1.
  want[1] = 2;
  EXPECT_EQ(ts.sent[0].data, want);

  send(handle_block_action, msg_block(1, 101, 201, 41));
  EXPECT_EQ(me->blocks, 50) << "the stock holds at most 50";
  send(handle_block_action, msg_block(0, 101, 201, 41));
  EXPECT_EQ(me->blocks, 49);
  me->blocks = 0;
  send(handle_block_action, msg_block(0, 101, 201, 41));
  send(handle_block_action, msg_block(9, 101, 201, 41));
  EXPECT_EQ(me->blocks, 0);
  // Counts two digs, two builds and the unknown action 9. Refusing to change the stock does not
  // stop the relay.
  EXPECT_EQ(ts.of_type(11).size(), 5u) << "empty stock and unknown actions still go out";
}

// Block actions accept z from 0 to 62, so -1 is refused here although a grenade's blast may be
// announced at -1.
TEST_F(BlockActionTest, CoordinatesOutsideTheMapAreDropped) {
  me->position = Vec3{0.5f, 0.5f, 60.0f};
  const int32_t bad[][3] = {{-1, 0, 60}, {512, 0, 60}, {0, -1, 60}, {0, 512, 60},
                            {0, 0, 63}, {0, 0, -1}, {INT32_MIN, 0, 60}};
  for (const auto& c : bad) send(handle_block_action, msg_block(1, c[0], c[1], c[2]));
  EXPECT_TRUE(ts.sent.empty());
  EXPECT_EQ(s.slots[2].flood_count, 0) << "range comes before the flood rule";
  // The extreme valid corner still passes, which shows that the seven refusals came from the
  // coordinates and not from the sender's state.
  send(handle_block_action, msg_block(1, 0, 0, 62));
  EXPECT_EQ(ts.sent.size(), 1u);
}

// Distance is measured to the voxel's centre on each axis by itself, with 4.0 still allowed. Voxel
// 104 has its centre at 104.5: that is 4.0 from x = 100.5 and 4.5 from x = 100.0.
TEST_F(BlockActionTest, SpadeReachIsFourPerAxis) {
  me->tool = 0;
  me->position = Vec3{100.5f, 200.5f, 40.5f};
  send(handle_block_action, msg_block(1, 104, 196, 44));  // centre 4.0 away on each axis
  EXPECT_EQ(ts.of_type(11).size(), 1u);
  send(handle_block_action, msg_block(1, 96, 200, 40));   // 4.0 the other way
  EXPECT_EQ(ts.of_type(11).size(), 2u);
  me->position = Vec3{100.0f, 200.5f, 40.5f};
  send(handle_block_action, msg_block(1, 104, 200, 40));  // 4.5 away in x
  EXPECT_EQ(ts.of_type(11).size(), 2u);
  me->tool = 1;  // no reach rule for other tools
  send(handle_block_action, msg_block(1, 150, 200, 40));
  EXPECT_EQ(ts.of_type(11).size(), 3u);
}

// Twenty hits at one instant are well past the limit for hand actions, yet none is counted. An
// empty magazine drops the message altogether.
TEST_F(BlockActionTest, GunNeedsAmmunitionAndIsNotCounted) {
  for (int i = 0; i < 20; i++) send(handle_block_action, msg_block(2, 150, 200, 40));
  EXPECT_EQ(s.slots[2].flood_count, 0);
  EXPECT_EQ(ts.of_type(11).size(), 20u);
  me->clip_ammo = 0;
  send(handle_block_action, msg_block(2, 150, 200, 40));
  EXPECT_EQ(ts.of_type(11).size(), 20u);
}

// The count is raised and checked before any other effect, so eleven actions pass and the twelfth
// neither builds nor is relayed.
TEST_F(BlockActionTest, TwelfthRapidHandActionKicks) {
  me->tool = 0;
  for (int i = 0; i < 11; i++) send(handle_block_action, msg_block(0, 101, 201, 41));
  EXPECT_EQ(ts.of_type(11).size(), 11u);
  EXPECT_EQ(s.slots[2].flood_count, 11);
  const int blocks = me->blocks;
  send(handle_block_action, msg_block(0, 101, 201, 41));
  EXPECT_EQ(ts.of_type(11).size(), 11u) << "the kicking action does nothing else";
  // Goes through the match array to look at the slot as it stands after the kick.
  EXPECT_EQ(s.match.players[2].blocks, blocks);
  EXPECT_EQ(s.match.players[2].connected, 0) << "kicked";
}

// Only removals, by hand (1) or by gun (2), leave a stamp. Building and unknown actions do not,
// even in the player's own half.
TEST_F(BlockActionTest, OwnHalfStampByTeam) {
  Player& p = s.match.players[5];  // team 1
  // Any tool but the spade avoids the reach rule; the player stands at x = 300, while 256 and 511
  // are far beyond 4 blocks.
  p.tool = 1;
  struct Case { int x, action; bool stamps; } cases[] = {
      {256, 1, true}, {255, 1, false}, {511, 2, true}, {300, 0, false}, {300, 7, false}};
  for (const auto& c : cases) {
    p.own_half_dig_time = 0;
    // The clock stands still, so the flood count is cleared to keep the cases independent of each
    // other.
    s.slots[5].flood_count = 0;
    send(handle_block_action, msg_block(c.action, c.x, 200, 40), 5);
    EXPECT_EQ(p.own_half_dig_time == 5000, c.stamps) << c.x << " " << c.action;
  }
  me->tool = 1;
  send(handle_block_action, msg_block(2, 255, 200, 40));
  EXPECT_EQ(me->own_half_dig_time, 5000);
}

struct JoinTest : HandlersTest {
  // Writes type 8 in byte 0, the weapon in byte 2, the team in byte 11 and the name from byte 12
  // on, with its closing zero. A team of -1 is written as 0xFF.
  std::vector<uint8_t> join(int team, int weapon, const char* name) {
    std::vector<uint8_t> m(12, 0);
    m[0] = 8;
    m[2] = static_cast<uint8_t>(weapon);
    m[11] = static_cast<uint8_t>(team);
    for (const char* c = name; *c; c++) m.push_back(static_cast<uint8_t>(*c));
    m.push_back(0);
    return m;
  }
};

TEST_F(JoinTest, BadTeamOrWeaponOrAJoinedSenderIsIgnored) {
  send(handle_join, join(2, 0, "x"), 9);
  send(handle_join, join(-1, 0, "x"), 9);
  send(handle_join, join(0, 3, "x"), 9);
  EXPECT_EQ(s.match.players[9].team, -1);
  // This request is valid in itself, but slot 2 has already joined and must keep its team and
  // weapon.
  send(handle_join, join(1, 1, "again"));
  EXPECT_EQ(me->team, 0);
  EXPECT_EQ(me->weapon, 0);
  EXPECT_TRUE(ts.sent.empty());
}

TEST_F(JoinTest, JoinInitialisesSpawnsAndAnnounces) {
  s.match.game_mode = 2;  // neither mode: the map centre
  send(handle_join, join(1, 2, "Zedaz"), 9);
  const Player& p = s.match.players[9];
  EXPECT_EQ(p.team, 1);
  EXPECT_EQ(p.weapon, 2);
  // The exact name "Zedaz" gets the slot number appended, so several players who join with it can
  // be told apart.
  EXPECT_STREQ(s.slots[9].name, "Zedaz9");
  ASSERT_EQ(ts.of_type(10).size(), 1u);
  const auto cp = ts.of_type(10).at(0);
  EXPECT_EQ(cp.to, -1);
  EXPECT_EQ(cp.data[1], 9);
  EXPECT_FLOAT_EQ(get_f32(cp.data.data(), 4), 256.5f);
  EXPECT_FLOAT_EQ(get_f32(cp.data.data(), 8), 256.5f);
}

TEST_F(JoinTest, OtherNamesStayAndAreCut) {
  s.match.game_mode = 2;
  // The name only begins with "Zedaz", so it is kept as it is and not turned into "Zedaz29".
  send(handle_join, join(0, 0, "Zedaz2"), 9);
  EXPECT_STREQ(s.slots[9].name, "Zedaz2");
  // Undoes the previous join; a slot that has a team would have its next join ignored.
  s.match.players[9].team = -1;
  // Seventeen letters plus 12 leading bytes and the zero make 30, above the maximum of 28. The
  // join is refused outright, not shortened.
  send(handle_join, join(0, 0, "abcdefghijklmnopq"), 9);  // 30 bytes: too long
  EXPECT_EQ(s.match.players[9].team, -1);
  auto full = join(0, 0, "abcdefghijklmnop");
  full.pop_back();  // 28 bytes, no terminating zero
  send(handle_join, full, 9);
  // Sixteen letters fill the message to 28 bytes without a closing zero. The server keeps 15 of
  // them, so the stored name still ends in a zero.
  EXPECT_STREQ(s.slots[9].name, "abcdefghijklmno");
}

// The three areas span x from 10, 110 and 210, each 64 wide, and are held by 0, 2 and 1. Holder 2
// is neither team, so team 1 may spawn only in the third area and team 0 only in the first.
TEST_F(JoinTest, TerritoryJoinSpawnsInATerritoryOfTheTeam) {
  map_fill_flat(*s.map, 40, 0x7F406080u);
  s.match.game_mode = MODE_TC;
  s.match.objective_count = 3;
  const int holders[3] = {0, 2, 1};
  for (int i = 0; i < 3; i++) {
    Objective& o = s.match.objectives[i];
    o.holder = holders[i];
    o.area_min_x = 100 * i + 10;
    o.area_max_x = 100 * i + 74;
    o.area_min_y = 300;
    o.area_max_y = 364;
  }
  send(handle_join, join(1, 0, "t"), 9);
  const auto cp = ts.of_type(10).at(0);
  const float x = get_f32(cp.data.data(), 4), y = get_f32(cp.data.data(), 8);
  EXPECT_GE(x, 210.0f);
  EXPECT_LT(x, 274.0f);
  EXPECT_GE(y, 300.0f);
  EXPECT_LT(y, 364.0f);
  EXPECT_EQ(cp.data[3], 1);
  // A single spawn could land in the right area by luck, so the join is repeated. Messages pile up
  // over the loop, which is why each pass reads the last one.
  for (int i = 0; i < 8; i++) {  // team 0 holds only the first
    s.match.players[9].team = -1;
    send(handle_join, join(0, 0, "t"), 9);
    const float x0 = get_f32(ts.of_type(10).back().data.data(), 4);
    EXPECT_GE(x0, 10.0f);
    EXPECT_LT(x0, 74.0f);
  }
}

TEST_F(JoinTest, AdminListGrantsRights) {
  TempDir dir;
  // The wanted address is on the second line and has a tab and a remark after it, so the lookup
  // must go past the first entry and ignore what follows the address.
  dir.write("adminlist.txt", "10.0.0.1\n127.0.0.1\t# the operator\n");
  s.match.game_mode = 2;
  s.slots[9].address = inet_addr("127.0.0.1");
  put_player(s, 11, 0, Vec3{1, 1, 1});
  // Turns the slot that put_player has just filled back into one that is connected but not joined,
  // so that its join is accepted.
  s.match.players[11].team = -1;
  s.slots[11].address = inet_addr("127.0.0.2");
  send(handle_join, join(0, 0, "op"), 9);
  send(handle_join, join(0, 0, "guest"), 11);
  EXPECT_EQ(s.slots[9].admin, 1);
  EXPECT_EQ(s.slots[11].admin, 0);
  // Exactly one notice goes out, to the new admin alone; the guest's join adds none.
  EXPECT_EQ(ts.of_type(29).size(), 1u);
  EXPECT_EQ(ts.of_type(29).at(0).to, 9);
}

}  // namespace
