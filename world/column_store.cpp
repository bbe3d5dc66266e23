// Column store: every column's span chain lives in one fixed pool of words,
// handed out by a bitmap allocator that searches first-fit from a rotating
// cursor. Word 0 is never handed out.
#include <cstdlib>
#include <cstring>

#include "world/map.h"

namespace {

inline bool word_used(const Map& m, uint32_t w) {
  // The reserved word 0 counts as used even before the first load marks it.
  return w == 0 || (m.pool_bitmap[w >> 5] >> (w & 31)) & 1u;
}

inline void mark_range(Map& m, uint32_t first, uint32_t end, bool used) {
  for (uint32_t w = first; w < end; w++) {
    uint32_t bit = 1u << (w & 31);
    if (used)
      m.pool_bitmap[w >> 5] |= bit;
    else
      m.pool_bitmap[w >> 5] &= ~bit;
  }
}

// One search from the current cursor to the end of the pool. Returns the
// first word of the run it marked, or 0 when it found none.
uint32_t alloc_pass(Map& m, uint32_t n) {
  const uint32_t limit = POOL_WORDS - n;
  while (m.pool_cursor < limit) {
    if (word_used(m, m.pool_cursor)) {
      m.pool_cursor += n;
      continue;
    }
    uint32_t p0 = m.pool_cursor;
    while (!word_used(m, p0 - 1)) p0--;  // word 0 is used, so this stops
    bool fits = true;
    for (uint32_t w = p0 + n - 1; w > m.pool_cursor; w--) {
      if (word_used(m, w)) {
        fits = false;
        break;
      }
    }
    if (!fits) {
      m.pool_cursor += n;
      continue;
    }
    mark_range(m, p0, p0 + n, true);
    m.pool_cursor = p0 + n;
    return p0;
  }
  return 0;
}

uint32_t alloc_two_passes(Map& m, uint32_t n) {
  uint32_t p = alloc_pass(m, n);
  if (p != 0) return p;
  m.pool_cursor = 0;
  return alloc_pass(m, n);
}

// Rewrites every live column contiguously from word 1, in pool order, so that
// fragmentation alone can never exhaust the pool. Needs no memory of its own:
// each live column's first pool word temporarily holds its column index while
// the header word waits in the column table. A column whose first word has
// already been freed (the one being replaced right now) is dropped; its
// table entry is left at 0 for the caller to overwrite.
void pool_compact(Map& m) {
  for (int i = 0; i < MAP_COLUMNS; i++)
    if (!word_used(m, m.column_table[i]) || m.column_table[i] == 0) m.column_table[i] = 0;
  std::memset(m.pool_bitmap, 0, sizeof m.pool_bitmap);
  for (int i = 0; i < MAP_COLUMNS; i++) {
    uint32_t w = m.column_table[i];
    if (w == 0) continue;
    m.pool_bitmap[w >> 5] |= 1u << (w & 31);
    m.column_table[i] = m.span_pool[w];
    m.span_pool[w] = static_cast<uint32_t>(i);
  }
  uint32_t dest = 1;
  for (uint32_t bw = 0; bw < POOL_WORDS / 32; bw++) {
    uint32_t bits = m.pool_bitmap[bw];
    while (bits != 0) {
      uint32_t w = bw * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
      bits &= bits - 1;
      uint32_t i = m.span_pool[w];
      m.span_pool[w] = m.column_table[i];
      uint32_t words = static_cast<uint32_t>(column_size(m, w)) / 4;
      std::memmove(&m.span_pool[dest], &m.span_pool[w], words * 4);
      m.column_table[i] = dest;
      dest += words;
    }
  }
  pool_reset(m, dest);
}

}  // namespace

int column_size(const Map& m, uint32_t column) {
  uint32_t w = column;
  while (span_length(m, w) != 0) w += span_length(m, w);
  return static_cast<int>((w - column) * 4 + 4 + 4 * (span_top_end(m, w) - span_top_start(m, w) + 1));
}

uint32_t column_alloc(Map& m, int bytes) {
  const uint32_t n = static_cast<uint32_t>(bytes) / 4;
  uint32_t p = alloc_two_passes(m, n);
  if (p != 0) return p;
  pool_compact(m);
  p = alloc_two_passes(m, n);
  if (p != 0) return p;
  std::exit(-1);  // the pool is truly full: end at once, as the server must
}

void column_free(Map& m, uint32_t column) {
  uint32_t words = static_cast<uint32_t>(column_size(m, column)) / 4;
  mark_range(m, column, column + words, false);
}

void pool_reset(Map& m, uint32_t end) {
  std::memset(m.pool_bitmap, 0, sizeof m.pool_bitmap);
  uint32_t full = end / 32;
  std::memset(m.pool_bitmap, 0xFF, full * 4);
  mark_range(m, full * 32, end, true);
  m.pool_cursor = end;
  map_mark_all_changed(m);  // a whole new pool: every band of the join stream is stale
}
