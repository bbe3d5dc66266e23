// The two sources of new voxel colours: the builder's colour with a little
// random jitter, and an earth colour that darkens with depth.
#include <cstdlib>

#include "base/rng.h"
#include "world/map.h"

namespace {

constexpr int32_t EARTH_DEPTH[9] = {0x506050, 0x605848, 0x705040, 0x804838, 0x704030,
                                    0x603828, 0x503020, 0x402818, 0x302010};

}  // namespace

void select_build_colour(Map& m, uint32_t colour) {
  m.colour_source = 1;
  m.build_colour = colour | 0x7F000000u;
}

void select_earth_colour(Map& m) { m.colour_source = 0; }

uint32_t earth_colour(int x, int y, int z) {
  int32_t r = zdr_rand() & 7;
  int32_t lo = EARTH_DEPTH[z >> 3], hi = EARTH_DEPTH[(z >> 3) + 1], t = z & 7;
  int32_t rb = (((((hi & 0xFF00FF) - (lo & 0xFF00FF)) * t) >> 3) + lo) & 0xFF00FF;
  int32_t g = (((((hi & 0xFF00) - (lo & 0xFF00)) * t) >> 3) + lo) & 0xFF00;
  int32_t c = rb + g + 4 * std::abs((x & 7) - 4) * 65536 + 4 * std::abs((y & 7) - 4) * 256 +
              4 * std::abs((z & 7) - 4) + r * 0x010101;
  return static_cast<uint32_t>(c) | 0x3F000000u;
}

uint32_t colour_source_next(Map& m, int x, int y, int z) {
  if (m.colour_source == 1) {
    m.build_seed = m.build_seed * 27584621u + 1u;
    return (m.build_seed & 0x00070707u) ^ m.build_colour;
  }
  return earth_colour(x, y, z);
}
