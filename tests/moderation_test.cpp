/*
 * Covers how players are kicked, banned, voted out and made admin, first on a server whose
 * messages are merely recorded and then over real ENet connections. remove_player is the common
 * way out: its reason decides which notice is sent, whether the address is remembered or written
 * to banlist.txt, and what the console prints. The list files live in a temporary directory, so
 * each test starts without them.
 */
#include <gtest/gtest.h>

#include "net/address_list.h"
#include "tests/chat_fixture.h"

using ModerationTest = TempDirFixture;

namespace {
// Held in memory as the bytes 1, 2, 3, 4 on a little-endian machine, which is what this constant
// assumes.
constexpr uint32_t ADDR_1234 = 0x04030201u;  // 1.2.3.4 in network order
}

TEST_F(ModerationTest, KickAndBanNoticesDependOnJoinedAndEndWithPlayerLeft) {
  struct Case {
    int how, team;
    // Message type, slot and text number. The text depends on whether the player had joined a
    // team: a kick gives 40 for a joined player and 56 for one still at team -1.
    std::vector<uint8_t> notice;  // empty: none
    bool player_left;
  } cases[] = {
      {REMOVE_KICK, 0, {29, 5, 40}, true},  {REMOVE_KICK, -1, {29, 5, 56}, false},
      {REMOVE_BAN, 1, {29, 5, 51}, true},   {REMOVE_BAN, -1, {29, 5, 54}, false},
      {REMOVE_LEFT, 0, {}, true},           {REMOVE_LEFT, -1, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "how " << c.how << " team " << c.team);
    ts.sent.clear();
    // The cases share one server, so whatever a removal sets has to be cleared before the next
    // one.
    s().net.admission.last_kicked_address = 0;
    s().player_count_changed = 0;
    connect(5, c.team, "eve", ADDR_1234);
    remove_player(s(), 5, c.how);
    EXPECT_FALSE(player(5).connected);
    EXPECT_EQ(s().match.player_count, 0);
    EXPECT_EQ(s().player_count_changed, 1);
    // Only a kick is remembered here; a ban or an ordinary leave does not touch the field.
    EXPECT_EQ(s().net.admission.last_kicked_address, c.how == REMOVE_KICK ? ADDR_1234 : 0u);
    const auto notices = ts.of_type(MSG_PLAYER_NOTICE);
    if (c.notice.empty()) {
      EXPECT_TRUE(notices.empty());
    } else {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0].to, -1);
      EXPECT_EQ(notices[0].flags, SEND_RELIABLE);
      EXPECT_EQ(notices[0].data, c.notice);
    }
    const auto left = ts.of_type(MSG_PLAYER_LEFT);
    // An assertion rather than an expectation, because the line below reads the first element.
    ASSERT_EQ(left.size(), c.player_left ? 1u : 0u);
    if (c.player_left) {
      EXPECT_EQ(left[0].data, (std::vector<uint8_t>{17, 5}));
    }
  }
}

TEST_F(ModerationTest, RemovingAFreeSlotOrOutOfRangeDoesNothing) {
  connect(0, 0, "ann");
  // Slots 1 and 31 are free and the others lie outside the table. A ban is the telling reason to
  // use, as it would leave a file behind if it got through.
  for (int id : {1, 31, 32, -1, 1000}) remove_player(s(), id, REMOVE_BAN);
  EXPECT_TRUE(ts.sent.empty());
  EXPECT_EQ(s().match.player_count, 1);
  EXPECT_EQ(read_file("banlist.txt"), "<missing>");
}

TEST_F(ModerationTest, BanAppendsEntriesExactlyWithoutLineBreaksInTheName) {
  // The line break has to go, or the rest of the name would start a line of its own in a file that
  // is read line by line.
  connect(3, 0, "ev\r\nil", ADDR_1234);
  connect(4, -1, "zed", 0x0A00A8C0u);  // 192.168.0.10
  remove_player(s(), 3, REMOVE_BAN);
  remove_player(s(), 4, REMOVE_BAN);
  EXPECT_EQ(read_file("banlist.txt"), "1.2.3.4\t# evil\n192.168.0.10\t# zed\n");
  EXPECT_TRUE(list_contains_address("banlist.txt", ADDR_1234));
  EXPECT_TRUE(list_contains_address("banlist.txt", 0x0A00A8C0u));
  EXPECT_FALSE(list_contains_address("banlist.txt", 0x0100007Fu));
}

TEST_F(ModerationTest, AdminCommandAppendsTheListAndNotifiesOnlyTheNewAdmin) {
  connect(0, 0, "boss");
  connect(2, 1, "pal", ADDR_1234);
  say(2, "/admin 0");  // not an admin yet: ignored
  EXPECT_EQ(read_file("adminlist.txt"), "<missing>");
  s().slots[0].admin = 1;
  ts.sent.clear();
  say(0, "/admin 2");
  EXPECT_EQ(s().slots[2].admin, 1);
  EXPECT_EQ(read_file("adminlist.txt"), "1.2.3.4\t# pal\n");
  // Exactly one message, addressed to slot 2 instead of -1, so the other players do not learn of
  // the grant.
  ASSERT_EQ(ts.sent.size(), 1u);
  EXPECT_EQ(ts.sent[0].to, 2);
  EXPECT_EQ(ts.sent[0].data, (std::vector<uint8_t>{29, 2, 27}));
}

TEST_F(ModerationTest, GrantStillHappensWhenTheListCannotBeWritten) {
  ASSERT_EQ(mkdir("adminlist.txt", 0755), 0);  // a directory cannot be appended to
  connect(0, 0, "boss");
  connect(1, 0, "pal");
  s().slots[0].admin = 1;
  say(0, "/admin 1");
  EXPECT_EQ(s().slots[1].admin, 1);
  // Being an admin does not protect against another admin's ban.
  say(0, "/ban 1");
  EXPECT_FALSE(player(1).connected);
}

TEST(AddressList, SkipsCommentsAndEmptyLinesAndReadsLongLinesInPieces) {
  // Must be a writable array, as mkstemp puts the real name in place of the X characters.
  char path[] = "/tmp/zdr_list_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = "\n   \n#1.2.3.4\n# 1.2.3.5\n" + std::string(63, 'x') +
                           "1.2.3.6 rest\n\t1.2.3.7\tcomment\n1.2.3.80\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  struct {
    uint32_t address;
    bool listed;
  } cases[] = {{0x04030201u, false}, {0x05030201u, false}, {0x06030201u, true},
               {0x07030201u, true},  {0x08030201u, false}, {0x50030201u, true}};
  for (const auto& c : cases) EXPECT_EQ(list_contains_address(path, c.address), c.listed);
  unlink(path);
  // A list file that does not exist lists nobody.
  EXPECT_FALSE(list_contains_address(path, 0x07030201u));
}

// ---- Over real ENet, against the in-process live server. ----

#include "tests/support/test_client.h"

namespace {

// Runs real clients against a server in the same process, so a test can read and change server
// state directly between pumps. Each test listens on its own port.
struct LiveModeration : ::testing::Test {
  TempDir dir;
  // Connects a client, takes the join sequence and joins; returns its slot
  // (the one its connection was admitted into).
  static int join(LiveServer& live, TestClient& c, const char* name, int team = 0) {
    // Remembers who was connected, as the client is not told here which slot it got. The slot that
    // is taken now and was free before is the new one, which works only while one client connects
    // at a time.
    bool before[MAX_PLAYERS];
    for (int i = 0; i < MAX_PLAYERS; i++) before[i] = live.s().match.players[i].connected;
    JoinSequence js;
    if (!c.connect(live) || !c.collect_join(js)) return -1;
    int slot = -1;
    for (int i = 0; i < MAX_PLAYERS && slot < 0; i++)
      if (!before[i] && live.s().match.players[i].connected) slot = i;
    c.join(team, 0, name);
    // A failed connection, join sequence or acknowledgement gives -1, so callers check the slot
    // before they index with it.
    if (!c.wait_acknowledged()) return -1;
    return slot;
  }
  static bool has(const TestClient& c, const std::vector<uint8_t>& m) {
    for (const Message& r : c.received)
      if (r == m) return true;
    return false;
  }
  // The tests work this out before the removal, while the player's team still tells whether it had
  // joined.
  static uint8_t kick_text(const Player& p) { return p.team >= 0 ? 40 : 56; }
};

}  // namespace

TEST_F(LiveModeration, KickedAddressCannotReconnectForTenMinutesNorUntilAnotherKick) {
  LiveServer live(33320);
  ASSERT_TRUE(live.ok());
  TestClient a, b;
  const int sa = join(live, a, "alice");
  const int sb = join(live, b, "bob");
  ASSERT_GE(sa, 0);
  ASSERT_GE(sb, 0);
  const uint8_t text = kick_text(live.s().match.players[sa]);
  remove_player(live.s(), sa, REMOVE_KICK);
  EXPECT_FALSE(live.s().match.players[sa].connected);
  const std::vector<uint8_t> notice{29, static_cast<uint8_t>(sa), text};
  // The notice goes to everyone, so its arrival at the other client proves that the kick was
  // broadcast.
  ASSERT_TRUE(live.pump_until([&] { return has(b, notice); }));
  EXPECT_EQ(live.s().net.admission.last_kicked_address, live.s().slots[sa].address);

  // Same address again: the handshake completes, but no slot and no map.
  TestClient again;
  ASSERT_TRUE(again.connect(live));
  // Nothing can be waited for when the expected result is silence, so the server gets 200 rounds
  // in which a map start would have shown up.
  live.pump_times(200);
  EXPECT_EQ(again.count_of(MSG_MAP_START), 0u);

  // Another kick (of a player at another address) does not lift it...
  live.s().slots[sb].address = 0x0900007Fu;  // 127.0.0.9
  remove_player(live.s(), sb, REMOVE_KICK);
  TestClient still;
  ASSERT_TRUE(still.connect(live));
  live.pump_times(200);
  EXPECT_EQ(still.count_of(MSG_MAP_START), 0u);

  // ...ten minutes do, once it is no longer the address kicked last.
  KickMemory& kicks = live.s().net.admission.recent_kicks;
  // Ages the remembered kicks by the whole period, instead of letting the test wait ten minutes.
  for (uint32_t i = 0; i < kicks.count; i++) kicks.at_ms[i] -= KICK_MEMORY_MS;
  TestClient later;
  ASSERT_TRUE(later.connect(live));
  JoinSequence js;
  EXPECT_TRUE(later.collect_join(js));
}

TEST_F(LiveModeration, BannedAddressIsListedAndRefusedWith98) {
  LiveServer live(33321);
  ASSERT_TRUE(live.ok());
  TestClient a;
  const int sa = join(live, a, "mallory");
  ASSERT_GE(sa, 0);
  // Taken from the slot and not written out, since the ban records whatever name the server holds
  // at that moment.
  const std::string name = live.s().slots[sa].name;  // "mallory" once joined
  remove_player(live.s(), sa, REMOVE_BAN);
  EXPECT_EQ(TempDirFixture::read_file("banlist.txt"), "127.0.0.1\t# " + name + "\n");
  TestClient again;
  ASSERT_TRUE(again.connect(live));
  uint32_t reason = 0;
  ASSERT_TRUE(again.wait_disconnect(&reason));
  // A banned address gets a disconnect with a reason the client can show; the kicked one above is
  // only checked for getting no map.
  EXPECT_EQ(reason, 98u);
}

TEST_F(LiveModeration, ListedAdminIsNotifiedOnJoinAndCanKick) {
  LiveServer live(33322);
  ASSERT_TRUE(live.ok());
  TestClient victim, boss;
  const int sv = join(live, victim, "victim");
  ASSERT_GE(sv, 0);
  dir.write("adminlist.txt", "# admins\n127.0.0.1\t# boss");
  const int sb = join(live, boss, "boss");
  ASSERT_GE(sb, 0);
  const std::vector<uint8_t> granted{29, static_cast<uint8_t>(sb), 27};
  ASSERT_TRUE(live.pump_until([&] { return has(boss, granted); }));
  EXPECT_FALSE(has(victim, granted));
  EXPECT_EQ(live.s().slots[sv].admin, 0);

  const uint8_t text = kick_text(live.s().match.players[sv]);
  const std::string command = "/kick " + std::to_string(sv);
  boss.send(ChatFixture::chat(1, command));
  const std::vector<uint8_t> notice{29, static_cast<uint8_t>(sv), text};
  ASSERT_TRUE(live.pump_until([&] { return has(boss, notice); }));
  EXPECT_FALSE(live.s().match.players[sv].connected);
}

TEST_F(LiveModeration, TargetDisconnectingDuringAVoteCountsAsKicked) {
  LiveServer live(33323);
  ASSERT_TRUE(live.ok());
  TestClient target, voter;
  const int st = join(live, target, "target");
  ASSERT_GE(join(live, voter, "voter"), 0);
  ASSERT_GE(st, 0);
  voter.send(ChatFixture::chat(1, "/votekick " + std::to_string(st)));
  ASSERT_TRUE(live.pump_until([&] { return live.s().match.vote_target == st; }));
  // Has to be read before the disconnect, which frees the slot.
  const uint8_t text = kick_text(live.s().match.players[st]);
  target.disconnect();
  ASSERT_TRUE(live.pump_until([&] { return !live.s().match.players[st].connected; }));
  EXPECT_EQ(live.s().match.vote_target, -1);
  // Leaving does not get the target out of the vote's result: its address is remembered just as
  // after a kick.
  EXPECT_EQ(live.s().net.admission.last_kicked_address, live.s().slots[st].address);
  const std::vector<uint8_t> notice{29, static_cast<uint8_t>(st), text};
  EXPECT_TRUE(live.pump_until([&] { return has(voter, notice); }));
}

TEST_F(ModerationTest, ConsoleTextsNameJoinedPlayersAndNumberTheOthers) {
  TestLanguage language;
  SKIP_WITHOUT_LANGUAGE();
  // Slot 2 must be occupied by a named player, because the lines about an admin's action print
  // that name and number.
  connect(2, 0, "boss");
  const BanTerms terms{0, "spam"};
  // Every way out, with who did it: the console, an admin, a vote, the
  // server's own rules.
  struct Case {
    int how, team;
    Actor by;
    const BanTerms* terms;
    const char* printed;
  } cases[] = {
      {REMOVE_LEFT, 0, ACTOR_SERVER, nullptr, "\nT207 eve#6 127.0.0.7 gone\n"},
      {REMOVE_LEFT, -1, ACTOR_SERVER, nullptr, "\nT207 #6 127.0.0.7 gone\n"},
      {REMOVE_TIMEOUT, 1, ACTOR_SERVER, nullptr, "\nT207 eve#6 127.0.0.7 silent\n"},
      {REMOVE_SLOW, 1, ACTOR_SERVER, nullptr, "\nT207 eve#6 127.0.0.7 slow\n"},
      {REMOVE_KICK, 1, ACTOR_CONSOLE, nullptr, "\nT208 eve#6 127.0.0.7 console\n"},
      {REMOVE_KICK, -1, actor_admin(2), nullptr, "\nT208 #6 127.0.0.7 admin boss#2\n"},
      {REMOVE_KICK, 0, actor_vote(3, 4), nullptr, "\nT208 eve#6 127.0.0.7 vote 3/4\n"},
      {REMOVE_BAN, 0, ACTOR_CONSOLE, nullptr, "\nT209 eve#6 127.0.0.7 console\n"},
      {REMOVE_BAN, -1, actor_admin(2), &terms, "\nT210 #6 admin boss#2 127.0.0.7, reason: spam\n"},
      {REMOVE_FLOOD, 0, ACTOR_SERVER, nullptr, "\nT211 eve#6 127.0.0.7\n"},
  };
  for (const Case& c : cases) {
    // Each removal frees slot 6, so it is filled again for every case. At team -1 the line shows
    // only the number, even though a name was given.
    connect(6, c.team, "eve");
    // Capturing starts after the connect, so that only the output of the removal itself is
    // compared.
    testing::internal::CaptureStdout();
    remove_player(s(), 6, c.how, c.terms, c.by);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.how;
  }
  connect(6, 0, "eve");
  testing::internal::CaptureStdout();
  // Granting prints its own line, with the acting side at the end as in the removals but without
  // the address.
  grant_admin(s(), 6, ACTOR_CONSOLE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nT213 eve#6 console\n");
}
