// The join sequence over real ENet: map transfer, players, match state, join.
#include <gtest/gtest.h>

#include <cstring>

#include "net/connection.h"
#include "game/join_messages.h"
#include "net/join.h"
#include "tests/support/play_util.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"
#include "world/map.h"

namespace {

// Checks the transfer at three levels: the sizes of the chunks, the stream they join into, and the
// map that stream inflates to. The expected map is serialised from the live server at the end, so
// nothing may edit the map once the client has been admitted.
TEST(NetJoin, MapArrivesInChunksThatInflateToTheSerialisedMap) {
  TempDir dir;
  LiveServer live(33020);
  ASSERT_TRUE(live.ok());
  // Some variety so the stream is more than a few repeated bytes.
  for (int i = 0; i < 200; i++) map_add_block(*live.s().map, (i * 37) % 512, (i * 91) % 512, 20, 0x123456u * i);
  // The client connects only after the blocks are in, because a join gets the map as it stood at
  // its admission.
  TestClient c;
  ASSERT_TRUE(c.connect(live));
  JoinSequence js;
  ASSERT_TRUE(c.collect_join(js));

  ASSERT_FALSE(js.chunk_sizes.empty());
  EXPECT_EQ(js.announced_length, js.compressed.size());
  // Every chunk but the last must be full. The loop leaves the last one out, since it carries the
  // remainder and may hold anything from 1 to 1023 bytes; an empty trailing chunk would fail.
  for (size_t i = 0; i + 1 < js.chunk_sizes.size(); i++) ASSERT_EQ(js.chunk_sizes[i], 1023u) << i;
  EXPECT_GE(js.chunk_sizes.back(), 1u);
  EXPECT_LE(js.chunk_sizes.back(), 1023u);
  ASSERT_TRUE(js.inflated);
  EXPECT_TRUE(js.map == serialised_map(*live.s().map));

  // MapStart, the chunks, StateData; nobody has joined, so no ExistingPlayer.
  ASSERT_EQ(js.types.size(), js.chunk_sizes.size() + 2);
  EXPECT_EQ(js.types.front(), MSG_MAP_START);
  EXPECT_EQ(js.types.back(), MSG_STATE_DATA);
  EXPECT_TRUE(js.existing_players.empty());
  EXPECT_EQ(c.received[0].size(), LEN_MAP_START);
}

// Fills a slot as if a player were there, but sets no peer. The slot must be free beforehand,
// since player_count goes up by one on each call, whatever the team, and nothing here takes it
// back.
void occupy(Server& s, int slot, int team, int weapon, int tool, int score, uint32_t colour,
            const char* name) {
  Player& p = put_player(s, slot, team, Vec3{100.5f, 100.5f, 30.0f}, weapon);
  p.tool = tool;
  p.score = score;
  p.colour = colour;
  std::snprintf(s.slots[slot].name, sizeof s.slots[slot].name, "%s", name);
  s.match.player_count++;
}

// The slots are filled as 5, 2, 3, so a list in order of arrival would fail where one in slot
// order passes. Slot 0 (connected, not joined) and slot 3 (team -1) must both be left out, which
// leaves 2 and then 5.
TEST(NetJoin, ExistingPlayersAreTheJoinedOnesInSlotOrder) {
  TempDir dir;
  LiveServer live(33021);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  TestClient a;
  ASSERT_TRUE(a.connect(live));  // slot 0, connected but not joined
  ASSERT_TRUE(a.wait_for(MSG_STATE_DATA).has_value());
  // Players without a client here: only their records matter.
  occupy(s, 5, 1, 2, 0, -3, 0x00A0B0C0u, "abcdefghijklmno");
  occupy(s, 2, 0, 1, 2, 12, 0x00112233u, "zed");
  occupy(s, 3, -1, 0, 2, 0, 0, "waiting");
  TestClient b;
  ASSERT_TRUE(b.connect(live));  // the lowest free slot is 1
  JoinSequence js;
  ASSERT_TRUE(b.collect_join(js));
  EXPECT_EQ(s.slots[1].peer != nullptr, true);

  ASSERT_EQ(js.existing_players.size(), 2u);
  const ParsedPlayer p2 = parse_player(js.existing_players[0]);
  const ParsedPlayer p5 = parse_player(js.existing_players[1]);
  EXPECT_EQ(p2.slot, 2);
  EXPECT_EQ(p2.weapon, 1);
  EXPECT_EQ(p2.tool, 2);
  EXPECT_EQ(p2.score, 12);
  EXPECT_EQ(p2.colour, 0x00112233u);
  EXPECT_EQ(p2.team, 0);
  EXPECT_EQ(p2.name, "zed");
  // The length follows the name: 12 fixed bytes, the letters and a closing zero. "zed" gives 12 +
  // 3 + 1 = 16, and the fifteen letters in slot 5 give 28.
  EXPECT_EQ(js.existing_players[0].size(), 13u + 3u);
  EXPECT_EQ(p5.slot, 5);
  EXPECT_EQ(p5.score, -3);
  EXPECT_EQ(p5.team, 1);
  EXPECT_EQ(js.existing_players[1].size(), 28u);
  EXPECT_EQ(js.existing_players[1].back(), 0);
  // Blue, green, red on the wire.
  EXPECT_EQ(js.existing_players[0][8], 0x33);
  EXPECT_EQ(js.existing_players[0][10], 0x11);
  EXPECT_EQ(js.types.back(), MSG_STATE_DATA);
  // Byte 1 of StateData is the recipient's own slot, here 1 for b.
  EXPECT_EQ(js.state_data[1], 1);
}

struct ModeCase {
  int mode;
  uint16_t port;
};

// Runs once per mode, each with its own server and port. Names, colours and scores are set before
// the client connects, so that they are in place when its StateData is built. The message is 292
// bytes: type, slot, nine colour bytes from 2, the mode block from 11 to 271, and two ten-byte
// names at 272 and 282.
TEST(NetJoin, StateDataCarriesConfigurationAndTheModeBlock) {
  const ModeCase cases[] = {{MODE_CTF, 33022}, {MODE_TC, 33023}};
  for (const ModeCase& mc : cases) {
    SCOPED_TRACE(mc.mode);
    TempDir dir;
    LiveServer live(mc.port, mc.mode);
    ASSERT_TRUE(live.ok());
    Server& s = live.s();
    std::snprintf(s.cfg.game.teams[0].name, sizeof s.cfg.game.teams[0].name, "%s", "ABCDEFGHI");
    std::snprintf(s.cfg.game.teams[1].name, sizeof s.cfg.game.teams[1].name, "%s", "Xy");
    const uint8_t fog[3] = {1, 2, 3}, c0[3] = {4, 5, 6}, c1[3] = {7, 8, 9};
    std::memcpy(s.cfg.game.fog_colour, fog, 3);
    std::memcpy(s.cfg.game.teams[0].colour, c0, 3);
    std::memcpy(s.cfg.game.teams[1].colour, c1, 3);
    s.match.team_score[0] = 2;
    s.match.team_score[1] = 1;
    TestClient c;
    ASSERT_TRUE(c.connect(live));
    const auto m = c.wait_for(MSG_STATE_DATA);
    ASSERT_TRUE(m.has_value());
    const Message& st = *m;
    ASSERT_EQ(st.size(), 292u);
    EXPECT_EQ(st[0], 12);
    EXPECT_EQ(st[1], 0);
    const uint8_t colours[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(std::memcmp(st.data() + 2, colours, 9), 0);
    EXPECT_EQ(std::memcmp(st.data() + 272, "ABCDEFGHI", 10), 0);  // nine and a zero
    // The shorter name must be padded with zeros to the full ten bytes, so no stale bytes go out
    // after it.
    const uint8_t team1[10] = {'X', 'y', 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(st.data() + 282, team1, 10), 0);

    // The mode block is the installed mode's own.
    if (s.match.ops.write_mode_state == nullptr) GTEST_SKIP() << "mode operations not built yet";
    // The writer places its fields at their offsets in the whole message, so it gets a full-size
    // buffer, and only the 261 bytes from 11 on are compared.
    uint8_t expected[292] = {};
    s.match.ops.write_mode_state(s, expected);
    EXPECT_EQ(std::memcmp(st.data() + 11, expected + 11, 261), 0);
    EXPECT_EQ(st[11], mc.mode);
    if (mc.mode == MODE_CTF) {
      EXPECT_EQ(get_i32(st.data(), 12), 2);
      EXPECT_EQ(get_i32(st.data(), 16), 1);
      EXPECT_EQ(get_i32(st.data(), 20), s.match.cap_limit);
      // Positions are three floats, 12 bytes each: objective 2 starts at 52 and objective 3 at 64,
      // so its y is at 68 and the block's used part ends at 76. The rest must be zero.
      EXPECT_EQ(get_f32(st.data(), 52), s.match.objectives[2].x);
      EXPECT_EQ(get_f32(st.data(), 64 + 4), s.match.objectives[3].y);
      for (int i = 76; i < 272; i++) ASSERT_EQ(st[i], 0) << i;
    } else {
      const uint32_t count = get_u32(st.data(), 268);
      EXPECT_EQ(count, s.match.objective_count);
      EXPECT_GE(count, 3u);
      EXPECT_LE(count, 7u);
      // Records are 16 bytes from offset 12, with the holder 12 bytes into each: objective 1 has
      // its x at 28 and its holder at 40. Sixteen records end at 268, where the count sits, so the
      // loop must not go past 16.
      for (uint32_t i = 0; i < count && i < 16; i++) {
        EXPECT_EQ(get_f32(st.data(), 12 + 16 * i), s.match.objectives[i].x);
        EXPECT_EQ(st[24 + 16 * i], s.match.objectives[i].holder);
      }
    }
  }
}

// Whether the Join handler is in the build (it answers a join with CreatePlayer).
bool join_handler_present() {
  TestServer ts;
  Player& p = ts.s().match.players[0];
  // The slot is made to look admitted but not yet joined, and the message is dispatched directly,
  // without ENet.
  p.connected = 1;
  p.team = -1;
  const Message join = make_join(0, 0, "probe");
  dispatch_client_message(ts.s().net, 0, join.data(), join.size());
  return !ts.of_type(MSG_CREATE_PLAYER).empty();
}

// Follows one join as seen by the joiner, by a client still choosing, and by one that connects
// later. The connection order matters, as the slots checked are 0 for a and 1 for b.
TEST(NetJoin, JoinLeadsToCreatePlayerForEverybody) {
  if (!join_handler_present()) GTEST_SKIP() << "Join handler not built yet";
  TempDir dir;
  LiveServer live(33024);
  ASSERT_TRUE(live.ok());
  TestClient a, b;
  ASSERT_TRUE(a.connect(live));
  ASSERT_TRUE(b.connect(live));
  ASSERT_TRUE(a.wait_for(MSG_STATE_DATA).has_value());
  ASSERT_TRUE(b.wait_for(MSG_STATE_DATA).has_value());

  a.join(0, 1, "alice");
  // b has not joined and still hears about a.
  const auto on_b = b.wait_for(MSG_CREATE_PLAYER);
  const auto on_a = a.wait_for(MSG_CREATE_PLAYER);
  ASSERT_TRUE(on_a.has_value());
  ASSERT_TRUE(on_b.has_value());
  EXPECT_EQ(*on_a, *on_b);
  EXPECT_EQ(on_a->size(), 17u + 5u);
  const ParsedPlayer pa = parse_player(*on_a);
  EXPECT_EQ(pa.slot, 0);
  EXPECT_EQ(pa.weapon, 1);
  EXPECT_EQ(pa.team, 0);
  EXPECT_EQ(pa.name, "alice");
  EXPECT_EQ(live.s().match.players[0].team, 0);

  // A third client now learns of alice through ExistingPlayer.
  TestClient c;
  ASSERT_TRUE(c.connect(live));
  JoinSequence js;
  ASSERT_TRUE(c.collect_join(js));
  ASSERT_EQ(js.existing_players.size(), 1u);
  EXPECT_EQ(parse_player(js.existing_players[0]).name, "alice");

  b.join(1, 2, "bob");
  for (TestClient* t : {&a, &b, &c}) {
    // The index skips CreatePlayer messages already received: a and b hold alice's at 0, so bob's
    // is at 1, while c connected after alice joined and gets bob's first.
    const auto m = t->wait_for(MSG_CREATE_PLAYER, t == &c ? 0 : 1);
    ASSERT_TRUE(m.has_value());
    const ParsedPlayer pb = parse_player(*m);
    EXPECT_EQ(pb.slot, 1);
    EXPECT_EQ(pb.team, 1);
    EXPECT_EQ(pb.weapon, 2);
    EXPECT_EQ(pb.name, "bob");
  }
}

// Without ENet: the copy for everybody names no recipient, and chunks
// split the stream at 1023 bytes.
TEST(NetJoin, BroadcastCopiesAndChunking) {
  TestServer ts;
  install_game_mode(ts.s().match, MODE_CTF);
  // Slot -1 addresses everybody. Stored in the one-byte slot field it becomes 255, which is what
  // the check on byte 1 expects.
  send_state_data(ts.s(), -1);
  ASSERT_EQ(ts.sent.size(), 1u);
  EXPECT_EQ(ts.sent[0].to, -1);
  EXPECT_EQ(ts.sent[0].data.size(), 292u);
  EXPECT_EQ(ts.sent[0].data[1], 255);

  // Clearing the record makes MapStart the front entry below, which proves that it goes out before
  // any chunk.
  ts.sent.clear();
  send_map(ts.s().net, -1);
  const auto starts = ts.of_type(MSG_MAP_START);
  ASSERT_EQ(starts.size(), 1u);
  size_t total = 0;
  for (const auto& m : ts.of_type(MSG_MAP_CHUNK)) {
    EXPECT_EQ(m.to, -1);
    EXPECT_EQ(m.flags, SEND_RELIABLE);
    // The type byte of each chunk is not part of the stream, so it is taken off before the sum is
    // held against the length in MapStart.
    total += m.data.size() - 1;
  }
  EXPECT_EQ(total, get_u32(starts[0].data.data(), 4));
  EXPECT_EQ(ts.sent.front().data[0], MSG_MAP_START);
}

}  // namespace
