// Test maps for the game-mode tests, written straight into the column store:
// every column is one span (solid from its top down), two pool words each at
// a fixed place, so any column's height can be changed without allocating.
#pragma once
#include "world/map.h"

namespace modes_test {

inline void set_column_top(Map& m, int x, int y, int top) {
  const uint32_t c = static_cast<uint32_t>(column_index(x, y));
  const uint32_t w = 1 + 2 * c;
  m.column_table[c] = w;
  // length 0 (last span), top_start = top_end = top, air_start 0.
  m.span_pool[w] = (static_cast<uint32_t>(top) << 8) | (static_cast<uint32_t>(top) << 16);
  m.span_pool[w + 1] = 0x7F808080u;
  map_mark_row_changed(m, y);
}

// Every column water (top 63) except those with land(x, y), which get top
// land_top.
template <typename F>
inline void fill_map(Map& m, int land_top, F land) {
  for (int y = 0; y < MAP_SIZE; y++)
    for (int x = 0; x < MAP_SIZE; x++) set_column_top(m, x, y, land(x, y) ? land_top : 63);
  m.span_pool[0] = 0;
}

inline void fill_flat(Map& m, int top) {
  fill_map(m, top, [](int, int) { return true; });
}

}  // namespace modes_test
