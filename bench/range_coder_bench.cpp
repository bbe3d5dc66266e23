// The range coder of the game host's datagrams: ENet's own encoder beside
// ours (byte-identical output) on the same game datagrams, 32 players in each
// world update, in bytes of input per microsecond.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <chrono>
#include <memory>
#include <vector>

#include "net/range_coder.h"
#include "tests/support/datagrams.h"

namespace {

// Both coders run over one shared set of 64 sample datagrams, built on first use and kept until
// exit. Each helper compresses the whole set with one reused coder and returns the summed output
// length, so one iteration is one pass over the set. Two benchmarks report a coder's throughput
// alone; the last runs both in one loop and compares them.
struct Datagrams {
  std::vector<SampleDatagram> all = std::vector<SampleDatagram>(64);
  size_t bytes = 0;
  Datagrams() {
    for (size_t i = 0; i < all.size(); i++) {
      sample_game_datagram(i + 1, all[i]);
      bytes += all[i].total;
    }
  }
};

const Datagrams& datagrams() {
  static Datagrams d;
  return d;
}

// Each datagram overwrites the one before, as only lengths are kept. The limit passed to both
// coders is the datagram's own total, not this size, so no sample may exceed 4096 bytes.
uint8_t out[4096];

// With the limit equal to the input length, ENet returns 0 for a datagram that does not fit, which
// then adds nothing to the sum.
size_t enet_all(void* enet) {
  size_t n = 0;
  for (const SampleDatagram& d : datagrams().all)
    n += enet_range_coder_compress(enet, d.buffers.data(), d.buffers.size(), d.total, out, d.total);
  return n;
}

size_t ours_all(RangeEncoder& e) {
  size_t n = 0;
  for (const SampleDatagram& d : datagrams().all)
    n += range_encode(e, d.buffers.data(), d.buffers.size(), d.total, out, d.total);
  return n;
}

// Counts input bytes, not compressed ones. Call it after the loop, when the iteration count is
// final.
void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(datagrams().bytes) * state.iterations());
}

void BM_RangeCoderEnet(benchmark::State& state) {
  void* enet = enet_range_coder_create();
  for (auto _ : state) benchmark::DoNotOptimize(enet_all(enet));
  set_bytes(state);
  enet_range_coder_destroy(enet);
}
BENCHMARK(BM_RangeCoderEnet);

void BM_RangeCoderOurs(benchmark::State& state) {
  auto e = std::make_unique<RangeEncoder>();
  for (auto _ : state) benchmark::DoNotOptimize(ours_all(*e));
  set_bytes(state);
}
BENCHMARK(BM_RangeCoderOurs);

// Both over the same datagrams, alternating, reported side by side in bytes
// of input per microsecond.
void BM_RangeCoderRatio(benchmark::State& state) {
  using C = std::chrono::steady_clock;
  void* enet = enet_range_coder_create();
  auto e = std::make_unique<RangeEncoder>();
  double enet_s = 0, ours_s = 0;
  size_t enet_out = 0, ours_out = 0;
  for (auto _ : state) {
    auto t0 = C::now();
    enet_out = enet_all(enet);
    // This reading both ends ENet's span and starts ours, so no time falls between the two.
    auto t1 = C::now();
    ours_out = ours_all(*e);
    auto t2 = C::now();
    enet_s += std::chrono::duration<double>(t1 - t0).count();
    ours_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double bytes = static_cast<double>(datagrams().bytes) * static_cast<double>(state.iterations());
  // Bytes over seconds, divided by 1e6, gives bytes per microsecond: 64000 bytes in 0.001 s is 64.
  state.counters["enet_bytes_per_us"] = bytes / enet_s / 1e6;
  state.counters["ours_bytes_per_us"] = bytes / ours_s / 1e6;
  // Above 1 means ours took less time: 0.006 s against 0.002 s gives 3.
  state.counters["speedup"] = enet_s / ours_s;
  // Compares the summed lengths of the last pass only, not the bytes themselves.
  state.counters["same_length"] = enet_out == ours_out ? 1 : 0;
  enet_range_coder_destroy(enet);
}
BENCHMARK(BM_RangeCoderRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
