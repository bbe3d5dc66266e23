#include "shell/idle.h"

#include <cmath>
#include <cstdint>

#include "game/match.h"
#include "net/connection.h"
#include "net/query_port.h"
#include "net/join.h"
#include "net/map_stream.h"
#include "net/master.h"
#include "net/sender_budget.h"
#include "observe/observe.h"
#include "platform/platform.h"
#include "shell/server.h"
#include "world/map.h"

namespace {

// The loop wakes this long before an event of the wall clock, so that the
// event's tick and the one before it run as always (the prediction of a
// wall-clock second from the counter may be a little off).
constexpr double WAKE_AHEAD_SECONDS = 2.0 / 60.0;
// Never longer asleep than this (a safety net; every event is accounted for).
constexpr double LONGEST_SLEEP_SECONDS = 5.0;
// The master link is an ENet peer of its own with pings and resends: it is
// serviced at least this often.
constexpr double MASTER_SERVICE_SECONDS = 0.1;

bool objective_settled(const Map& m, const Objective& o) {
  const int x = static_cast<int>(o.x), y = static_cast<int>(o.y), z = static_cast<int>(o.z);
  return !map_is_solid(m, x, y, z - 1) && map_is_solid(m, x, y, z);
}

bool objectives_still(const Server& s) {
  const Match& m = s.match;
  for (uint32_t i = 0; i < m.objective_count && i < MAX_OBJECTIVES; i++) {
    const Objective& o = m.objectives[i];
    if (o.capture_rate != 0) return false;  // territory control: a capture under way
    const bool carried = m.game_mode == MODE_CTF && i < 2 && o.holder != -1;
    if (!carried && s.map != nullptr && !objective_settled(*s.map, o)) return false;
  }
  return true;
}

bool slots_still(const Server& s) {
  for (int i = 0; i < MAX_PLAYERS; i++) {
    if (s.match.players[i].connected) return false;
    const Slot& slot = s.slots[i];
    if (slot.flood_count > 0) return false;
    // A budget still to be paid off changes every second (a type without a
    // rate never does).
    const ClientRules* rules = s.net.seam.rules;
    for (int t = 0; t < BUDGET_TYPES; t++)
      if (slot.budget.used[t] != 0 && (rules == nullptr || rules->per_second[t] != 0)) return false;
  }
  return true;
}

bool map_work_done(const Server& s) {
  if (s.map != nullptr && s.map->flt.queue_count != 0) return false;
  if (map_stream_pending(map_stream_cache())) return false;
  const MapPrep& p = s.map_prep;
  if (p.old_map != nullptr || p.old_stream != nullptr) return false;  // waits to be freed
  // A preparation waiting for the worker is started by a tick.
  if (s.map_change_time != 0 && p.wanted && p.result == nullptr) return false;
  return true;
}

bool observe_still(const Server& s) {
  return s.observe == nullptr || !observe_picture_pending(*s.observe, s.map, s.tick.clock_now);
}

double counts_per_second() { return static_cast<double>(platform_counter_frequency()); }

// The counter value at which the wall clock reaches second `second`.
uint64_t at_wall_second(int64_t second, uint64_t now, double wall_now) {
  const double ahead = static_cast<double>(second) - wall_now;
  if (ahead <= 0) return now;
  return now + static_cast<uint64_t>(ahead * counts_per_second());
}

// The first second the tick's per-second work sees at or after `second`.
int64_t seen_second(const Server& s, int64_t second) {
  return second > s.last_second ? second : s.last_second + 1;
}

uint64_t counter_of_clock(const Server& s, double clock) {
  if (clock <= 0 || s.seconds_per_count <= 0) return s.clock_base;
  return s.clock_base + static_cast<uint64_t>(clock / static_cast<double>(s.seconds_per_count));
}

void earliest(uint64_t& e, uint64_t t) {
  if (t < e) e = t;
}

}  // namespace

// The statistics' and the remote console's own threads hand the tick their
// news: while the console waits for an answer, or a match is to be opened,
// the tick runs; the remote console's commands are taken only by ticks, so
// with it started the server never sleeps.
bool links_still(const Server& s) {
  if (s.remote.server != nullptr) return false;
  if (s.stats_link.reply_count != 0) return false;
  return s.stats == nullptr || s.stats_link.match_open || s.map_change_time != 0;
}

bool server_quiet(const Server& s) {
  // What the ticks slept through would do is what the last tick left: there
  // must have been one.
  if (s.metrics.ticks_total == 0) return false;
  if (game_host_in_use(s.net) || !links_still(s)) return false;
  if (s.match.grenade_count != 0 || s.match.vote_target >= 0) return false;
  if (s.match.matches_won != s.rotation.wins_seen) return false;
  if (s.cfg.snapshot_seconds > 0 && s.snapshot.next_second == 0) return false;
  return slots_still(s) && objectives_still(s) && map_work_done(s) && observe_still(s);
}

uint64_t idle_sleep_until(const Server& s, uint64_t now, double wall_now) {
  const double per_second = counts_per_second();
  const uint64_t ahead = static_cast<uint64_t>(WAKE_AHEAD_SECONDS * per_second);
  uint64_t e = now + static_cast<uint64_t>(LONGEST_SLEEP_SECONDS * per_second);
  // Events of the wall clock, whose seconds are predicted from the counter,
  // are woken for two ticks ahead.
  const auto wall_event = [&](int64_t second) {
    const uint64_t t = at_wall_second(seen_second(s, second), now, wall_now);
    earliest(e, t > ahead ? t - ahead : 0);
  };
  if (s.map_change_time != 0) wall_event(s.map_change_time);
  if (s.player_count_changed != 0) wall_event(s.next_count_report + 1);
  if (s.cfg.snapshot_seconds > 0) wall_event(s.snapshot.next_second);
  // What the statistics' writer has to say is said once a second.
  if (s.stats != nullptr) wall_event(s.last_second + 1);
  // The loop's own passes (not ticks) look at these: woken for exactly then.
  if (s.fleet.link != nullptr) earliest(e, s.fleet.next_health_ms * (platform_counter_frequency() / 1000u));
  if (s.service.watchdog_counts != 0) earliest(e, s.service.next_watchdog);
  // Events of the tick clock: woken for just before the very tick that
  // sees them, found on the ticks' own grid.
  const uint64_t master_due = s.master.host != nullptr
                                  ? counter_of_clock(s, s.last_worked_tick) +
                                        static_cast<uint64_t>(MASTER_SERVICE_SECONDS * per_second)
                                  : UINT64_MAX;
  const bool publishes = s.observe != nullptr;
  float prev = s.prev_tick_time;
  uint64_t at = counter_of_clock(s, prev);
  for (;;) {
    const uint64_t due = tick_deadline_after(s, prev, at);
    if (due >= e) break;
    const float clock = clock_at(s, due);
    if (due >= master_due || (publishes && static_cast<double>(clock) >= s.observe->next_publish)) {
      e = due - 1;
      break;
    }
    prev = clock;
    at = due;
  }
  if (e <= tick_deadline(s, now)) return 0;
  return e;
}

void idle_catch_up(Server& s, uint64_t now) {
  if (s.seconds_per_count <= 0) return;
  uint64_t at = counter_of_clock(s, s.prev_tick_time);
  for (;;) {
    const uint64_t due = tick_deadline(s, at);
    if (due > now) return;
    // The tick the loop would have run at `due`, with nothing to do but
    // what the clock moves.
    const float clock = clock_at(s, due);
    s.tick.clock_now = clock;
    s.tick.frame_time = std::fabs(clock - s.prev_tick_time);
    s.prev_tick_time = clock;
    if (s.match.world_update_time < clock) s.match.world_update_time = clock + 0.1f;
    metrics_record(s.metrics, 0.0f, s.tick.frame_time);
    at = due;
  }
}

int idle_wake_sources(const Server& s, int* fds, int cap) {
  int n = 0;
  const int all[4] = {game_host_socket(s.net), query_port_socket(s.net), master_socket(s.master),
                      console_input_fd()};
  for (int fd : all)
    if (n < cap) fds[n++] = fd;
  return n;
}

bool server_idle_pass(Server& s) {
  // Woken by a datagram or a key: the next tick takes it before any sleep.
  if (s.idle_woken || !server_quiet(s)) return false;
  const uint64_t now = platform_counter();
  const uint64_t until = idle_sleep_until(s, now, platform_wall_seconds());
  if (until == 0) return false;
  int fds[4];
  platform_wait_readable(fds, idle_wake_sources(s, fds, 4), until);
  const uint64_t woke = platform_counter();
  s.idle_woken = woke < until;
  idle_catch_up(s, woke);
  return true;
}
