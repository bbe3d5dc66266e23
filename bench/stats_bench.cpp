// What recording a statistic costs the tick: one hand-over into the queue
// while the writer thread takes events out and writes them to a real
// SQLite store, and the same when the store is down (the queue full, every
// hand-over dropping the oldest). Besides the mean, each reports the 99th
// and 99.9th percentiles and the longest single hand-over (each timed on its
// own with the steady clock, whose own cost, some 20 ns, is included; the
// longest also holds whatever the operating system did to the thread then).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "stats/stats.h"

namespace {

using Clock = std::chrono::steady_clock;

void handover(benchmark::State& state, const std::string& url) {
  StatsOptions o;
  o.url = url;
  o.server_name = "bench";
  o.retry_min_seconds = o.retry_max_seconds = 0.5;
  Stats* s = stats_start(o);
  stats_record(s, stats_match_started(1, "bench", 0, 3, false, 0));
  stats_record(s, stats_player_joined(1, 0, "bench", 0, 0x0100007F));
  std::vector<double> ns;
  ns.reserve(1 << 20);
  const StatsEvent e = stats_kill(2, 0, 0, DEATH_FALL);
  for (auto _ : state) {
    const Clock::time_point a = Clock::now();
    stats_record(s, e);
    const Clock::time_point b = Clock::now();
    if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(b - a).count());
  }
  std::sort(ns.begin(), ns.end());
  if (!ns.empty()) {
    state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
    state.counters["p99.9_ns"] = ns[ns.size() * 999 / 1000];
    state.counters["max_ns"] = ns.back();
  }
  state.counters["dropped"] = static_cast<double>(stats_dropped(s));
  stats_stop(s, 0.5);
}

void BM_stats_handover_sqlite(benchmark::State& state) {
  char tmpl[] = "/tmp/zdr-stats-bench-XXXXXX";
  const std::string folder = mkdtemp(tmpl);
  handover(state, folder + "/stats.sqlite3");
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_stats_handover_sqlite);

void BM_stats_handover_store_down(benchmark::State& state) {
  handover(state, "/nonexistent-folder/stats.sqlite3");
}
BENCHMARK(BM_stats_handover_store_down);

}  // namespace
