// The hand-over from the tick to the statistics writer.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "stats/queue.h"

namespace {

StatsEvent numbered(int64_t n) { return stats_event(STATS_BLOCK_BUILT, n, 0); }

TEST(StatsQueue, FullRingDropsTheOldestAndCountsThem) {
  StatsQueue q;
  stats_queue_init(q, 8);
  for (int i = 0; i < 20; i++) stats_queue_push(q, numbered(i));
  EXPECT_EQ(q.dropped.load(), 12u);
  EXPECT_EQ(stats_queue_size(q), 8u);
  StatsEvent e;
  for (int i = 12; i < 20; i++) {
    ASSERT_TRUE(stats_queue_pop(q, e));
    EXPECT_EQ(e.time, i);  // the newest eight, oldest first
  }
  EXPECT_FALSE(stats_queue_pop(q, e));
  // Room again: nothing more is dropped.
  stats_queue_push(q, numbered(99));
  ASSERT_TRUE(stats_queue_pop(q, e));
  EXPECT_EQ(e.time, 99);
  EXPECT_EQ(q.dropped.load(), 12u);
}

TEST(StatsQueue, ConcurrentWriterSeesEveryEventInOrderOrCountsItDropped) {
  // A producer that outruns the consumer at times: whatever arrives comes in
  // order and whole, and what did not arrive was counted.
  StatsQueue q;
  stats_queue_init(q, 64);
  constexpr int64_t N = 400000;
  std::vector<int64_t> seen;
  seen.reserve(N);
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    StatsEvent e;
    for (;;) {
      if (stats_queue_pop(q, e)) {
        ASSERT_EQ(e.started.seed, static_cast<uint32_t>(e.time * 7));  // not torn
        seen.push_back(e.time);
      } else if (done.load()) {
        if (!stats_queue_pop(q, e)) break;
        seen.push_back(e.time);
      }
    }
  });
  for (int64_t i = 0; i < N; i++) {
    StatsEvent e = numbered(i);
    e.started.seed = static_cast<uint32_t>(i * 7);
    stats_queue_push(q, e);
  }
  done = true;
  consumer.join();
  for (size_t i = 1; i < seen.size(); i++) ASSERT_LT(seen[i - 1], seen[i]);
  EXPECT_EQ(seen.size() + q.dropped.load(), static_cast<uint64_t>(N));
}

}  // namespace
