// A server killed while it writes statistics: the store opens afterwards,
// is whole, and holds every match that ended more than a second before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "stats/db.h"
#include "stats/read.h"
#include "stats/stats.h"
#include "tests/support/stats_store.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int BLOCKS_PER_MATCH = 300;

// The child: plays short matches as fast as a busy server would end them,
// with the writer's own timing, and tells the parent each match it ended.
[[noreturn]] void play_until_killed(const std::string& url, int out) {
  StatsOptions o;
  o.url = url;
  o.server_name = "crash";
  Stats* s = stats_start(o);
  for (int i = 0;; i++) {
    const int64_t t = 1'700'000'000 + i;
    char map[16];
    std::snprintf(map, sizeof map, "m%d", i);
    stats_record(s, stats_match_started(t, map, 0, 3, false, 0));
    stats_record(s, stats_player_joined(t, 0, "Alice", 0, 0x0100007F));
    for (int b = 0; b < BLOCKS_PER_MATCH; b++) stats_record(s, stats_event(STATS_BLOCK_BUILT, t, 0));
    stats_record(s, stats_match_ended(t, 0, 3, 0));
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%d\n", i);
    if (write(out, line, static_cast<size_t>(n)) != n) _exit(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class StatsCrashTest : public ::testing::TestWithParam<StatsBackend> {};

TEST_P(StatsCrashTest, KilledWriterLeavesAWholeStoreWithEveryMatchEndedASecondBefore) {
  StatsStore store;
  std::string why;
  if (!store.start(GetParam(), 41687, why)) GTEST_SKIP() << "SKIPPED: " << why;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    play_until_killed(store.url, pipe_fds[1]);
  }
  close(pipe_fds[1]);
  // When each match's end was handed over, as the parent saw it.
  std::map<int, Clock::time_point> ended;
  FILE* in = fdopen(pipe_fds[0], "r");
  const Clock::time_point kill_at = Clock::now() + std::chrono::seconds(3);
  int n;
  while (Clock::now() < kill_at && std::fscanf(in, "%d", &n) == 1) ended[n] = Clock::now();
  kill(child, SIGKILL);
  int status;
  waitpid(child, &status, 0);
  std::fclose(in);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GT(ended.size(), 10u);

  StatsDb* db = store.open();
  ASSERT_NE(db, nullptr);
  std::string error;
  ASSERT_TRUE(stats_read_check(db, error)) << error;
  if (GetParam() == STATS_SQLITE) {
    EXPECT_EQ(store.texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
  std::map<std::string, int64_t> built;  // map name -> blocks built in that match, ended ones
  stats_db_run(db,
               "SELECT m.map, mp.blocks_built FROM matches m JOIN match_players mp ON mp.match_id = m.id"
               " WHERE m.ended_at IS NOT NULL",
               nullptr, 0, [&](const SqlRow& r) { built[sql_column_text(r, 0)] = sql_column_int(r, 1); }, error);
  stats_db_close(db);
  int old_enough = 0;
  for (const auto& [i, at] : ended) {
    if (kill_at - at <= std::chrono::seconds(1)) continue;
    old_enough++;
    const std::string map = "m" + std::to_string(i);
    ASSERT_EQ(built.count(map), 1u) << map << " ended " << std::chrono::duration<double>(kill_at - at).count()
                                    << " s before the kill";
    EXPECT_EQ(built[map], BLOCKS_PER_MATCH) << map;
  }
  EXPECT_GT(old_enough, 5);

  // A new writer goes on in the same store.
  Stats* s = stats_start(store.options("crash"));
  stats_record(s, stats_match_started(1'800'000'000, "after", 1, 3, false, 0));
  stats_record(s, stats_match_ended(1'800'000'001, 1, 0, 2));
  EXPECT_TRUE(wait_written(s, 2));
  stats_stop(s);
  EXPECT_EQ(store.ints("SELECT winner FROM matches WHERE map = 'after'"), std::vector<int64_t>{2});
}

INSTANTIATE_TEST_SUITE_P(Backends, StatsCrashTest, ::testing::Values(STATS_SQLITE, STATS_POSTGRES),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

}  // namespace
