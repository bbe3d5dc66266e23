// zdr_stats reading a store of either kind.
#include <gtest/gtest.h>

#include "stats/stats.h"
#include "tests/support/server_process.h"
#include "tests/support/stats_store.h"

namespace {

class StatsToolTest : public ::testing::TestWithParam<StatsBackend> {};

TEST_P(StatsToolTest, ReadsLeaderboardPlayerAndMatches) {
  StatsStore store;
  std::string why;
  if (!store.start(GetParam(), 41688, why)) GTEST_SKIP() << "SKIPPED: " << why;
  Stats* s = stats_start(store.options("Tool Server"));
  const std::vector<StatsEvent> events = stats_two_matches();
  for (const StatsEvent& e : events) stats_record(s, e);
  ASSERT_TRUE(wait_written(s, events.size()));
  stats_stop(s);

  const std::string tool = std::string(ZDR_BINARY_DIR) + "/zdr_stats";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out;  // each in stdout (or stderr for a failure)
  };
  const Case cases[] = {
      {{"top"}, 0,
       {"rank  name              kills  deaths  captures   wins  matches  played",
        "   1  Alice                 2       1         1      1        2  2m19s",
        "   2  Bob                   1       2         0      0        2  2m18s",
        "   3  Carol                 0       2         0      0        1  57s"}},
      {{"--limit", "1", "top"}, 0, {"   1  Alice"}},
      {{"player", "Carol"}, 0,
       {"player: Carol", "matches: 1, wins: 0, played: 57s",
        "kills: 0, deaths: 2 (weapon 1, headshot 0, grenade 0, fall 1, team change 0)",
        "blocks built: 0, dug: 2, grenades thrown: 0", "first seen: 2023-11-14T22:13:23Z",
        "2023-11-14T22:15:00Z  Tool Server       arena             ctf   3:1      team 1   3"}},
      {{"matches"}, 0,
       {"2023-11-14T22:15:50Z  Tool Server       lastgen           tc    0:0      none     2",
        "2023-11-14T22:15:00Z  Tool Server       arena             ctf   3:1      team 1   3"}},
      {{"--days", "1", "matches"}, 0, {"no matches"}},  // the script played in 2023
      {{"player", "Nobody"}, 1, {"no player Nobody in the store"}},
      {{"frobnicate"}, 2, {"usage: zdr_stats"}},
      {{"player"}, 2, {"usage: zdr_stats"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--db", store.url};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.back());
    const ProgramResult r = run_program(tool, args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string& want : c.out)
      EXPECT_NE((r.out + r.err).find(want), std::string::npos) << want << "\n" << r.out << r.err;
  }
}

TEST(StatsTool, StoreThatIsNotThereIsAFailureNotANewFile) {
  const std::string tool = std::string(ZDR_BINARY_DIR) + "/zdr_stats";
  char tmpl[] = "/tmp/zdr-stats-tool-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string folder = tmpl;
  const ProgramResult r = run_program(tool, {"top"}, folder);  // the default stats.sqlite3 here
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("stats.sqlite3"), std::string::npos) << r.err;
  const ProgramResult pg = run_program(tool, {"--db", "postgresql://zdr:secret@127.0.0.1:41689/none", "matches"}, folder);
  EXPECT_EQ(pg.status, 1);
  EXPECT_NE(pg.err.find("postgresql://zdr:***@127.0.0.1:41689/none"), std::string::npos) << pg.err;
  EXPECT_EQ(pg.err.find("secret"), std::string::npos) << pg.err;
  EXPECT_EQ(std::system(("rmdir " + folder).c_str()), 0);  // nothing was made there
}

INSTANTIATE_TEST_SUITE_P(Backends, StatsToolTest, ::testing::Values(STATS_SQLITE, STATS_POSTGRES),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

}  // namespace
