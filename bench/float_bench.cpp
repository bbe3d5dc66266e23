// Terrain generation and floating-piece removal on a generated map.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "world/map.h"

namespace {

// The whole generator, as start-up runs it; items are map columns.
void BM_map_generate(benchmark::State& state) {
  Map* m = map_create();
  for (auto _ : state) map_generate(*m, 4242);
  state.SetItemsProcessed(state.iterations() * MAP_COLUMNS);
  map_destroy(m);
}
BENCHMARK(BM_map_generate)->Unit(benchmark::kMillisecond);

void BM_map_remove_all_floating(benchmark::State& state) {
  Map* m = map_create();
  map_generate(*m, 4242);
  map_decode_loaded(*m);  // shades and border fix, as after loading the saved file
  for (auto _ : state) map_remove_all_floating(*m);
  map_destroy(m);
}
BENCHMARK(BM_map_remove_all_floating)->Unit(benchmark::kMillisecond);

// A grenade box dug into a hillside, then the tick's floating check.
void BM_map_tick_floating_after_grenade(benchmark::State& state) {
  Map* m = map_create();
  map_generate(*m, 4242);
  map_decode_loaded(*m);
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int x = 40 + (i * 37) % 430, y = 40 + (i * 91) % 430;
    ++i;
    map_remove_box3(*m, x, y, std::min(map_top_z(*m, x, y) + 3, 61));  // leaves a roof
    state.ResumeTiming();
    map_tick_floating(*m);
  }
  map_destroy(m);
}
BENCHMARK(BM_map_tick_floating_after_grenade)->Unit(benchmark::kMicrosecond);

}  // namespace
