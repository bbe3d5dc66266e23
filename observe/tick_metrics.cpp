/*
 * Keeps tick timing in a ring of recent ticks plus running totals since start. metrics_record adds
 * one tick to both; metrics_summary reads only the ring and sorts a copy, leaving the record
 * untouched.
 */
#include "observe/tick_metrics.h"

#include <algorithm>

void metrics_record(TickMetrics& m, float work_seconds, float frame_time) {
  m.work_ms[m.next] = work_seconds * 1000.0f;
  m.late[m.next] = frame_time > 2.0f / 60.0f ? 1 : 0;
  m.next = (m.next + 1) % METRICS_TICKS;
  if (m.count < METRICS_TICKS) m.count++;
  m.ticks_total++;
  // next has already moved on, so this steps back to the entry just written: next 0 gives 3599.
  m.late_total += m.late[(m.next + METRICS_TICKS - 1) % METRICS_TICKS];
  m.work_seconds_total += work_seconds;
  int b = 0;
  while (b < TICK_WORK_BOUNDS && static_cast<double>(work_seconds) > TICK_WORK_BOUND_SECONDS[b]) b++;
  m.work_buckets[b]++;
}

TickSummary metrics_summary(const TickMetrics& m) {
  // Sorting a copy is fine here: this runs only when the operator asks.
  static float sorted[METRICS_TICKS];
  return metrics_summary(m, sorted);
}

TickSummary metrics_summary(const TickMetrics& m, float* sorted) {
  TickSummary s{};
  s.ticks = m.count;
  if (m.count == 0) return s;
  for (int i = 0; i < m.count; i++) {
    sorted[i] = m.work_ms[i];
    s.late_ticks += m.late[i];
  }
  std::sort(sorted, sorted + m.count);
  // Nearest rank: with 3600 entries, 0.99 gives 3563.01 + 0.5, cut to index 3563.
  auto at = [&](float p) { return sorted[static_cast<int>(p * static_cast<float>(m.count - 1) + 0.5f)]; };
  s.p50_ms = at(0.5f);
  s.p99_ms = at(0.99f);
  s.max_ms = sorted[m.count - 1];
  return s;
}
