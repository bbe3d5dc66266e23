// The console's help and player list.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "shell/console.h"
#include "base/language.h"
#include "tests/support/server_process.h"
#include "tests/support/test_util.h"

namespace {

struct OpsConsole : ::testing::Test {
  TestServer ts;
  Server& s = ts.s();
  void SetUp() override { load_english(); }
  void TearDown() override { free_language(); }
  std::string run(const char* line) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(console_run_line(s, line), 0);
    return testing::internal::GetCapturedStdout();
  }
  void connect(int slot, const char* name, int team, int score, uint32_t address) {
    Player& p = s.match.players[slot];
    p.connected = 1;
    p.team = team;
    p.score = score;
    s.slots[slot].address = address;
    std::snprintf(s.slots[slot].name, sizeof s.slots[slot].name, "%s", name);
    s.match.player_count++;
  }
};

TEST_F(OpsConsole, HelpListsTheCommandsInOneBlock) {
  std::string want = "\n";
  for (int n = 110; n <= 115; n++) want += en_text(n) + std::string(n < 115 ? "\n" : "");
  for (int n : {148, 149, 305}) want += "\n" + en_text(n);
  EXPECT_EQ(run("help"), want + "\n");
  for (const char* command : {"kick N", "ban N", "admin N", "map NAME", "map reset", "fog R G B", "status",
                              "players", "quit", "banip", "unban", "bans", "map gen SEED", "nextmap",
                              "rotation", "top [N]", "lastmatches [N]"})
    EXPECT_NE(want.find(command), std::string::npos) << command;
}

TEST_F(OpsConsole, PlayersShowsEverySlotWithWhatKickNeeds) {
  EXPECT_EQ(run("players"), en_report(117));
  std::snprintf(s.cfg.game.teams[0].name, sizeof s.cfg.game.teams[0].name, "Blue");
  connect(3, "alice", 0, 7, 0x0100007F);   // 127.0.0.1
  connect(12, "bob", -1, 0, 0x0201A8C0);   // 192.168.1.2, still joining
  const std::string out = run("players");
  EXPECT_EQ(out, en_report(116) +
                     "   3  alice            Blue           7  127.0.0.1        0\n"
                     "  12  bob              " + en_text(118) + "        0  192.168.1.2      0\n");
}

}  // namespace
