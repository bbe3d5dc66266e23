// A statistics store that is locked by another client, or down, while
// players build and dig: the game ticks on as usual, the events the queue
// cannot hold are dropped and counted (zdr_stats_dropped_total), the console
// says so once, and once the store is back what waits is written.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "net/wire.h"
#include "observe/observe.h"
#include "observe/render_text.h"
#include "shell/server.h"
#include "stats/db.h"
#include "tests/support/server_process.h"
#include "tests/support/stats_store.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"

namespace {

class StatsTickTest : public ::testing::TestWithParam<StatsBackend> {};

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST_P(StatsTickTest, LockedOrDownStoreLeavesTheTicksAlone) {
  const bool sqlite = GetParam() == STATS_SQLITE;
  TempDir dir;
  StatsStore store;
  std::string why;
  if (!store.start(GetParam(), 41693, why)) GTEST_SKIP() << "SKIPPED: " << why;
  load_english();
  LiveServer live(sqlite ? 41602 : 41603, MODE_CTF);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  live.wall = static_cast<int64_t>(std::time(nullptr));
  s.last_second = live.wall;
  s.prev_tick_time = live.clock - 1.0f / 60.0f;
  std::snprintf(s.cfg.stats, sizeof s.cfg.stats, "%s", store.url.c_str());
  StatsOptions o = store.options("Tick Server");
  o.queue_events = 64;  // full after a few ticks of building
  s.stats = stats_start(o);
  stats_link_match_started(s, live.wall);
  TestClient a;
  ASSERT_GE(join_live(live, a, 0, "alice"), 0);
  live.ticking = true;
  ASSERT_TRUE(live.pump_until([&] { return stats_healthy(s.stats); }));

  // The store stops answering: locked by another client (SQLite), or stopped (PostgreSQL).
  StatsDb* other = nullptr;
  if (sqlite) ASSERT_NE(other = store.hold_lock("match_players"), nullptr);
  else store.pg.stop();
  const Player& p = s.match.players[0];
  const int x = static_cast<int>(p.position.x), y = static_cast<int>(p.position.y);
  int round = 0;
  auto build_or_dig = [&] {
    Message m(LEN_BLOCK_ACTION, 0);
    m[0] = MSG_BLOCK_ACTION;
    m[2] = static_cast<uint8_t>(round++ % 2);  // build, then dig it again
    put_i32(m.data(), 4, x + 1);
    put_i32(m.data(), 8, y);
    put_i32(m.data(), 12, FLAT_TOP_Z - 1);
    a.send(m);
  };
  testing::internal::CaptureStdout();
  // The writer works in real time: it finds out when its wait for the lock
  // (or its connection) gives up, and takes no more events from then on.
  build_or_dig();
  EXPECT_TRUE(live.pump_until([&] { return !stats_healthy(s.stats); }));
  // One every few ticks, within the block action's budget per sender.
  while (round < 150) {
    build_or_dig();
    live.pump_times(3);
  }
  live.pump_times(120);  // the tick says what the writer reports at its next second
  const std::string said = testing::internal::GetCapturedStdout();
  // A tick that had waited for the store would have taken its lock wait
  // (250 ms for each statement) or a connection attempt: far beyond this.
  const TickSummary t = metrics_summary(s.metrics);
  EXPECT_LT(t.max_ms, 100.0f);
  EXPECT_GT(t.ticks, 500);
  EXPECT_GT(stats_dropped(s.stats), 0u);
  EXPECT_EQ(count(said, en_text(303)), 1u) << said;
  EXPECT_EQ(count(said, en_text_before_second(301, s.cfg.stats)), 1u) << said;
  Observe& obs = observe_create(s);
  observe_publish(s);
  const std::string metrics = metrics_text(*observe_latest(obs), 0);
  EXPECT_NE(metrics.find("zdr_stats_dropped_total " + std::to_string(stats_dropped(s.stats))), std::string::npos);

  // Back: the newest events are written.
  if (sqlite) StatsStore::release_lock(other);
  else ASSERT_TRUE(store.pg.restart(why)) << why;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(live.pump_until([&] { return stats_healthy(s.stats); }));
  live.pump_times(120);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(en_text(302, s.cfg.stats)), std::string::npos);
  stats_stop(s.stats, 3.0);
  s.stats = nullptr;
  const std::vector<int64_t> built = store.ints("SELECT blocks_built + blocks_dug FROM match_players");
  ASSERT_EQ(built.size(), 1u);
  EXPECT_GT(built[0], 0);
  EXPECT_LT(built[0], 150);  // what did not fit in the queue is gone
}

INSTANTIATE_TEST_SUITE_P(Backends, StatsTickTest, ::testing::Values(STATS_SQLITE, STATS_POSTGRES),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

}  // namespace
