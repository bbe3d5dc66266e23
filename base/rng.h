// The program's pseudo-random generator, results 0..32767 on every platform
// (the C library's range on the original platform; glibc's rand() differs).
// One generator per thread: on the main thread placement, spawning and earth
// colours draw from it and the terrain generator reseeds it; a map generated
// on a worker thread draws from that thread's own.
#pragma once
#include <cstdint>

void zdr_srand(uint32_t seed);
int zdr_rand();
// The calling thread's generator state and the number of draws it has
// made, so that work done on another thread (decoding a map for a change)
// can draw from a copy of the game's generator and the game's then move on
// by as many draws.
uint32_t zdr_rand_state();
uint64_t zdr_rand_draws();
