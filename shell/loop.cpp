// The 60 Hz main loop: pacing and the fixed order of one tick.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "game/chat.h"
#include "game/match.h"
#include "game/tick.h"
#include "net/connection.h"
#include "net/join.h"
#include "net/master.h"
#include "observe/observe.h"
#include "platform/platform.h"
#include "shell/language.h"
#include "shell/log.h"
#include "shell/server.h"
#include "sim/grenade.h"
#include "world/map.h"

namespace {

constexpr float TICK_SECONDS = 0.016666668f;  // 1/60 as a 32-bit float
constexpr int64_t COUNT_REPORT_INTERVAL = 10;

void report_player_count(Server& s, int64_t now) {
  if (s.player_count_changed == 0 || now <= s.next_count_report) return;
  if (s.master_peer != nullptr) master_report_count(s);
  s.next_count_report = now + COUNT_REPORT_INTERVAL;
  s.player_count_changed = 0;
}

}  // namespace

void timed_map_change(Server& s, int64_t now) {
  if (s.map_change_time == 0 || now < s.map_change_time) return;
  FILE* f = std::fopen(s.map_file_name, "rb");
  if (f == nullptr) {
    print_line(format_text(20));  // tried again next second
    return;
  }
  char reason[128] = {};
  int r = map_read_file(*s.map, f, reason, sizeof reason);  // closes f
  if (r == MAP_READ_NO_FILE) {
    print_line(format_text(20));
    return;
  }
  if (r != MAP_READ_OK) {
    // The running map was left as it is; retrying a bad file every second helps nobody.
    print_line(format_text(95, s.map_file_name, reason));
    s.map_change_time = 0;
    return;
  }
  map_decode_loaded(*s.map);
  server_set_map_name(s, s.map_file_name);
  map_remove_all_floating(*s.map);
  reset_server_state(s);
  s.map_change_time = 0;
  if (s.match.ops.place_objectives != nullptr) s.match.ops.place_objectives(s);
  send_map(s, -1);
  send_state_data(s, -1);
  print_line(format_text(46));
}

void server_tick(Server& s, int64_t now) {
  service_master_link(s);
  service_game_host(s);
  if (now < 0) now = static_cast<int64_t>(std::time(nullptr));
  s.now = now;
  check_vote_expiry(s, now);
  if (now != s.last_second) {
    s.last_second = now;
    timed_map_change(s, now);
    decay_flood_counters(s.match);
  }
  report_player_count(s, now);
  tick_players(s, now);
  if (s.match.ops.settle_objectives != nullptr) s.match.ops.settle_objectives(s);
  world_tick(s);
  map_tick_floating(*s.map);
  // One band per tick keeps the joins' copy of the map close to current
  // without a noticeable cost in any one tick.
  refresh_map_transfer(s, 1);
  // What this tick queued for the peers goes out now, in one datagram per peer.
  flush_game_host(s);
  observe_tick(s);
}

bool server_pass(Server& s, float clock_value, int64_t wall_now, bool sleep) {
  s.clock_now = clock_value;
  s.frame_time = std::fabs(s.clock_now - s.prev_tick_time);
  if (static_cast<double>(s.frame_time) < static_cast<double>(TICK_SECONDS)) {
    if (sleep) platform_sleep_ms(1);
    return false;
  }
  s.prev_tick_time = s.clock_now;
  const uint64_t start = platform_counter();
  server_tick(s, wall_now);
  const uint64_t counts = platform_counter() - start;
  metrics_record(s.metrics,
                 static_cast<float>(static_cast<double>(counts) /
                                    static_cast<double>(platform_counter_frequency())),
                 s.frame_time);
  return true;
}
