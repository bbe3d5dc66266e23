#include "shell/snapshot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "base/file_replace.h"
#include "base/language.h"
#include "base/log.h"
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

// The map's VXL stream, byte for byte what map_serialise gives, copied in
// runs: the columns of a loaded map lie one after the other in the pool, and
// an edit moves only the columns it touches, so most of the map goes in a
// few large copies instead of 262,144 small ones. 0 when cap is too small.
size_t copy_map_stream(const Map& m, uint8_t* out, size_t cap) {
  size_t n = 0;
  uint32_t run_start = m.column_table[0], run_end = run_start;
  auto flush = [&]() {
    const size_t bytes = static_cast<size_t>(run_end - run_start) * 4;
    if (bytes > cap - n) return false;
    std::memcpy(out + n, &m.span_pool[run_start], bytes);
    n += bytes;
    return true;
  };
  for (int i = 0; i < MAP_COLUMNS; i++) {
    const uint32_t w = m.column_table[i];
    // Columns an edit moved lie anywhere in the pool: ask for them early.
#if defined(__GNUC__)
    if (i + 16 < MAP_COLUMNS) __builtin_prefetch(&m.span_pool[m.column_table[i + 16]]);
#endif
    if (w != run_end) {
      if (!flush()) return 0;
      run_start = w;
    }
    run_end = w + static_cast<uint32_t>(column_size(m, w)) / 4;
  }
  return flush() ? n : 0;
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
  st.size = copy_map_stream(*s.map, st.buffer, SNAPSHOT_CAP);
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

bool snapshot_resume(Server& s, const char* path) {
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
