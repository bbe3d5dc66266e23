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
#include "shell/rotation.h"
#include "shell/server.h"
#include "shell/worker.h"
#include "world/map.h"

namespace {

constexpr int SEED_TEXT = 130;

// The generator's job: the map of seed in a map of its own, written as one
// file through a temporary one (a half-written file is never played).
bool write_generated_map(uint32_t seed) {
  Map* m = map_create(true);
  if (m == nullptr) return false;
  map_generate(*m, seed);
  std::vector<uint8_t> bytes(static_cast<size_t>(POOL_WORDS) * 4);
  const size_t n = map_serialise(*m, bytes.data(), bytes.size());
  map_destroy(m);
  platform_make_directory("vxl");
  return n > 0 && replace_file(GENERATED_MAP, bytes.data(), n);
}

// Starts the generator for the pending change unless it runs already; true
// once the map of the pending change is written (or failed to be: the
// change then finds what the file holds, as any change does).
bool generated_map_ready(Server& s) {
  MapPlan& plan = s.map_plan;
  if (s.map_worker == nullptr) s.map_worker = worker_create();
  if (plan.job == 0) {
    const uint32_t seed = plan.seed;
    plan.job = worker_try_start(s.map_worker, [seed] { return write_generated_map(seed); });
    if (plan.job == 0) return false;  // an earlier map is still being made
  }
  return worker_finished(s.map_worker) >= plan.job;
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
  uint8_t msg[4 + sizeof s.map_file_name];
  const size_t len = build_map_change(msg, MAP_CHANGE_DELAY, s.map_file_name, sizeof msg);
  send_to_all(s, msg, len, SEND_RELIABLE);
  print_console(format_text(42, s.map_file_name, MAP_CHANGE_DELAY));
}

void schedule_generated_map(Server& s, uint32_t seed, MapPlan plan) {
  plan.generate = true;
  plan.seed = seed;
  plan.job = 0;
  print_line(format_text(SEED_TEXT, seed));
  schedule_map_change(s, GENERATED_MAP, plan);
  // The generator starts at once, so the map is usually there long before
  // the ten seconds are over.
  generated_map_ready(s);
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

void timed_map_change(Server& s, int64_t now) {
  if (s.map_change_time == 0 || now < s.map_change_time) return;
  MapPlan& plan = s.map_plan;
  // The tick never waits for the generator: the change comes a second later.
  if (plan.generate && !generated_map_ready(s)) return;
  FILE* f = std::fopen(s.map_file_name, "rb");
  if (f == nullptr && plan.rotation_entry >= 0) {
    s.map_change_time = 0;
    rotation_skip(s, plan.rotation_entry);
    return;
  }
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
    if (plan.rotation_entry >= 0) rotation_skip(s, plan.rotation_entry);
    return;
  }
  map_decode_loaded(*s.map);
  stats_link_map_ending(s, now);
  server_set_map_name(s, s.map_file_name);
  map_remove_all_floating(*s.map);
  reset_server_state(s);
  const MapPlan done = plan;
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
  print_line(format_text(46));
}

void stop_map_worker(Server& s) {
  worker_destroy(s.map_worker);
  s.map_worker = nullptr;
}
