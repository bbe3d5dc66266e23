// Bans with ranges, ends and reasons: reading old and new entries, the
// console and chat commands, the rewrite on unban and the address limit.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "net/address_list.h"
#include "net/ban_list.h"
#include "shell/console.h"
#include "tests/chat_fixture.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"

namespace {

// Network byte order, as ENet and the player records hold addresses.
uint32_t addr(int a, int b, int c, int d) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
         static_cast<uint32_t>(d) << 24;
}

int64_t utc(const char* text) {
  int64_t t = 0;
  EXPECT_TRUE(parse_utc_time(text, std::strlen(text), t)) << text;
  return t;
}

const int64_t NOW = 1798761600;  // 2027-01-01T00:00:00Z

struct CoverCase {
  const char* file;
  uint32_t address;
  bool banned;
};

const CoverCase COVER_CASES[] = {
    // Old entries read as before.
    {"127.0.0.1\n", addr(127, 0, 0, 1), true},
    {"\n1.2.3.4\t# evil\n192.168.0.10\t# zed", addr(192, 168, 0, 10), true},
    {"#1.2.3.4\n", addr(1, 2, 3, 4), false},
    {"1.2.3.4 anything after the word\n", addr(1, 2, 3, 4), true},
    {"01.2.3.4\n1.2.3\n1.2.3.4.5\n", addr(1, 2, 3, 4), false},  // only the printed form matches
    {"1.2.3.40\n", addr(1, 2, 3, 4), false},
    // A long old line is read in pieces of 63 characters, as it always was.
    {"#23456789012345678901234567890123456789012345678901234567890123"
     "1.2.3.4\n",
     addr(1, 2, 3, 4), true},
    // Prefixes.
    {"203.0.113.0/24\n", addr(203, 0, 113, 77), true},
    {"203.0.113.0/24\n", addr(203, 0, 114, 1), false},
    {"203.0.113.9/24 reason=host bits are cleared\n", addr(203, 0, 113, 200), true},
    {"10.0.0.0/8\n", addr(10, 255, 1, 2), true},
    {"0.0.0.0/0\n", addr(8, 8, 8, 8), true},
    {"1.2.3.4/32\n", addr(1, 2, 3, 5), false},
    {"1.2.3.0/33\n", addr(1, 2, 3, 1), false},  // unreadable: bans nothing
    // Ends: in force before the moment, ignored from it on.
    {"1.2.3.4 until=2027-01-01T00:00:01Z\n", addr(1, 2, 3, 4), true},
    {"1.2.3.4 until=2026-12-31T23:59:59Z\n", addr(1, 2, 3, 4), false},
    {"1.2.3.4\t# bob until=2026-12-31T23:59:59Z reason=spam\n", addr(1, 2, 3, 4), false},
    {"1.2.3.4 until=2026-12-31T23:59:59Z\n1.2.3.4\n", addr(1, 2, 3, 4), true},
    {"5.6.0.0/16 until=2030-06-01T12:00:00Z reason=abuse from the range\n", addr(5, 6, 7, 8), true},
    // A time that cannot be read leaves the address banned, as an old reader had it.
    {"1.2.3.4 until=tomorrow\n", addr(1, 2, 3, 4), true},
    // The reason runs to the end of the line: an "until=" inside it is text.
    {"1.2.3.4 reason=wait until=2026-01-01T00:00:00Z\n", addr(1, 2, 3, 4), true},
    {"\r\n1.2.3.4 until=2026-12-31T23:59:59Z\r\n", addr(1, 2, 3, 4), false},
};

TEST(BanList, EntriesWithPrefixesEndsAndReasons) {
  ASSERT_EQ(utc("2027-01-01T00:00:00Z"), NOW);
  for (const CoverCase& c : COVER_CASES) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    dir.write("banlist.txt", c.file);
    BanReports reports{};
    testing::internal::CaptureStdout();
    const bool banned = ban_list_covers("banlist.txt", c.address, NOW, reports);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(banned, c.banned);
  }
  BanReports reports{};
  EXPECT_FALSE(ban_list_covers("no-such-file.txt", addr(1, 2, 3, 4), NOW, reports));
}

TEST(BanList, TimesReadAndWriteAsUtc) {
  struct {
    const char* text;
    bool ok;
  } cases[] = {{"1970-01-01T00:00:00Z", true},  {"2024-02-29T23:59:59Z", true},
               {"2023-02-29T00:00:00Z", false}, {"2026-13-01T00:00:00Z", false},
               {"2026-12-31T24:00:00Z", false}, {"2026-12-31 18:00:00Z", false},
               {"2026-12-31T18:00:00", false},  {"1969-12-31T23:59:59Z", false}};
  for (const auto& c : cases) {
    int64_t t = -1;
    EXPECT_EQ(parse_utc_time(c.text, std::strlen(c.text), t), c.ok) << c.text;
    if (!c.ok) continue;
    char back[21];
    format_utc_time(t, back);
    EXPECT_STREQ(back, c.text);
  }
  EXPECT_EQ(utc("1970-01-02T00:00:01Z"), 86401);
}

TEST(BanList, UnreadableLinesAreReportedOnceAndKept) {
  load_english();
  TempDir dir;
  const std::string file = "\nnot an address\n1.2.3.4 until=soon\n9.9.9.9\t# fine";
  dir.write("banlist.txt", file);
  BanReports reports{};
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; i++) ban_list_covers("banlist.txt", addr(9, 9, 9, 9), NOW, reports);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, en_report(138, 2, "not an address") + en_report(138, 3, "1.2.3.4 until=soon"));
  // Removing another entry keeps them byte for byte.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ban_list_remove("banlist.txt", host_order(addr(9, 9, 9, 9)), 32, reports), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(TempDirFixture::read_file("banlist.txt"), "\nnot an address\n1.2.3.4 until=soon");
}

struct RemoveCase {
  const char* before;
  const char* target;
  int removed;
  const char* after;
};

const RemoveCase REMOVE_CASES[] = {
    {"\n1.2.3.4\t# a\n5.6.7.8\t# b", "5.6.7.8", 1, "\n1.2.3.4\t# a"},
    {"\n1.2.3.4\t# a\n5.6.7.8\t# b", "1.2.3.4", 1, "\n5.6.7.8\t# b"},
    {"1.2.3.4\n# keep me\n1.2.3.4/32 until=2030-01-01T00:00:00Z\n", "1.2.3.4", 2, "# keep me\n"},
    {"10.0.0.0/8 reason=x\r\n10.1.0.0/16\r\n", "10.0.0.0/8", 1, "10.1.0.0/16\r\n"},
    {"10.0.0.0/8\n", "10.1.2.3", 0, "10.0.0.0/8\n"},  // a range is removed only as a range
    {"203.0.113.0/24\n", "203.0.113.99/24", 1, ""},
};

TEST(BanList, UnbanRewritesTheFileWithoutTheEntry) {
  for (const RemoveCase& c : REMOVE_CASES) {
    SCOPED_TRACE(c.before);
    TempDir dir;
    dir.write("banlist.txt", c.before);
    uint32_t network;
    int prefix;
    ASSERT_TRUE(parse_ban_target(c.target, std::strlen(c.target), network, prefix));
    BanReports reports{};
    EXPECT_EQ(ban_list_remove("banlist.txt", network, prefix, reports), c.removed);
    EXPECT_EQ(TempDirFixture::read_file("banlist.txt"), c.after);
    EXPECT_EQ(TempDirFixture::read_file("banlist.txt.tmp"), "<missing>");
  }
}

// Every entry the server appends ends with a line feed, so an address an
// operator appends by hand (echo ADDRESS >> banlist.txt) is a line of its
// own; a file that does not end with one gets one first. The addresses all
// read as entries afterwards.
struct AppendCase {
  const char* what;
  const char* before;  // nullptr: no file
  const char* by_hand;  // appended by the operator after the server's entry
  const char* after;
};

TEST(BanList, EveryAppendedEntryIsALineOfItsOwn) {
  const AppendCase cases[] = {
      {"no file yet", nullptr, "", "5.6.7.8\t# b\n"},
      {"an empty file", "", "", "5.6.7.8\t# b\n"},
      {"a file written by an older server", "\n1.2.3.4\t# a", "", "\n1.2.3.4\t# a\n5.6.7.8\t# b\n"},
      {"a hand-written last line without a line feed", "9.9.9.9", "", "9.9.9.9\n5.6.7.8\t# b\n"},
      {"a file ending with a line feed", "9.9.9.9\r\n", "", "9.9.9.9\r\n5.6.7.8\t# b\n"},
      {"echo ADDRESS >> banlist.txt after the server's entry", nullptr, "9.9.9.9\n",
       "5.6.7.8\t# b\n9.9.9.9\n"},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.before != nullptr) dir.write("banlist.txt", c.before);
    ASSERT_TRUE(ban_list_append_player("banlist.txt", addr(5, 6, 7, 8), "b", BanTerms{}));
    if (c.by_hand[0] != 0) {
      FILE* f = std::fopen("banlist.txt", "a");
      std::fputs(c.by_hand, f);
      std::fclose(f);
    }
    EXPECT_EQ(read_whole_file("banlist.txt"), c.after);
    BanReports reports{};
    for (uint32_t a : {addr(5, 6, 7, 8), addr(9, 9, 9, 9), addr(1, 2, 3, 4)}) {
      const std::string dotted = std::to_string(a & 0xFF) + "." + std::to_string(a >> 8 & 0xFF) + "." +
                                 std::to_string(a >> 16 & 0xFF) + "." + std::to_string(a >> 24);
      const bool listed = std::string(c.after).find(dotted) != std::string::npos;
      EXPECT_EQ(ban_list_covers("banlist.txt", a, NOW, reports), listed) << dotted;
    }
  }
  // The other appenders keep to the same rule: a range, and the admin list.
  TempDir dir;
  dir.write("banlist.txt", "9.9.9.9");
  ASSERT_TRUE(ban_list_append_target("banlist.txt", host_order(addr(10, 0, 0, 0)), 8, BanTerms{}));
  EXPECT_EQ(read_whole_file("banlist.txt"), "9.9.9.9\n10.0.0.0/8\n");
  dir.write("adminlist.txt", "\n1.2.3.4\t# a");
  ASSERT_TRUE(list_append_entry("adminlist.txt", addr(5, 6, 7, 8), "b"));
  EXPECT_EQ(read_whole_file("adminlist.txt"), "\n1.2.3.4\t# a\n5.6.7.8\t# b\n");
  EXPECT_TRUE(list_contains_address("adminlist.txt", addr(1, 2, 3, 4)));
  EXPECT_TRUE(list_contains_address("adminlist.txt", addr(5, 6, 7, 8)));
}

TEST(BanList, ACrashBeforeTheRenameLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string before = "\n1.2.3.4\t# a\n5.6.7.8\t# b until=2030-01-01T00:00:00Z";
  dir.write("banlist.txt", before);
  BanReports reports{};
  // The temporary file is written and flushed, then the "crash": no rename.
  EXPECT_EQ(ban_list_remove("banlist.txt", host_order(addr(1, 2, 3, 4)), 32, reports,
                            REPLACE_STOP_BEFORE_RENAME),
            1);
  EXPECT_EQ(TempDirFixture::read_file("banlist.txt"), before);
  EXPECT_EQ(TempDirFixture::read_file("banlist.txt.tmp"), "\n5.6.7.8\t# b until=2030-01-01T00:00:00Z");
  // The old file still bans both; the next rewrite goes through over the leftover.
  EXPECT_TRUE(ban_list_covers("banlist.txt", addr(1, 2, 3, 4), NOW, reports));
  EXPECT_EQ(ban_list_remove("banlist.txt", host_order(addr(1, 2, 3, 4)), 32, reports), 1);
  EXPECT_EQ(TempDirFixture::read_file("banlist.txt"), "\n5.6.7.8\t# b until=2030-01-01T00:00:00Z");
  EXPECT_EQ(TempDirFixture::read_file("banlist.txt.tmp"), "<missing>");
}

struct BanConsole : TempDirFixture {
  void SetUp() override { load_english(); }
  void TearDown() override { free_language(); }
  std::string run(const char* line) {
    testing::internal::CaptureStdout();
    console_run_line(s(), line);
    return testing::internal::GetCapturedStdout();
  }
  // The file's text with every moment of "until=" (which depends on the
  // clock) replaced by "T"; the last moment in *until.
  static std::string masked(std::string text, int64_t* until) {
    for (size_t at = text.find("until="); at != std::string::npos; at = text.find("until=", at + 1)) {
      *until = utc(text.substr(at + 6, 20).c_str());
      text.replace(at + 6, 20, "T");
    }
    return text;
  }
};

TEST_F(BanConsole, BanWithMinutesAndReasonWritesTheTermsAfterTheOldFields) {
  connect(3, 0, "eve=1", addr(1, 2, 3, 4));
  connect(4, 0, "zed", addr(5, 6, 7, 8));
  connect(5, 0, "old", addr(9, 9, 9, 9));
  const int64_t before = std::time(nullptr);
  run("ban 3 30 griefing the base");
  run("ban 4 teamkilling");
  run("ban 5");
  const int64_t after = std::time(nullptr);
  EXPECT_FALSE(player(3).connected);
  int64_t until = 0;
  EXPECT_EQ(masked(read_file("banlist.txt"), &until),
            "1.2.3.4\t# eve?1 until=T reason=griefing the base\n"
            "5.6.7.8\t# zed reason=teamkilling\n"
            "9.9.9.9\t# old\n");
  EXPECT_GE(until, before + 30 * 60);
  EXPECT_LE(until, after + 30 * 60);
  BanReports reports{};
  EXPECT_TRUE(ban_list_covers("banlist.txt", addr(1, 2, 3, 4), after, reports));
  EXPECT_FALSE(ban_list_covers("banlist.txt", addr(1, 2, 3, 4), until, reports));
  EXPECT_TRUE(ban_list_covers("banlist.txt", addr(5, 6, 7, 8), until, reports));
}

TEST_F(BanConsole, BanipUnbanAndBansListWhatIsInForce) {
  dir.write("banlist.txt", "\n7.7.7.7 until=2001-01-01T00:00:00Z reason=long over");
  const std::string banned = run("banip 203.0.113.7/24 60 abuse");
  EXPECT_EQ(run("banip 198.51.100.5"), en_report(131, "198.51.100.5"));
  int64_t until = 0;
  EXPECT_EQ(masked(read_file("banlist.txt"), &until),
            "\n7.7.7.7 until=T reason=long over\n203.0.113.0/24 until=T reason=abuse\n198.51.100.5\n");
  char when[21];
  format_utc_time(until, when);
  const std::string range = en_text(137, en_text(136, "203.0.113.0/24", when).c_str(), "abuse");
  EXPECT_EQ(banned, en_report(131, range.c_str()));
  // The expired entry is not in force and not listed.
  EXPECT_EQ(run("bans"), en_report(135, 2) + "\n" + range + "\n" + "\n198.51.100.5\n");

  EXPECT_EQ(run("unban 203.0.113.0/24"), en_report(132, "203.0.113.0/24"));
  EXPECT_EQ(run("unban 203.0.113.0/24"), en_report(133, "203.0.113.0/24"));
  EXPECT_EQ(masked(read_file("banlist.txt"), &until),
            "\n7.7.7.7 until=T reason=long over\n198.51.100.5\n");
  for (const char* line : {"banip 300.1.1.1", "banip 1.2.3.4/40", "unban", "banip"})
    EXPECT_EQ(run(line), en_report(35)) << line;
}

TEST_F(BanConsole, AdminChatBanTakesMinutesAndReason) {
  connect(0, 0, "boss");
  connect(2, 1, "pest", addr(1, 2, 3, 4));
  s().slots[0].admin = 1;
  testing::internal::CaptureStdout();
  say(0, "/ban 2 10 spam in chat");
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(player(2).connected);
  int64_t until = 0;
  EXPECT_EQ(masked(read_file("banlist.txt"), &until), "1.2.3.4\t# pest until=T reason=spam in chat\n");
  EXPECT_GE(until, std::time(nullptr) + 9 * 60);
}

// Over the real protocol: a range bans the loopback client with 98 while in
// force, and an entry whose end has passed lets it in.
TEST(BanLive, RangesAndEndsDecideAtConnect) {
  struct {
    const char* file;
    uint32_t reason;  // 0: admitted
  } cases[] = {
      {"127.0.0.0/8 reason=whole loopback\n", 98},
      {"127.0.0.0/8 until=2001-01-01T00:00:00Z\n", 0},
      {"127.0.0.0/8 until=2001-01-01T00:00:00Z\n127.0.0.0/24 until=2999-01-01T00:00:00Z\n", 98},
      {"127.0.1.0/24\n", 0},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].file);
    TempDir dir;
    dir.write("banlist.txt", cases[i].file);
    LiveServer live(static_cast<uint16_t>(34133 + i));
    ASSERT_TRUE(live.ok());
    TestClient c;
    ASSERT_TRUE(c.connect(live));
    if (cases[i].reason != 0) {
      uint32_t reason = 0;
      ASSERT_TRUE(c.wait_disconnect(&reason));
      EXPECT_EQ(reason, cases[i].reason);
      EXPECT_EQ(live.s().match.player_count, 0);
    } else {
      ASSERT_TRUE(c.wait_for(MSG_MAP_START).has_value());
      EXPECT_EQ(live.s().match.player_count, 1);
    }
  }
}

// A third connection from an address that holds two slots is ended at once
// with nothing sent, as by a full server; when one of the two leaves, the
// address can come in again.
TEST(BanLive, AddressLimitRefusesLikeAFullServer) {
  TempDir dir;
  LiveServer live(34130);
  ASSERT_TRUE(live.ok());
  live.s().cfg.max_per_address = 2;
  TestClient a, b, c;
  ASSERT_TRUE(a.connect(live));
  ASSERT_TRUE(a.wait_for(MSG_MAP_START).has_value());
  ASSERT_TRUE(b.connect(live));
  ASSERT_TRUE(b.wait_for(MSG_MAP_START).has_value());
  ASSERT_TRUE(c.connect(live));
  ASSERT_TRUE(c.wait_disconnect());
  EXPECT_EQ(c.disconnect_reason, 0u);
  EXPECT_TRUE(c.received.empty());
  EXPECT_EQ(live.s().match.player_count, 2);
  a.disconnect();
  ASSERT_TRUE(live.pump_until([&] { return live.s().match.player_count == 1; }));
  TestClient d;
  ASSERT_TRUE(d.connect(live));
  ASSERT_TRUE(d.wait_for(MSG_MAP_START).has_value());
  EXPECT_EQ(live.s().match.player_count, 2);
}

}  // namespace
