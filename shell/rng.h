// The program's pseudo-random generator, results 0..32767 on every platform
// (the C library's range on the original platform; glibc's rand() differs).
// One process-wide generator: placement, spawning and earth colours draw from
// it, the terrain generator reseeds it.
#pragma once
#include <cstdint>

void zdr_srand(uint32_t seed);
int zdr_rand();
