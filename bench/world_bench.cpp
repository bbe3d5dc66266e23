// The voxel world's hot paths on a generated map: load and decode of a
// whole file, single-block edits, the grenade box, line of sight, solidity.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "world/map.h"

namespace {

// A generated map saved once to a file of this process, removed at exit.
std::string bench_file;
void remove_bench_file() { std::remove(bench_file.c_str()); }

const std::string& map_path() {
  if (bench_file.empty()) {
    bench_file = "/tmp/zdr_world_bench_" + std::to_string(static_cast<long>(::getpid())) + ".vxl";
    Map* m = map_create();
    map_generate(*m, 4242);
    map_save_vxl(*m, bench_file.c_str());
    map_destroy(m);
    std::atexit(remove_bench_file);
  }
  return bench_file;
}

Map* loaded_map() {
  Map* m = map_create();
  map_read_file(*m, std::fopen(map_path().c_str(), "rb"));
  map_decode_loaded(*m);
  return m;
}

void BM_map_load_decode(benchmark::State& state) {
  Map* m = map_create();
  map_path();  // generated and saved before timing
  for (auto _ : state) {
    int r = map_read_file(*m, std::fopen(map_path().c_str(), "rb"));
    map_decode_loaded(*m);
    benchmark::DoNotOptimize(r);
  }
  map_destroy(m);
}
BENCHMARK(BM_map_load_decode)->Unit(benchmark::kMillisecond);

// One block added on top of a column and removed again.
void BM_map_add_remove_block(benchmark::State& state) {
  Map* m = loaded_map();
  int i = 0;
  for (auto _ : state) {
    const int x = (i * 37) & 511, y = (i * 91) & 511;
    ++i;
    const int z = map_top_z(*m, x, y) - 1;
    if (z < 0) continue;
    map_add_block(*m, x, y, z, 0x00808080);
    map_remove_block(*m, x, y, z);
    m->flt.queue_count = 0;
  }
  state.SetItemsProcessed(state.iterations() * 2);
  map_destroy(m);
}
BENCHMARK(BM_map_add_remove_block);

void BM_map_remove_box3(benchmark::State& state) {
  Map* m = loaded_map();
  int i = 0;
  for (auto _ : state) {
    const int x = (i * 37) & 511, y = (i * 91) & 511;
    ++i;
    int z = map_top_z(*m, x, y) + 1;
    map_remove_box3(*m, x, y, z > 62 ? 62 : z);
    m->flt.queue_count = 0;
  }
  map_destroy(m);
}
BENCHMARK(BM_map_remove_box3);

// Lines of up to 32 voxels a little above the ground.
void BM_map_line_clear(benchmark::State& state) {
  Map* m = loaded_map();
  uint32_t seed = 1;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  int clear = 0;
  for (auto _ : state) {
    const float x = 20.0f + next() * 470.0f, y = 20.0f + next() * 470.0f;
    const float z = static_cast<float>(map_top_z(*m, static_cast<int>(x), static_cast<int>(y))) - 2.5f;
    clear += map_line_clear(*m, x, y, z, x + next() * 20.0f - 10.0f, y + next() * 20.0f - 10.0f,
                            z + next() * 10.0f - 5.0f);
  }
  benchmark::DoNotOptimize(clear);
  map_destroy(m);
}
BENCHMARK(BM_map_line_clear);

void BM_map_is_solid(benchmark::State& state) {
  Map* m = loaded_map();
  uint32_t seed = 1;
  int solid = 0;
  for (auto _ : state) {
    seed = seed * 1664525u + 1013904223u;
    solid += map_is_solid(*m, static_cast<int>(seed >> 23), static_cast<int>((seed >> 14) & 511),
                          static_cast<int>((seed >> 8) & 63));
  }
  benchmark::DoNotOptimize(solid);
  map_destroy(m);
}
BENCHMARK(BM_map_is_solid);

}  // namespace
