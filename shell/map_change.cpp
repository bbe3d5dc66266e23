#include "shell/map_change.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/join_messages.h"
#include "game/match.h"
#include "net/join.h"
#include "net/messages.h"
#include "net/send.h"
#include "platform/platform.h"
#include "base/file_replace.h"
#include "base/language.h"
#include "base/log.h"
#include "shell/map_prep.h"
#include "shell/rotation.h"
#include "shell/server.h"
#include "shell/worker.h"
#include "world/map.h"

namespace {

constexpr int SEED_TEXT = 130;
constexpr int MAP_CHANGED_TEXT = 221;

// What follows the new map's being in place, however it got there.
void finish_change(Server& s, int64_t now) {
  stats_link_map_ending(s, now);
  server_set_map_name(s, s.map_file_name);
  reset_server_state(s);
  const MapPlan done = s.map_plan;
  s.played_seed_known = done.generate;
  s.played_seed = done.seed;
  s.map_plan = MapPlan{};
  if (done.set_mode) install_game_mode(s.match, done.mode);
  if (done.cap_limit > 0) s.match.cap_limit = done.cap_limit;
  if (done.rotation_entry >= 0) s.rotation.current = done.rotation_entry;
  if (s.match.ops.place_objectives != nullptr) s.match.ops.place_objectives(s);
  send_map(s.net, -1);
  send_state_data(s, -1);
  stats_link_match_started(s, now);
  s.counters->map_changes++;
  const char* mode = mode_word(s.match.game_mode);
  print_report(MAP_CHANGED_TEXT, format_text(MAP_CHANGED_TEXT, s.map_file_name, mode),
               {{"map", s.map_file_name}, {"map_name", s.map_name}, {"mode", mode}});
}

// A file that did not open at the change: skipped in a rotation, otherwise
// tried again every second.
void file_missing(Server& s) {
  if (s.map_plan.rotation_entry >= 0) {
    s.map_change_time = 0;
    rotation_skip(s, s.map_plan.rotation_entry);
    return;
  }
  print_line(format_text(20));
}

// A file that is no valid map: the running map stays, and retrying a bad
// file every second helps nobody.
void file_refused(Server& s, const char* reason) {
  print_line(format_text(95, s.map_file_name, reason));
  s.map_change_time = 0;
  if (s.map_plan.rotation_entry >= 0) rotation_skip(s, s.map_plan.rotation_entry);
}

// The change with what the worker prepared: the tick only swaps.
void change_prepared(Server& s, PreparedMap* p, int64_t now) {
  if (p->status == MAP_READ_NO_FILE) {
    map_prep_free(p);
    file_missing(s);
    if (s.map_change_time != 0) map_prep_schedule(s);  // a fresh look for the next second
    return;
  }
  if (p->status != MAP_READ_OK) {
    file_refused(s, p->reason);
    map_prep_free(p);
    return;
  }
  if (p->stream == nullptr) std::exit(-1);  // compression failed: no safe way to go on
  map_prep_swap_in(s, p);
  finish_change(s, now);
}

// The change read and decoded in this tick: what a change due without a
// preparation does (one scheduled by hand, in tests).
void change_now(Server& s, int64_t now) {
  FILE* f = std::fopen(s.map_file_name, "rb");
  if (f == nullptr) {
    file_missing(s);
    return;
  }
  char reason[128] = {};
  int r = map_read_file(*s.map, f, reason, sizeof reason);  // closes f
  if (r == MAP_READ_NO_FILE) {
    print_line(format_text(20));
    return;
  }
  if (r != MAP_READ_OK) {
    file_refused(s, reason);
    return;
  }
  map_decode_loaded(*s.map);
  map_remove_all_floating(*s.map);
  finish_change(s, now);
}

}  // namespace

void reset_server_state(Server& s) {
  begin_next_match(s);
  s.map_change_time = 0;
}

void schedule_map_change(Server& s, const char* path, const MapPlan& plan) {
  std::snprintf(s.map_file_name, sizeof s.map_file_name, "%s", path);
  s.map_change_time = s.last_second + MAP_CHANGE_DELAY;
  s.map_plan = plan;
  // The ten seconds are the worker's to read, decode and compress the map.
  map_prep_schedule(s);
  uint8_t msg[4 + sizeof s.map_file_name];
  const size_t len = build_map_change(msg, MAP_CHANGE_DELAY, s.map_file_name, sizeof msg);
  send_to_all(s, msg, len, SEND_RELIABLE);
  print_console(format_text(42, s.map_file_name, MAP_CHANGE_DELAY));
}

void schedule_generated_map(Server& s, uint32_t seed, MapPlan plan) {
  plan.generate = true;
  plan.seed = seed;
  print_line(format_text(SEED_TEXT, seed));
  // The worker generates and writes the map, then prepares it like any file.
  schedule_map_change(s, GENERATED_MAP, plan);
}

void generate_map_now(Server& s, uint32_t seed) {
  print_line(format_text(SEED_TEXT, seed));
  map_generate(*s.map, seed);
  s.played_seed_known = true;
  s.played_seed = seed;
  std::snprintf(s.map_file_name, sizeof s.map_file_name, "%s", GENERATED_MAP);
  platform_make_directory("vxl");
  map_save_vxl(*s.map, s.map_file_name);
}

void timed_map_change(Server& s, int64_t now, bool new_second) {
  map_prep_step(s);
  if (s.map_change_time == 0 || now < s.map_change_time) return;
  // The tick never waits for the worker: it looks again next tick.
  if (map_prep_pending(s)) return;
  // A prepared map is put in place at once; what did not open or was refused
  // is looked at once a second, as a change read in the tick would be.
  if (!new_second && !map_prep_has_map(s)) return;
  PreparedMap* p = map_prep_take(s);
  if (p == nullptr) {
    if (map_prep_pending(s) || !new_second) return;  // prepared anew: the file changed
    change_now(s, now);
    return;
  }
  change_prepared(s, p, now);
}

void stop_map_worker(Server& s) { map_prep_stop(s); }
