/*
 * Picks which map plays next from a circular list of entries and hands it to the map change code.
 * Choosing an entry only schedules it: r.current moves when the change has been carried out, so
 * until then it names the entry last put in place. Entries are probed by opening their files; one
 * that fails later, at the change itself, comes back through rotation_skip, which tries the
 * following one.
 */
#include "shell/rotation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "game/match.h"
#include "ops/config.h"
#include "base/language.h"
#include "base/log.h"
#include "platform/platform.h"
#include "shell/map_change.h"
#include "shell/server.h"

namespace {

constexpr int MISSING_MAP_TEXT = 139;
constexpr int LIST_TEXT = 142;
constexpr int LIST_CURRENT_TEXT = 143;
constexpr int NO_ROTATION_TEXT = 144;


// A generated entry has no file to find yet and always passes. For others this is only a probe,
// and the file can still be gone when the change is due.
bool map_opens(const RotationEntry& e) {
  if (e.generate) return true;
  char path[128];
  rotation_map_path(e, path, sizeof path);
  FILE* f = platform_open_regular(path, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// From entry `from` on, the first entry whose map opens; the others are
// reported. -1 when none does.
int first_opening_from(const Rotation& r, int from) {
  // k counts the entries tried while i wraps round, so each is tried at most once: from 2 of 3 the
  // order is 2, 0, 1.
  for (int k = 0; k < r.count; k++) {
    const int i = (from + k) % r.count;
    if (map_opens(r.entries[i])) return i;
    char path[128];
    rotation_map_path(r.entries[i], path, sizeof path);
    print_line(format_text(MISSING_MAP_TEXT, path));
  }
  return -1;
}

void schedule_entry(Server& s, int i) {
  const RotationEntry& e = s.rotation.entries[i];
  MapPlan plan;
  plan.set_mode = true;
  plan.mode = e.mode;
  // A plan's limit of 0 would keep the running match's limit, which may come from the previous
  // entry, so the configured one is filled in here.
  plan.cap_limit = e.cap_limit > 0 ? e.cap_limit : s.cfg.cap_limit;
  plan.rotation_entry = i;
  if (e.generate) {
    schedule_generated_map(s, e.has_seed ? e.seed : static_cast<uint32_t>(std::time(nullptr)), plan);
    return;
  }
  char path[128];
  rotation_map_path(e, path, sizeof path);
  schedule_map_change(s, path, plan);
}

void schedule_from(Server& s, int from) {
  const int i = first_opening_from(s.rotation, from);
  if (i >= 0) schedule_entry(s, i);
}

}  // namespace

void rotation_start_values(Server& s, StartValues& v) {
  Rotation& r = s.rotation;
  if (r.count == 0) return;
  r.current = first_opening_from(r, 0);
  // With no map opening, the start values stay as configured and current stays -1, from which
  // rotation_next begins at entry 0.
  if (r.current < 0) return;
  const RotationEntry& e = r.entries[r.current];
  // The configured map may already be open; it is closed before its handle is replaced.
  if (v.map_file != nullptr) std::fclose(v.map_file);
  v.map_file = nullptr;
  v.map_path[0] = 0;
  if (e.generate) {
    s.has_start_seed = e.has_seed;
    s.start_seed = e.seed;
  } else {
    rotation_map_path(e, v.map_path, sizeof v.map_path);
    v.map_file = platform_open_regular(v.map_path, "rb");
  }
  v.mode = e.mode;
  s.match.cap_limit = e.cap_limit > 0 ? e.cap_limit : s.cfg.cap_limit;
}

void rotation_next(Server& s) {
  const Rotation& r = s.rotation;
  if (r.count == 0) {
    print_console(format_text(NO_ROTATION_TEXT));
    return;
  }
  schedule_from(s, (r.current + 1) % r.count);
}

void rotation_skip(Server& s, int entry) {
  const Rotation& r = s.rotation;
  if (r.count == 0) return;
  char path[128];
  rotation_map_path(r.entries[entry], path, sizeof path);
  print_line(format_text(MISSING_MAP_TEXT, path));
  // Stop when every entry has failed in turn: the running map stays.
  const int next = (entry + 1) % r.count;
  // With 3 entries and current 0, failures of 1 and 2 move on to 2 and 0; when 0 fails too, next
  // is 1, where the round began, and it ends.
  if (next == (r.current + 1) % r.count) return;
  schedule_from(s, next);
}

void rotation_after_win(Server& s) {
  Rotation& r = s.rotation;
  if (s.match.matches_won == r.wins_seen) return;
  // Noted before the pending check, so a win during a pending change is used up and does not
  // trigger another change afterwards.
  r.wins_seen = s.match.matches_won;
  if (r.count == 0 || s.map_change_time != 0) return;
  rotation_next(s);
}

void rotation_print(const Server& s) {
  const Rotation& r = s.rotation;
  if (r.count == 0) {
    print_console(format_text(NO_ROTATION_TEXT));
    return;
  }
  for (int i = 0; i < r.count; i++)
    print_console(format_text(i == r.current ? LIST_CURRENT_TEXT : LIST_TEXT, i + 1, r.entries[i].text));
}
