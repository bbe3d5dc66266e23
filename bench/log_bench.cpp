// What a log line costs the tick: the JSON form of a join's line, and
// handing a whole line (text or JSON) over to the log's thread, which
// writes it to a file meanwhile. The console's printf is not counted: it
// was there before and is the same in both forms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/log.h"

namespace {

const LogEvent JOIN{"player_joined", LEVEL_INFO};
const char* const JOIN_TEXT = "alice (slot 3) joined Blue from 203.0.113.7.";

void BM_LogJsonLine(benchmark::State& state) {
  char line[4096];
  for (auto _ : state) {
    const size_t n = log_json_line(line, sizeof line, "2026-12-18T18:40:00.123Z", JOIN, JOIN_TEXT,
                                   {{"slot", 3}, {"name", "alice"}, {"team", 1}, {"team_name", "Blue"},
                                    {"address", "203.0.113.7"}});
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_LogJsonLine);

// One line into the log, the writer thread draining it to a file; every
// 512 lines the loop waits (untimed) until the thread has caught up, so no
// line is dropped and each timed one is a real hand-over.
void BM_LogLineHandedOver(benchmark::State& state) {
  const std::string path = "/tmp/zdr_log_bench_" + std::to_string(state.range(0)) + ".log";
  std::remove(path.c_str());
  log_set_enabled(1);
  log_set_format(static_cast<int>(state.range(0)));
  log_open(path.c_str());
  long n = 0;
  for (auto _ : state) {
    log_event(JOIN, JOIN_TEXT, {{"slot", 3}, {"name", "alice"}, {"team", 1}, {"team_name", "Blue"},
                                {"address", "203.0.113.7"}});
    if (++n % 512 == 0) {
      state.PauseTiming();
      log_flush();
      state.ResumeTiming();
    }
  }
  log_close();
  log_set_format(LOG_FORMAT_TEXT);
  log_set_enabled(0);
  std::remove(path.c_str());
  state.SetLabel(state.range(0) == LOG_FORMAT_JSON ? "json" : "text");
}
BENCHMARK(BM_LogLineHandedOver)->Arg(LOG_FORMAT_TEXT)->Arg(LOG_FORMAT_JSON);

}  // namespace
