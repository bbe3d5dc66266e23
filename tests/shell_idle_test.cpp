// The idle sleep against the 60 Hz loop, on an injected clock: the same
// server run through the same 40 seconds once tick by tick and once sleeping
// whenever it is quiet ends in the same state, sent the same messages and
// published the same status snapshots, with a fraction of the passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/language.h"
#include "base/rng.h"
#include "game/match.h"
#include "net/join.h"
#include "net/sender_budget.h"
#include "observe/observe.h"
#include "shell/links.h"
#include "net/map_stream.h"
#include "shell/idle.h"
#include "shell/map_prep.h"
#include "shell/server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"
#include "world/map.h"

namespace {

constexpr uint64_t BASE = 1000;         // counter at clock 0 (nanoseconds)
constexpr int64_t WALL_START = 2000000;  // wall-clock second at the counter's base
constexpr uint64_t SECOND = 1000000000ull;

int64_t wall_at(uint64_t counter) { return WALL_START + static_cast<int64_t>((counter - BASE) / SECOND); }
double wall_seconds_at(uint64_t counter) {
  return static_cast<double>(WALL_START) + static_cast<double>(counter - BASE) / 1e9;
}

struct LoopRun {
  std::vector<uint8_t> map;
  std::vector<SentMessage> sent;
  float prev_tick_time, clock_now, frame_time, world_update_time;
  int64_t last_second, map_change_time, next_count_report;
  int32_t player_count_changed, flood_count, ticks_recorded;
  uint64_t ticks_total;
  float intel_z;
  size_t passes;
  uint64_t publications;
  double next_publish;
};

// A server with things to settle first (a flood counter and a budget to pay
// off, an intel in the air, a player count to report) and a map change
// announced, then 40 seconds of its main loop.
LoopRun run(bool sleeping) {
  TestServer ts;
  Server& s = ts.s();
  map_stream_cache() = MapStreamCache{};
  zdr_srand(77);
  map_fill_flat(*s.map, 40, 0x7F406080u);
  install_game_mode(s.match, MODE_CTF);
  s.match.ops.place_objectives(s);
  refresh_map_transfer(s.net, MAP_STREAM_BANDS);
  s.clock_base = BASE;
  s.seconds_per_count = 1e-9f;
  s.last_second = WALL_START;
  s.match.world_update_time = 0.1f;
  s.slots[3].flood_count = 10;
  for (int t = 0; t < BUDGET_TYPES; t++)  // a budget with a rate, to be paid off over seconds
    if (s.net.seam.rules->per_second[t] > 0) {
      s.slots[5].budget.used[t] = static_cast<uint16_t>(3 * s.net.seam.rules->per_second[t]);
      break;
    }
  s.match.objectives[1].z -= 3.0f;
  s.player_count_changed = 1;
  s.next_count_report = WALL_START + 4;
  testing::internal::CaptureStdout();
  observe_create(s);  // status publications four times a second, no endpoint
  schedule_map_change(s, "vxl/next.vxl", MapPlan{});
  const uint64_t end = BASE + 40 * SECOND;
  uint64_t c = BASE + 5000000;
  size_t passes = 0;
  for (;;) {
    map_prep_wait(s);  // the worker as fast as ten real seconds would make it
    if (sleeping && server_quiet(s)) {
      uint64_t until = idle_sleep_until(s, c, wall_seconds_at(c));
      if (until != 0) {
        if (until >= end) until = end - 1;
        idle_catch_up(s, until);
        c = until;
        if (c == end - 1) break;
        continue;
      }
    }
    const uint64_t due = tick_deadline(s, c);
    if (due >= end) break;
    server_pass(s, clock_at(s, due), wall_at(due), false);
    passes++;
    c = due + 20000;  // the tick's own work
  }
  testing::internal::GetCapturedStdout();
  LoopRun r;
  r.map = serialised_map(*s.map);
  r.sent = ts.sent;
  r.prev_tick_time = s.prev_tick_time;
  r.clock_now = s.tick.clock_now;
  r.frame_time = s.tick.frame_time;
  r.world_update_time = s.match.world_update_time;
  r.last_second = s.last_second;
  r.map_change_time = s.map_change_time;
  r.next_count_report = s.next_count_report;
  r.player_count_changed = s.player_count_changed;
  r.flood_count = s.slots[3].flood_count;
  r.ticks_recorded = s.metrics.count;
  r.ticks_total = s.metrics.ticks_total;
  r.intel_z = s.match.objectives[1].z;
  r.passes = passes;
  r.publications = s.observe->sequence;
  r.next_publish = s.observe->next_publish;
  map_stream_cache() = MapStreamCache{};
  return r;
}

TEST(ShellIdle, SleepingThroughQuietTicksEndsAsTickingEveryOne) {
  load_english();
  TempDir dir;
  std::filesystem::create_directory("vxl");
  Map* next = map_create(true);
  map_fill_flat(*next, 30, 0x7F112233u);
  ASSERT_TRUE(map_save_vxl(*next, "vxl/next.vxl"));
  map_destroy(next);

  const LoopRun ticking = run(false);
  const LoopRun sleeping = run(true);
  EXPECT_EQ(ticking.map_change_time, 0);  // the change was done
  EXPECT_EQ(ticking.player_count_changed, 0);  // and the count reported
  EXPECT_TRUE(sleeping.map == ticking.map);
  EXPECT_EQ(sleeping.prev_tick_time, ticking.prev_tick_time);
  EXPECT_EQ(sleeping.clock_now, ticking.clock_now);
  EXPECT_EQ(sleeping.frame_time, ticking.frame_time);
  EXPECT_EQ(sleeping.world_update_time, ticking.world_update_time);
  EXPECT_EQ(sleeping.map_change_time, ticking.map_change_time);
  EXPECT_EQ(sleeping.next_count_report, ticking.next_count_report);
  EXPECT_EQ(sleeping.player_count_changed, ticking.player_count_changed);
  EXPECT_EQ(sleeping.flood_count, ticking.flood_count);
  EXPECT_EQ(sleeping.intel_z, ticking.intel_z);
  EXPECT_EQ(sleeping.ticks_total, ticking.ticks_total);
  EXPECT_EQ(sleeping.ticks_recorded, ticking.ticks_recorded);
  EXPECT_GT(ticking.publications, 150u);
  EXPECT_EQ(sleeping.publications, ticking.publications);
  EXPECT_EQ(sleeping.next_publish, ticking.next_publish);
  // Per-second work that changes nothing is left to the next tick that
  // runs; it is the last second either way once a tick has run.
  EXPECT_LE(sleeping.last_second, ticking.last_second);
  expect_same_sent(sleeping.sent, ticking.sent);
  // Ticking through the first seconds (until the counters are paid off and
  // the intel is down), then one tick per status publication (four a
  // second) and a few around the other events, asleep otherwise.
  EXPECT_GT(ticking.passes, 2390u);
  EXPECT_LT(sleeping.passes, ticking.passes / 5);
  free_language();
}

}  // namespace
