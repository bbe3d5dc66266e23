// Operator console: the line editor and the command table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "game/chat.h"
#include "net/messages.h"
#include "shell/console.h"
#include "base/language.h"
#include "tests/support/server_process.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"

namespace {

// Drives the operator console at two levels: single keys go to console_poll, whole lines to
// console_run_line. Results are read from three places: the server's state, the captured standard
// output and the messages collected in ts.sent. Expected texts are looked up by number, so the
// language is loaded before each test and freed after it. Players are set up by writing their
// slots directly, without a network client, and tests that use map or list files first make a
// TempDir.
struct ShellConsole : ::testing::Test {
  TestServer ts;
  Server& s = ts.s();
  void SetUp() override { load_english(); }
  void TearDown() override { free_language(); }

  // Fills in only these fields and raises player_count without looking at the slot, so the slot
  // must be free or the count goes wrong.
  void connect(int slot, const char* name) {
    Player& p = s.match.players[slot];
    p.connected = 1;
    p.team = 0;
    s.slots[slot].address = 0x0100007F;  // 127.0.0.1
    std::snprintf(s.slots[slot].name, sizeof s.slots[slot].name, "%s", name);
    s.match.player_count++;
  }
  // Runs a line and returns what it printed.
  std::string run(const char* line, int* result = nullptr) {
    // Only one capture of standard output can be active at a time, so run must not be called
    // inside another capture.
    testing::internal::CaptureStdout();
    int r = console_run_line(s, line);
    if (result != nullptr) *result = r;
    return testing::internal::GetCapturedStdout();
  }
  void type(const std::string& keys) {
    // The cast keeps characters above 127 from reaching the console as negative key codes.
    for (char c : keys) console_poll(s, static_cast<unsigned char>(c));
  }
};

TEST_F(ShellConsole, LineKeepsSixtyThreeCharactersAndBackspaceRemovesTheLast) {
  std::string seventy;
  for (int i = 0; i < 70; i++) seventy += static_cast<char>('a' + i % 26);
  testing::internal::CaptureStdout();
  type(seventy);
  EXPECT_EQ(std::string(s.command_line), seventy.substr(0, 63));
  console_poll(s, 8);
  EXPECT_EQ(std::string(s.command_line), seventy.substr(0, 62));
  console_poll(s, 127);
  EXPECT_EQ(std::string(s.command_line), seventy.substr(0, 61));
  std::string out = testing::internal::GetCapturedStdout();
  // Typing itself prints nothing here; each backspace, sent as 8 or as 127, prints a line break
  // and what is left of the line.
  EXPECT_EQ(out, "\n" + seventy.substr(0, 62) + "\n" + seventy.substr(0, 61));
}

// A return of 0 means carry on and -1 means quit, which both quit and exit give.
TEST_F(ShellConsole, EnterRunsTheLineWithCrOrLfAndEmptyLinesDoNothing) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(console_poll(s, '\r'), 0);
  EXPECT_EQ(console_poll(s, '\n'), 0);
  console_poll(s, 0);  // first half of a special key: ignored
  type("qu");
  console_poll(s, 0);
  type("it");
  EXPECT_EQ(console_poll(s, '\r'), -1);
  // The buffer must be emptied once a line has run, or the next word would be added to it and read
  // as quitexit.
  EXPECT_EQ(s.command_line[0], 0);
  type("exit");
  EXPECT_EQ(console_poll(s, '\n'), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ShellConsole, InvalidPlayerNumbersAndOtherLinesAreUnknownCommands) {
  connect(5, "five");
  const std::string unknown = en_report(35);
  ASSERT_FALSE(en_text(35).empty());
  // 4294967301 is 2^32 + 5: cut to 32 bits it would name slot 5, the one connected player, so it
  // must be refused. Slot 7 is in range but empty.
  for (const char* line : {"kick 40", "kick -1", "kick 7", "ban 7", "admin 32", "quit now",
                           "exit 1", "fog 1 2", "map", "kick 4294967301", "hello"}) {
    int r = 99;
    EXPECT_EQ(run(line, &r), unknown) << line;
    EXPECT_EQ(r, 0) << line;
  }
  EXPECT_EQ(s.match.players[5].connected, 1);
  EXPECT_TRUE(ts.sent.empty());
}

TEST_F(ShellConsole, KickReadsDecimalHexAndOctalWithOrWithoutSpace) {
  for (const char* line : {"kick5", "kick 0x05", "kick 05", "kick   5 trailing"}) {
    TempDir dir;
    // The kick of the previous pass emptied the slot, so the player is put back for each spelling.
    connect(5, "five");
    std::string out = run(line);
    EXPECT_EQ(s.match.players[5].connected, 0) << line;
    EXPECT_EQ(out.find(en_text(35)), std::string::npos) << line;
    EXPECT_EQ(s.net.admission.last_kicked_address, 0x0100007Fu) << line;
  }
}

TEST_F(ShellConsole, BanAndAdminWriteTheirLists) {
  TempDir dir;
  connect(3, "three");
  connect(4, "four");
  run("admin 4");
  EXPECT_EQ(s.slots[4].admin, 1);
  run("ban 3");
  EXPECT_EQ(s.match.players[3].connected, 0);
  std::FILE* f = std::fopen("adminlist.txt", "rb");
  ASSERT_NE(f, nullptr);
  char buf[128] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  // A list line is the address, a tab and the name behind a # sign.
  EXPECT_EQ(std::string(buf, n), "127.0.0.1\t# four\n");
  EXPECT_NE(std::fopen("banlist.txt", "rb"), nullptr);
}

// What is stored and what is printed differ: 300 is kept as 300 - 256 = 44, but the answer repeats
// 300 as typed.
TEST_F(ShellConsole, FogStoresLowBytesPrintsTypedValuesAndTellsEveryone) {
  std::string out = run("fog 300 0 0");
  EXPECT_EQ(s.cfg.game.fog_colour[2], 44);
  EXPECT_EQ(s.cfg.game.fog_colour[1], 0);
  EXPECT_EQ(s.cfg.game.fog_colour[0], 0);
  EXPECT_EQ(out, en_report(23, 300, 0, 0));
  EXPECT_NE(out.find("300"), std::string::npos);
  // Drops the message of the first fog command, so the count below covers the second alone.
  ts.sent.clear();
  run("fog 1 0x10 -1");
  auto fog = ts.of_type(MSG_FOG_COLOUR);
  ASSERT_EQ(fog.size(), 1u);
  EXPECT_EQ(fog[0].to, -1);
  EXPECT_EQ(fog[0].flags, SEND_RELIABLE);
  ASSERT_EQ(fog[0].data.size(), LEN_FOG_COLOUR);
  EXPECT_EQ(fog[0].data[2], 0xFF);  // blue
  EXPECT_EQ(fog[0].data[3], 0x10);  // green
  EXPECT_EQ(fog[0].data[4], 0x01);  // red
}

TEST_F(ShellConsole, MapSchedulesAChangeOfAFileThatOpens) {
  TempDir dir;
  std::filesystem::create_directory("vxl");
  dir.write("vxl/arena.vxl", "any bytes");
  // Stands in for the clock: the change is due 10 seconds later, at 5010.
  s.last_second = 5000;
  EXPECT_EQ(run("map arena"), en_report(37));  // the program's folder, not vxl/
  EXPECT_EQ(s.map_change_time, 0);
  EXPECT_EQ(run("map vxl/arena"), en_report(42, "vxl/arena.vxl", 10));
  EXPECT_STREQ(s.map_file_name, "vxl/arena.vxl");
  EXPECT_EQ(s.map_change_time, 5010);
  auto change = ts.of_type(MSG_MAP_CHANGE);
  ASSERT_EQ(change.size(), 1u);
  EXPECT_EQ(change[0].to, -1);
  const std::string name = "vxl/arena.vxl";
  // Three bytes come before the name, the second being the delay in seconds, and a zero byte
  // closes it.
  ASSERT_EQ(change[0].data.size(), 4 + name.size());
  EXPECT_EQ(change[0].data[1], 10);
  EXPECT_EQ(std::string(change[0].data.begin() + 3, change[0].data.end() - 1), name);
  EXPECT_EQ(change[0].data.back(), 0);
  s.last_second = 6000;
  // Takes the name still held in map_file_name and replaces the pending time 5010 with 6010.
  run("map reset");
  EXPECT_EQ(s.map_change_time, 6010);
  EXPECT_STREQ(s.map_file_name, "vxl/arena.vxl");
}

// With no name to repeat, nothing is scheduled and no client is told.
TEST_F(ShellConsole, MapResetWithoutAMapNamePrintsNotFound) {
  s.map_file_name[0] = 0;
  EXPECT_EQ(run("map reset"), en_report(37));
  EXPECT_EQ(s.map_change_time, 0);
  EXPECT_TRUE(ts.sent.empty());
}

}  // namespace
