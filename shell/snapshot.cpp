#include "shell/snapshot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "shell/file_replace.h"
#include "shell/language.h"
#include "shell/log.h"
#include "shell/server.h"
#include "shell/worker.h"
#include "world/map.h"

namespace {

constexpr int WRITE_FAILED_TEXT = 145;
constexpr int RESUMED_TEXT = 146;
constexpr int UNUSABLE_TEXT = 147;
constexpr size_t SNAPSHOT_CAP = static_cast<size_t>(POOL_WORDS) * 4;

void report_failed_write(Server& s) {
  SnapshotState& st = s.snapshot;
  if (st.job == 0 || s.snapshot_worker == nullptr) return;
  bool ok = false;
  if (worker_finished(s.snapshot_worker, &ok) < st.job) return;
  if (!ok && st.reported_job != static_cast<int32_t>(st.job)) {
    st.reported_job = static_cast<int32_t>(st.job);
    print_line(format_text(WRITE_FAILED_TEXT, SNAPSHOT_MAP));
  }
}

}  // namespace

bool snapshot_take(Server& s) {
  SnapshotState& st = s.snapshot;
  if (s.snapshot_worker == nullptr) s.snapshot_worker = worker_create();
  if (worker_busy(s.snapshot_worker)) return false;
  report_failed_write(s);
  if (st.buffer == nullptr) {
    st.buffer = static_cast<uint8_t*>(std::malloc(SNAPSHOT_CAP));
    if (st.buffer == nullptr) return false;
  }
  // The copy is all the tick does; the disk is the writer's.
  st.size = map_serialise(*s.map, st.buffer, SNAPSHOT_CAP);
  if (st.size == 0) return false;
  const uint8_t* data = st.buffer;
  const size_t size = st.size;
  st.job = worker_try_start(s.snapshot_worker, [data, size] {
    platform_make_directory("vxl");
    return replace_file(SNAPSHOT_MAP, data, size);
  });
  return st.job != 0;
}

void snapshot_tick(Server& s, int64_t now) {
  const int seconds = s.cfg.snapshot_seconds;
  if (seconds <= 0) return;
  SnapshotState& st = s.snapshot;
  if (st.next_second == 0) st.next_second = now + seconds;
  if (now < st.next_second) return;
  if (snapshot_take(s)) st.next_second = now + seconds;
}

void snapshot_wait(Server& s) {
  if (s.snapshot_worker != nullptr) worker_wait_idle(s.snapshot_worker);
  report_failed_write(s);
}

bool snapshot_resume(Server& s) {
  // Snapshots are written in the server's folder, where the running server
  // works; the start may still be in another one.
  char path[4096];
  if (!platform_program_folder(path, sizeof path - 32)) path[0] = 0;
  std::strncat(path, path[0] != 0 ? "/" : "", sizeof path - std::strlen(path) - 1);
  std::strncat(path, SNAPSHOT_MAP, sizeof path - std::strlen(path) - 1);
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    print_line(format_text(UNUSABLE_TEXT, SNAPSHOT_MAP, "the file cannot be opened"));
    return false;
  }
  char reason[128] = {};
  const int r = map_read_file(*s.map, f, reason, sizeof reason);  // closes f
  if (r != MAP_READ_OK) {
    print_line(format_text(UNUSABLE_TEXT, SNAPSHOT_MAP, reason[0] != 0 ? reason : "unreadable"));
    return false;
  }
  map_decode_loaded(*s.map);
  print_line(format_text(RESUMED_TEXT, SNAPSHOT_MAP));
  return true;
}

void snapshot_free(Server& s) {
  worker_destroy(s.snapshot_worker);
  s.snapshot_worker = nullptr;
  std::free(s.snapshot.buffer);
  s.snapshot = SnapshotState{};
}
