// Tick timing kept for the operator: the work time of every tick of the last
// minute and how many ticks came late.
#pragma once
#include <cstdint>

constexpr int METRICS_TICKS = 3600;  // one minute at 60 ticks per second

struct TickMetrics {
  float work_ms[METRICS_TICKS];  // ring of the latest ticks' work times
  uint8_t late[METRICS_TICKS];   // 1 when that tick started a whole frame late
  int32_t count;                 // valid entries, at most METRICS_TICKS
  int32_t next;                  // ring position of the next entry
};

struct TickSummary {
  float p50_ms, p99_ms, max_ms;
  int32_t ticks, late_ticks;
};

// A tick is late when more than two frames passed since the previous one.
void metrics_record(TickMetrics& m, float work_seconds, float frame_time);
TickSummary metrics_summary(const TickMetrics& m);
