// The 60 Hz main loop: pacing and the fixed order of one tick.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "game/chat.h"
#include "game/grenades.h"
#include "game/match.h"
#include "game/tick.h"
#include "net/connection.h"
#include "net/join.h"
#include "net/master.h"
#include "net/sender_budget.h"
#include "observe/observe.h"
#include "platform/platform.h"
#include "base/language.h"
#include "base/log.h"
#include "shell/server.h"
#include "world/map.h"

namespace {

constexpr float TICK_SECONDS = 0.016666668f;  // 1/60 as a 32-bit float
constexpr int64_t COUNT_REPORT_INTERVAL = 10;

void report_player_count(Server& s, int64_t now) {
  if (s.player_count_changed == 0 || now <= s.next_count_report) return;
  if (s.master.peer != nullptr) master_report_count(s.master, s.match.player_count);
  s.next_count_report = now + COUNT_REPORT_INTERVAL;
  s.player_count_changed = 0;
}

}  // namespace

void server_tick(Server& s, int64_t now) {
  // Remote commands first, as the console's keys come before a pass.
  remote_console_tick(s);
  service_master_link(s.master, s.match.player_count);
  service_game_host(s.net);
  if (now < 0) now = static_cast<int64_t>(std::time(nullptr));
  s.tick.now = now;
  check_vote_expiry(s, now);
  const bool new_second = now != s.last_second;
  if (new_second) s.last_second = now;
  timed_map_change(s, now, new_second);
  if (new_second) {
    decay_flood_counters(s.slots);
    decay_sender_budgets(s.slots, *s.net.seam.rules);
    drop_late_joiners(s.net, now);
    observe_second(s);
  }
  report_player_count(s, now);
  tick_players(s, now);
  rotation_after_win(s);
  stats_link_tick(s, now);
  if (s.match.ops.settle_objectives != nullptr) s.match.ops.settle_objectives(s);
  world_tick(s);
  map_tick_floating(*s.map);
  snapshot_tick(s, now);
  // What this tick queued for the peers goes out now, in one datagram per peer.
  flush_game_host(s.net);
  observe_tick(s);
}

namespace {

// The pass's own test: has a tick's time passed since the previous tick?
bool tick_due(float clock_value, float prev_tick_time) {
  return static_cast<double>(std::fabs(clock_value - prev_tick_time)) >=
         static_cast<double>(TICK_SECONDS);
}

}  // namespace

uint64_t tick_deadline_after(const Server& s, float prev_tick, uint64_t from) {
  if (s.seconds_per_count <= 0.0f || tick_due(clock_at(s, from), prev_tick)) return from;
  // From a pass that did not tick, the test stays false until the clock has
  // moved a tick past the previous one and true from then on (the float
  // clock never goes back), so the first true value is found by halving.
  // The far end starts a little past the expected moment and doubles away
  // when the float clock is coarse.
  uint64_t low = from;  // tick_due false here
  uint64_t step = static_cast<uint64_t>(static_cast<double>(TICK_SECONDS) /
                                        static_cast<double>(s.seconds_per_count)) + 1;
  uint64_t high = from + step;
  for (int i = 0; i < 40 && !tick_due(clock_at(s, high), prev_tick); i++) {
    low = high;
    step *= 2;
    high = low + step;
  }
  while (high - low > 1) {
    const uint64_t mid = low + (high - low) / 2;
    if (tick_due(clock_at(s, mid), prev_tick))
      high = mid;
    else
      low = mid;
  }
  return high;
}

uint64_t tick_deadline(const Server& s, uint64_t from) {
  return tick_deadline_after(s, s.prev_tick_time, from);
}

bool server_pass(Server& s, float clock_value, int64_t wall_now, bool sleep) {
  s.tick.clock_now = clock_value;
  s.tick.frame_time = std::fabs(s.tick.clock_now - s.prev_tick_time);
  if (!tick_due(s.tick.clock_now, s.prev_tick_time)) {
    // One wake-up per tick instead of a nap every millisecond. Console keys
    // wait at most until then: the loop reads them before the next pass.
    if (sleep) platform_sleep_until(tick_deadline(s, platform_counter()));
    return false;
  }
  s.prev_tick_time = s.tick.clock_now;
  s.last_worked_tick = s.tick.clock_now;
  const uint64_t start = platform_counter();
  server_tick(s, wall_now);
  const uint64_t counts = platform_counter() - start;
  metrics_record(s.metrics,
                 static_cast<float>(static_cast<double>(counts) /
                                    static_cast<double>(platform_counter_frequency())),
                 s.tick.frame_time);
  return true;
}
