#include "shell/map_prep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/file_replace.h"
#include "base/rng.h"
#include "net/join.h"
#include "net/map_stream.h"
#include "shell/map_change.h"
#include "shell/server.h"
#include "shell/worker.h"
#include "world/map.h"

namespace {

Worker* worker_of(Server& s) {
  if (s.map_worker == nullptr) s.map_worker = worker_create();
  return s.map_worker;
}

// Reads, decodes and compresses the file at path into r, drawing earth
// colours from a generator that starts at rng_state.
void prepare(PreparedMap& r, const std::string& path, uint32_t rng_state) {
  r.file = platform_file_identity(path.c_str());
  r.status = MAP_READ_NO_FILE;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return;
  Map* m = map_create(true);
  r.status = map_read_file(*m, f, r.reason, sizeof r.reason);  // closes f
  if (r.status != MAP_READ_OK) {
    map_destroy(m);
    return;
  }
  zdr_srand(rng_state);
  const uint64_t before = zdr_rand_draws();
  map_decode_loaded(*m);
  map_remove_all_floating(*m);
  r.rng_draws = zdr_rand_draws() - before;
  r.map = m;
  auto* cache = new MapStreamCache;
  map_stream_request(*cache, *m);
  if (map_stream_finish(*cache)) {
    r.stream = cache;
  } else {
    delete cache;
  }
}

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

// What only the tick thread may let go of: the stream copies whose chunk
// layouts ENet's packets count on that thread.
void drop_shared_parts(MapStreamCache& c) {
  c.jobs.clear();
  c.chunks.reset();
}

void free_records(Map* m, MapStreamCache* c) {
  map_destroy(m);
  delete c;
}

// Starts the preparation of the pending change when the worker is free.
void try_start(Server& s) {
  MapPrep& p = s.map_prep;
  if (p.job != 0 || p.result != nullptr) return;
  auto* r = new PreparedMap{};
  r->generation = p.generation;
  const std::string path = s.map_file_name;
  const bool generate = s.map_plan.generate;
  const uint32_t seed = s.map_plan.seed;
  const uint32_t rng_state = zdr_rand_state();
  const uint64_t job = worker_try_start(worker_of(s), [r, path, generate, seed, rng_state] {
    if (generate) write_generated_map(seed);  // a failure leaves what the file holds, as any change finds it
    prepare(*r, path, rng_state);
    return true;
  });
  if (job == 0) {
    delete r;  // the worker is busy: map_prep_step tries again
    return;
  }
  p.job = job;
  p.result = r;
}

bool finished(Server& s) {
  const MapPrep& p = s.map_prep;
  return p.job != 0 && s.map_worker != nullptr && worker_finished(s.map_worker) >= p.job;
}

// Hands replaced records to the worker to free; they wait while it is busy.
void free_later(Server& s, Map* m, MapStreamCache* c) {
  MapPrep& p = s.map_prep;
  if (c != nullptr) drop_shared_parts(*c);
  if (p.old_map != nullptr || p.old_stream != nullptr) {
    // One change's records are still waiting: these go at once.
    free_records(m, c);
    return;
  }
  p.old_map = m;
  p.old_stream = c;
}

// Drops what the pending preparation made, if it is done.
void forget_result(Server& s) {
  MapPrep& p = s.map_prep;
  if (p.result == nullptr) return;
  if (!finished(s)) return;  // running: its result is found stale later
  PreparedMap* r = p.result;
  p.result = nullptr;
  p.job = 0;
  free_later(s, r->map, r->stream);
  delete r;
}

}  // namespace

void map_prep_schedule(Server& s) {
  MapPrep& p = s.map_prep;
  p.generation++;
  p.wanted = true;
  forget_result(s);
  try_start(s);
}

void map_prep_step(Server& s) {
  MapPrep& p = s.map_prep;
  if (s.map_change_time != 0 && p.wanted) {
    if (p.result != nullptr && finished(s) && p.result->generation != p.generation) forget_result(s);
    if (p.result == nullptr) try_start(s);
  }
  if ((p.old_map != nullptr || p.old_stream != nullptr) && s.map_worker != nullptr) {
    Map* m = p.old_map;
    MapStreamCache* c = p.old_stream;
    if (worker_try_start(s.map_worker, [m, c] {
          free_records(m, c);
          return true;
        }) != 0) {
      p.old_map = nullptr;
      p.old_stream = nullptr;
    }
  }
}

PreparedMap* map_prep_take(Server& s) {
  MapPrep& p = s.map_prep;
  if (p.result == nullptr || !finished(s)) return nullptr;
  PreparedMap* r = p.result;
  if (r->generation != p.generation ||
      !same_file_identity(r->file, platform_file_identity(s.map_file_name))) {
    // Made for an earlier change, or the file changed since it was read.
    forget_result(s);
    try_start(s);
    return nullptr;
  }
  p.result = nullptr;
  p.job = 0;
  p.wanted = false;
  return r;
}

bool map_prep_pending(const Server& s) {
  const MapPrep& p = s.map_prep;
  if (s.map_change_time == 0 || !p.wanted) return false;
  if (p.result == nullptr) return true;  // waits for the worker
  return s.map_worker == nullptr || worker_finished(s.map_worker) < p.job;
}

bool map_prep_has_map(const Server& s) {
  const MapPrep& p = s.map_prep;
  return p.wanted && p.result != nullptr && s.map_worker != nullptr &&
         worker_finished(s.map_worker) >= p.job && p.result->status == MAP_READ_OK;
}

void map_prep_swap_in(Server& s, PreparedMap* p) {
  Map* old = s.map;
  Map* fresh = p->map;
  // The build colours' own generator is the map record's, never reseeded.
  fresh->build_colour = old->build_colour;
  fresh->build_seed = old->build_seed;
  s.map = fresh;
  s.net.map = fresh;
  // Transfers of the old map still waiting for bands get them first.
  MapStreamCache& live = map_stream_cache();
  if (!map_stream_finish(live)) std::exit(-1);
  std::swap(live, *p->stream);
  for (uint64_t i = 0; i < p->rng_draws; i++) zdr_rand();
  free_later(s, old, p->stream);
  map_prep_step(s);  // the worker is free now: it takes them at once
  delete p;
}

void map_prep_free(PreparedMap* p) {
  if (p == nullptr) return;
  if (p->stream != nullptr) drop_shared_parts(*p->stream);
  free_records(p->map, p->stream);
  delete p;
}

void map_prep_wait(Server& s) {
  // A step may find the worker busy with the other kind of job: twice.
  for (int i = 0; i < 2; i++) {
    map_prep_step(s);
    if (s.map_worker != nullptr) worker_wait_idle(s.map_worker);
  }
}

void map_prep_stop(Server& s) {
  worker_destroy(s.map_worker);  // waits for a job that runs
  s.map_worker = nullptr;
  MapPrep& p = s.map_prep;
  map_prep_free(p.result);
  p.result = nullptr;
  p.job = 0;
  if (p.old_stream != nullptr) drop_shared_parts(*p.old_stream);
  free_records(p.old_map, p.old_stream);
  p.old_map = nullptr;
  p.old_stream = nullptr;
}
