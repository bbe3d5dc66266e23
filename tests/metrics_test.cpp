/*
 * Feeds tick timings into TickMetrics and checks the summary, which covers no more than the last
 * METRICS_TICKS entries. Times go in as seconds and come out as milliseconds.
 */
#include <gtest/gtest.h>

#include <memory>

#include "observe/tick_metrics.h"

TEST(Metrics, SummaryOverTheLastMinuteOnly) {
  auto m = std::make_unique<TickMetrics>();
  *m = TickMetrics{};
  // An old slow minute, then a full minute of 1 ms ticks pushes it out.
  for (int i = 0; i < METRICS_TICKS; i++) metrics_record(*m, 0.050f, 0.1f);
  for (int i = 0; i < METRICS_TICKS; i++) metrics_record(*m, 0.001f, 1.0f / 60.0f);
  TickSummary s = metrics_summary(*m);
  EXPECT_EQ(s.ticks, METRICS_TICKS);
  EXPECT_EQ(s.late_ticks, 0);
  EXPECT_FLOAT_EQ(s.max_ms, 1.0f);
  // Pushes out the oldest entry. One slow tick shows up in the maximum but is too rare to move the
  // 99th percentile.
  metrics_record(*m, 0.020f, 0.05f);
  s = metrics_summary(*m);
  EXPECT_EQ(s.late_ticks, 1);
  EXPECT_FLOAT_EQ(s.max_ms, 20.0f);
  EXPECT_FLOAT_EQ(s.p99_ms, 1.0f);
}

TEST(Metrics, EmptyAndPercentiles) {
  auto m = std::make_unique<TickMetrics>();
  *m = TickMetrics{};
  EXPECT_EQ(metrics_summary(*m).ticks, 0);
  for (int i = 1; i <= 100; i++) metrics_record(*m, i / 1000.0f, 1.0f / 60.0f);
  TickSummary s = metrics_summary(*m);
  // The tolerance accepts either middle value, 50 or 51.
  EXPECT_NEAR(s.p50_ms, 50.5f, 0.6f);
  EXPECT_NEAR(s.p99_ms, 99.0f, 1.0f);
  EXPECT_FLOAT_EQ(s.max_ms, 100.0f);
}
