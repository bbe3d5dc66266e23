#include "base/rng.h"

namespace {
// One generator per thread: the game's lives on the main thread, and a map
// generated on a worker reseeds only that worker's, never the game's.
thread_local uint32_t rng_state = 1;
thread_local uint64_t rng_draws = 0;
}

void zdr_srand(uint32_t seed) { rng_state = seed; }

// A linear congruential generator with the classic 15-bit output.
int zdr_rand() {
  rng_draws++;
  rng_state = rng_state * 214013u + 2531011u;
  return static_cast<int>((rng_state >> 16) & 0x7FFF);
}

uint32_t zdr_rand_state() { return rng_state; }

uint64_t zdr_rand_draws() { return rng_draws; }
