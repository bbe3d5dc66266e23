// What a map snapshot costs the tick: the copy of the column data that the
// tick takes before a worker writes it (the write itself is off the tick and
// not timed here). On a generated map, unedited and after many edits (a
// building server, whose columns lie scattered over the pool).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/server.h"
#include "shell/snapshot.h"
#include "world/map.h"

namespace {

// The snapshot file goes to a folder of this process, removed at exit.
std::string work_folder;
void remove_work_folder() {
  std::string cmd = "rm -rf '" + work_folder + "'";
  if (std::system(cmd.c_str()) != 0) std::perror("rm");
}

void enter_work_folder() {
  if (!work_folder.empty()) return;
  char name[] = "/tmp/zdr_snapshot_bench.XXXXXX";
  if (mkdtemp(name) == nullptr || chdir(name) != 0) std::abort();
  work_folder = name;
  std::atexit(remove_work_folder);
}

Server* generated_server(int edits) {
  enter_work_folder();
  Server* s = new Server;
  server_init_record(*s);
  map_generate(*s->map, 4242);
  map_decode_loaded(*s->map);
  // Digs and builds spread over the map, as hours of play leave it.
  uint32_t r = 12345;
  for (int i = 0; i < edits; i++) {
    r = r * 1103515245u + 12345u;
    const int x = static_cast<int>(r >> 8) & 511, y = static_cast<int>(r >> 17) & 511;
    const int z = map_top_z(*s->map, x, y);
    if (i & 1) map_remove_block(*s->map, x, y, z);
    else if (z > 1) map_add_block(*s->map, x, y, z - 1, 0x00808080u);
  }
  map_tick_floating(*s->map);
  return s;
}

void BM_snapshot_copy_in_tick(benchmark::State& state) {
  Server* s = generated_server(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!snapshot_take(*s)) state.SkipWithError("writer busy");
    state.PauseTiming();
    snapshot_wait(*s);
    state.ResumeTiming();
  }
  state.counters["map_bytes"] = static_cast<double>(s->snapshot.size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s->snapshot.size));
  server_free_record(*s);
  delete s;
}
BENCHMARK(BM_snapshot_copy_in_tick)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
