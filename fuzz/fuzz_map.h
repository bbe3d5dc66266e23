// Map invariants for the fuzz targets: every column that differs from a
// reference map, and its four neighbours (whose colouring depends on it),
// must be in the canonical form the encoder produces.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <cstring>

#include "tests/support/map_check.h"
#include "world/map.h"

inline bool fuzz_neighbourhood_canonical(const Map& m, int x, int y) {
  static const int dx[5] = {0, 1, -1, 0, 0}, dy[5] = {0, 0, 0, 1, -1};
  for (int k = 0; k < 5; k++)
    if (!map_column_canonical(m, (x + dx[k]) & (MAP_SIZE - 1), (y + dy[k]) & (MAP_SIZE - 1), nullptr))
      return false;
  return true;
}

// The span format's own rules for column (x, y), whoever wrote it: heights in
// range, spans in increasing z, no voxel coloured twice, the chain ending in a
// last span inside the pool. A loaded file may colour voxels the encoder
// would leave hidden, so this, not the canonical form, is what a load keeps.
inline const char* fuzz_column_problem(const Map& m, int x, int y) {
  uint32_t w = m.column_table[column_index(x, y)];
  for (int spans = 0; spans < 65; spans++) {
    if (w == 0 || w >= POOL_WORDS) return "span header outside the pool";
    const int len = span_length(m, w), s = span_top_start(m, w), e = span_top_end(m, w);
    if (s > 63 || e > 63 || e < s - 1) return "span heights out of range";
    const int top = e - s + 1;
    if (len == 0) return w + static_cast<uint32_t>(top) < POOL_WORDS ? nullptr : "last span outside the pool";
    const int k = len - 1 - top;
    if (k < 0) return "span shorter than its top run";
    const uint32_t next = w + static_cast<uint32_t>(len);
    if (next >= POOL_WORDS) return "next span outside the pool";
    const int a = span_air_start(m, next), s2 = span_top_start(m, next);
    if (!(e < a && a <= s2)) return "spans out of order";
    if (a - k < e + 1) return "a voxel coloured twice";
    w = next;
  }
  return "more spans than levels";
}

// Reports the first non-canonical column of (x, y) and its neighbours, then
// stops the run as a finding.
inline void fuzz_require_column(const Map& m, int x, int y) {
  static const int dx[5] = {0, 1, -1, 0, 0}, dy[5] = {0, 0, 0, 1, -1};
  for (int k = 0; k < 5; k++) {
    std::string why;
    if (!map_column_canonical(m, (x + dx[k]) & (MAP_SIZE - 1), (y + dy[k]) & (MAP_SIZE - 1), &why)) {
      std::fprintf(stderr, "invariant broken: %s\n", why.c_str());
      break;
    }
  }
  __builtin_trap();
}

// The columns that differ from a reference map, found without walking all
// 262,144 columns: a column differs when its table entry moved, or when a
// pool word of its reference encoding changed (an edit in place).
struct FuzzMapDiff {
  const Map* before = nullptr;
  uint32_t used_words = 0;      // pool words 0..used_words-1 hold the reference columns
  std::vector<int32_t> owner;   // reference pool word -> its column, or -1

  void build(const Map& ref) {
    before = &ref;
    used_words = 1;
    for (int c = 0; c < MAP_COLUMNS; c++) {
      const uint32_t end = ref.column_table[c] + static_cast<uint32_t>(column_size(ref, ref.column_table[c])) / 4;
      if (end > used_words) used_words = end;
    }
    owner.assign(used_words, -1);
    for (int c = 0; c < MAP_COLUMNS; c++) {
      const uint32_t w = ref.column_table[c];
      const uint32_t n = static_cast<uint32_t>(column_size(ref, w)) / 4;
      for (uint32_t k = 0; k < n; k++) owner[w + k] = c;
    }
  }

  // Calls fn(column) for every differing column, possibly more than once.
  template <typename Fn>
  void for_each_changed(const Map& now, Fn fn) const {
    constexpr int BLOCK = 64;
    for (int c0 = 0; c0 < MAP_COLUMNS; c0 += BLOCK) {
      if (std::memcmp(&now.column_table[c0], &before->column_table[c0], BLOCK * 4) == 0) continue;
      for (int c = c0; c < c0 + BLOCK; c++)
        if (now.column_table[c] != before->column_table[c]) fn(c);
    }
    for (uint32_t w0 = 0; w0 < used_words; w0 += BLOCK) {
      const uint32_t n = used_words - w0 < BLOCK ? used_words - w0 : BLOCK;
      if (std::memcmp(&now.span_pool[w0], &before->span_pool[w0], n * 4) == 0) continue;
      for (uint32_t w = w0; w < w0 + n; w++)
        if (now.span_pool[w] != before->span_pool[w] && owner[w] >= 0) fn(owner[w]);
    }
  }
};

// Every changed column and its neighbours must be canonical (else a
// finding); returns the number of changed columns.
inline int fuzz_require_changes_canonical(const Map& now, const FuzzMapDiff& diff) {
  int n = 0;
  diff.for_each_changed(now, [&](int c) {
    n++;
    const int x = c % MAP_SIZE, y = c / MAP_SIZE;
    if (!fuzz_neighbourhood_canonical(now, x, y)) fuzz_require_column(now, x, y);
  });
  return n;
}
