#include "shell/rng.h"

namespace {
uint32_t rng_state = 1;
}

void zdr_srand(uint32_t seed) { rng_state = seed; }

// A linear congruential generator with the classic 15-bit output.
int zdr_rand() {
  rng_state = rng_state * 214013u + 2531011u;
  return static_cast<int>((rng_state >> 16) & 0x7FFF);
}
