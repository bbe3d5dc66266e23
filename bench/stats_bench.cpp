// What recording a statistic costs the tick: one hand-over into the queue
// while the writer thread takes events out and writes them to a real
// SQLite store, and the same when the store is down (the queue full, every
// hand-over dropping the oldest). Besides the mean, each reports the 99th
// and 99.9th percentiles and the longest single hand-over (each timed on its
// own with the steady clock, whose own cost, some 20 ns, is included; the
// longest also holds whatever the operating system did to the thread then).
// Then the tick's game work with statistics off, on, with the store locked
// by another client and with the store down: 32 players each building and
// digging a block every tick (64 events a tick, far more than play makes).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/client_messages.h"
#include "net/messages.h"
#include "net/wire.h"
#include "shell/server.h"
#include "stats/db.h"
#include "stats/stats.h"
#include "world/map.h"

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

// 0: statistics off; 1: a SQLite store; 2: that store locked by another
// client the whole time (each write waits 250 ms, then fails); 3: no store
// (its folder is missing).
void BM_tick_with_stats(benchmark::State& state) {
  const int variant = static_cast<int>(state.range(0));
  char tmpl[] = "/tmp/zdr-stats-bench-XXXXXX";
  const std::string folder = mkdtemp(tmpl);
  auto s = std::make_unique<Server>();
  server_init_record(*s);
  map_fill_flat(*s->map, 40, 0x7F406080u);
  install_game_mode(s->match, MODE_CTF);
  for (int i = 0; i < MAX_PLAYERS; i++) {
    Player& p = s->match.players[i];
    init_player(p, s->slots[i], i, i % 2, 0, 2, 0, 0x7F7F7F, "bench");
    p.position = p.eye = Vec3{10.0f + 14.0f * static_cast<float>(i), 100.0f, 37.0f};
  }
  s->match.player_count = MAX_PLAYERS;
  StatsDb* lock = nullptr;
  if (variant > 0) {
    StatsOptions o;
    o.url = variant == 3 ? folder + "/missing/stats.sqlite3" : folder + "/stats.sqlite3";
    o.server_name = "bench";
    s->stats = stats_start(o);
    stats_record(s->stats, stats_match_started(1, "bench", 0, 3, false, 0));
    for (int i = 0; i < MAX_PLAYERS; i++)
      stats_record(s->stats, stats_player_joined(1, i, "bench", i % 2, 0x0100007F));
    if (variant == 2) {
      while (!stats_healthy(s->stats)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::string error;
      lock = stats_db_open(o.url.c_str(), StatsOpenOptions{}, error);
      stats_db_exec(lock, "BEGIN EXCLUSIVE", error);
    }
  }
  uint8_t build[LEN_BLOCK_ACTION] = {MSG_BLOCK_ACTION, 0, 0}, dig[LEN_BLOCK_ACTION] = {MSG_BLOCK_ACTION, 0, 1};
  std::vector<double> us;
  for (auto _ : state) {
    const Clock::time_point a = Clock::now();
    for (int i = 0; i < MAX_PLAYERS; i++) {
      const Player& p = s->match.players[i];
      for (uint8_t* m : {build, dig}) {
        put_i32(m, 4, static_cast<int32_t>(p.position.x));
        put_i32(m, 8, 100);
        put_i32(m, 12, 39);
        handle_client_message(*s, i, m, LEN_BLOCK_ACTION);
      }
      s->slots[i].flood_count = 0;
    }
    map_tick_floating(*s->map);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["max_us"] = us.back();
  state.counters["dropped"] = static_cast<double>(stats_dropped(s->stats));
  if (lock != nullptr) {
    std::string error;
    stats_db_exec(lock, "COMMIT", error);
    stats_db_close(lock);
  }
  stats_stop(s->stats, 0.5);
  s->stats = nullptr;
  server_free_record(*s);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_tick_with_stats)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
