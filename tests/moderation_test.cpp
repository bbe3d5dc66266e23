#include <gtest/gtest.h>

#include "game/address_list.h"
#include "tests/chat_fixture.h"

using ModerationTest = TempDirFixture;

namespace {
constexpr uint32_t ADDR_1234 = 0x04030201u;  // 1.2.3.4 in network order
}

TEST_F(ModerationTest, KickAndBanNoticesDependOnJoinedAndEndWithPlayerLeft) {
  struct Case {
    int how, team;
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
    s().match.last_kicked_address = 0;
    s().player_count_changed = 0;
    connect(5, c.team, "eve", ADDR_1234);
    remove_player(s(), 5, c.how);
    EXPECT_FALSE(player(5).connected);
    EXPECT_EQ(s().match.player_count, 0);
    EXPECT_EQ(s().player_count_changed, 1);
    EXPECT_EQ(s().match.last_kicked_address, c.how == REMOVE_KICK ? ADDR_1234 : 0u);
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
    ASSERT_EQ(left.size(), c.player_left ? 1u : 0u);
    if (c.player_left) {
      EXPECT_EQ(left[0].data, (std::vector<uint8_t>{17, 5}));
    }
  }
}

TEST_F(ModerationTest, RemovingAFreeSlotOrOutOfRangeDoesNothing) {
  connect(0, 0, "ann");
  for (int id : {1, 31, 32, -1, 1000}) remove_player(s(), id, REMOVE_BAN);
  EXPECT_TRUE(ts.sent.empty());
  EXPECT_EQ(s().match.player_count, 1);
  EXPECT_EQ(read_file("banlist.txt"), "<missing>");
}

TEST_F(ModerationTest, BanAppendsEntriesExactlyWithoutLineBreaksInTheName) {
  connect(3, 0, "ev\r\nil", ADDR_1234);
  connect(4, -1, "zed", 0x0A00A8C0u);  // 192.168.0.10
  remove_player(s(), 3, REMOVE_BAN);
  remove_player(s(), 4, REMOVE_BAN);
  EXPECT_EQ(read_file("banlist.txt"), "\n1.2.3.4\t# evil\n192.168.0.10\t# zed");
  EXPECT_TRUE(list_contains_address("banlist.txt", ADDR_1234));
  EXPECT_TRUE(list_contains_address("banlist.txt", 0x0A00A8C0u));
  EXPECT_FALSE(list_contains_address("banlist.txt", 0x0100007Fu));
}

TEST_F(ModerationTest, AdminCommandAppendsTheListAndNotifiesOnlyTheNewAdmin) {
  connect(0, 0, "boss");
  connect(2, 1, "pal", ADDR_1234);
  say(2, "/admin 0");  // not an admin yet: ignored
  EXPECT_EQ(read_file("adminlist.txt"), "<missing>");
  player(0).admin = 1;
  ts.sent.clear();
  say(0, "/admin 2");
  EXPECT_EQ(player(2).admin, 1);
  EXPECT_EQ(read_file("adminlist.txt"), "\n1.2.3.4\t# pal");
  ASSERT_EQ(ts.sent.size(), 1u);
  EXPECT_EQ(ts.sent[0].to, 2);
  EXPECT_EQ(ts.sent[0].data, (std::vector<uint8_t>{29, 2, 27}));
}

TEST_F(ModerationTest, GrantStillHappensWhenTheListCannotBeWritten) {
  ASSERT_EQ(mkdir("adminlist.txt", 0755), 0);  // a directory cannot be appended to
  connect(0, 0, "boss");
  connect(1, 0, "pal");
  player(0).admin = 1;
  say(0, "/admin 1");
  EXPECT_EQ(player(1).admin, 1);
  say(0, "/ban 1");
  EXPECT_FALSE(player(1).connected);
}

TEST(AddressList, SkipsCommentsAndEmptyLinesAndReadsLongLinesInPieces) {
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
  EXPECT_FALSE(list_contains_address(path, 0x07030201u));
}
