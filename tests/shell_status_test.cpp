// The operator's "status" command: players, mode, scores, map and tick timing.
#include <gtest/gtest.h>

#include <string>

#include "shell/console.h"
#include "base/language.h"
#include "tests/support/server_process.h"
#include "tests/support/test_util.h"

// The status report is checked against match state and tick samples set by hand, with no client
// connected; a second test drives server_pass with an invented clock and checks that the ticks it
// runs reach the same metrics.
TEST(ShellStatus, ReportsTheMatchAndTheTicksOfTheLastMinute) {
  load_english();
  TestServer ts;
  Server& s = ts.s();
  s.net.admission.max_players = 16;
  s.match.player_count = 3;
  s.match.team_score[0] = 2;
  s.match.team_score[1] = 1;
  s.match.cap_limit = 5;
  std::snprintf(s.map_file_name, sizeof s.map_file_name, "vxl/arena.vxl");
  for (int i = 0; i < 100; i++) metrics_record(s.metrics, 0.002f, 1.0f / 60.0f);
  // One slow sample among 101 leaves the median at 2000 us and sets the longest to 12000 us; its
  // 0.05 s interval, three times 1/60 s, makes it the one late tick.
  metrics_record(s.metrics, 0.012f, 0.05f);
  testing::internal::CaptureStdout();
  EXPECT_EQ(console_run_line(s, "status"), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Players: 3 connected of 16."), std::string::npos) << out;
  // The mode was not set above: ctf is what the test server starts with.
  EXPECT_NE(out.find("Game mode: ctf."), std::string::npos) << out;
  EXPECT_NE(out.find("Score: 2 to 1 (capture limit 5)."), std::string::npos) << out;
  EXPECT_NE(out.find("Map: vxl/arena.vxl."), std::string::npos) << out;
  EXPECT_NE(out.find("median 2000 us"), std::string::npos) << out;
  EXPECT_NE(out.find("longest 12000 us"), std::string::npos) << out;
  EXPECT_NE(out.find("Ticks in the last minute: 101, of which late: 1."), std::string::npos) << out;
  free_language();
}

TEST(ShellStatus, EveryTickThatRunsIsMeasured) {
  TestServer ts;
  Server& s = ts.s();
  float clock = 1.0f;
  for (int i = 0; i < 10; i++) {
    // Longer than a tick of 1/60 s (about 0.0167 s), so each of the ten passes is due to run one.
    clock += 0.02f;
    server_pass(s, clock, 1000, false);
  }
  server_pass(s, clock + 0.001f, 1000, false);  // too early: no tick, nothing measured
  EXPECT_EQ(metrics_summary(s.metrics).ticks, 10);
}
