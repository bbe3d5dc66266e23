// The cost of one join's map transfer preparation on a generated map with a
// few edits between joins: the cached band stream against compressing the
// whole serialised map with compress2, measured in the same run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <vector>

#include "net/map_chunks.h"
#include "net/map_stream.h"
#include "world/map.h"

namespace {

struct JoinFixture {
  Map* map = map_create(true);
  std::unique_ptr<MapStreamCache> cache = std::make_unique<MapStreamCache>();
  std::vector<uint8_t> raw = std::vector<uint8_t>(16u << 20);
  std::vector<uint8_t> packed = std::vector<uint8_t>(16u << 20);
  int edit = 0;
  JoinFixture() {
    map_generate(*map, 12345);
    map_decode_loaded(*map);
    map_remove_all_floating(*map);
    map_stream_update(*cache, *map);
  }
  ~JoinFixture() { map_destroy(map); }
  // A few players dug and built since the last join.
  void edits() {
    for (int i = 0; i < 4; i++, edit++) {
      int x = (edit * 97) % 512, y = (edit * 61) % 512;
      int z = map_top_z(*map, x, y);
      if (edit % 2)
        map_add_block(*map, x, y, z > 0 ? z - 1 : 0, 0x804020);
      else if (z < 62)
        map_remove_block(*map, x, y, z);
    }
  }
  size_t old_way() {
    size_t n = map_serialise(*map, raw.data(), raw.size());
    uLongf len = packed.size();
    compress2(packed.data(), &len, raw.data(), n, Z_DEFAULT_COMPRESSION);
    return len;
  }
  // What a join costs now: its request, compressed at once (a join spreads
  // the same work over a few ticks).
  size_t new_way() {
    const MapTicket t = map_stream_request(*cache, *map);
    map_stream_finish(*cache);
    return map_chunks_stream_length(*t->chunks);
  }
};

JoinFixture& fixture() {
  static JoinFixture f;
  return f;
}

void BM_JoinCompress2(benchmark::State& state) {
  JoinFixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.edits();
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.old_way());
  }
}
BENCHMARK(BM_JoinCompress2)->Unit(benchmark::kMillisecond);

void BM_JoinCachedStream(benchmark::State& state) {
  JoinFixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.edits();
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.new_way());
  }
}
BENCHMARK(BM_JoinCachedStream)->Unit(benchmark::kMillisecond);

// Both ways over the same edits, alternating, reported as a ratio.
void BM_JoinCostRatio(benchmark::State& state) {
  JoinFixture& f = fixture();
  using C = std::chrono::steady_clock;
  double old_s = 0, new_s = 0;
  size_t old_len = 0, new_len = 0;
  for (auto _ : state) {
    f.edits();
    auto t0 = C::now();
    new_len = f.new_way();
    auto t1 = C::now();
    old_len = f.old_way();
    auto t2 = C::now();
    new_s += std::chrono::duration<double>(t1 - t0).count();
    old_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["compress2_ms"] = 1000 * old_s / static_cast<double>(state.iterations());
  state.counters["cached_ms"] = 1000 * new_s / static_cast<double>(state.iterations());
  state.counters["speedup"] = old_s / new_s;
  state.counters["compress2_bytes"] = static_cast<double>(old_len);
  state.counters["cached_bytes"] = static_cast<double>(new_len);
}
BENCHMARK(BM_JoinCostRatio)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
