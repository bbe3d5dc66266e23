// Tick timing kept for the operator: the work time of every tick of the last
// minute and how many ticks came late.
#pragma once
#include <cstdint>

constexpr int METRICS_TICKS = 3600;  // one minute at 60 ticks per second

// Upper bounds (seconds) of the tick work histogram kept since start; one
// more bucket counts every tick above the last bound.
constexpr int TICK_WORK_BOUNDS = 9;
constexpr double TICK_WORK_BOUND_SECONDS[TICK_WORK_BOUNDS] = {
    0.00025, 0.0005, 0.001, 0.002, 0.004, 0.008, 0.016, 0.033, 0.1};

struct TickMetrics {
  float work_ms[METRICS_TICKS];  // ring of the latest ticks' work times
  uint8_t late[METRICS_TICKS];   // 1 when that tick started a whole frame late
  int32_t count;                 // valid entries, at most METRICS_TICKS
  int32_t next;                  // ring position of the next entry
  // Since start, for monitoring.
  uint64_t ticks_total;
  uint64_t late_total;
  double work_seconds_total;
  uint64_t work_buckets[TICK_WORK_BOUNDS + 1];  // not cumulative: bucket i counts bound i-1 < work <= bound i
};

struct TickSummary {
  float p50_ms, p99_ms, max_ms;
  int32_t ticks, late_ticks;
};

// A tick is late when more than two frames passed since the previous one.
void metrics_record(TickMetrics& m, float work_seconds, float frame_time);
TickSummary metrics_summary(const TickMetrics& m);
// The same with the caller's scratch of METRICS_TICKS floats (any thread).
TickSummary metrics_summary(const TickMetrics& m, float* scratch);
