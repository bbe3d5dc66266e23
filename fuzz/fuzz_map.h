// Map invariants for the fuzz targets: every column that differs from a
// reference map, and its four neighbours (whose colouring depends on it),
// must be in the canonical form the encoder produces.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "tests/support/map_check.h"
#include "world/map.h"

FUZZ_UNTRACED inline bool fuzz_neighbourhood_canonical(const Map& m, int x, int y) {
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
FUZZ_UNTRACED inline const char* fuzz_column_problem(const Map& m, int x, int y) {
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

// Undoing one input's map edits: the map records the columns its edits touch
// (Map::edit_log), and afterwards exactly those columns (table entries, pool
// words, bitmap bits) and the map's small state go back to a saved copy, so
// an input costs about what its edits cost instead of an 18 MiB copy. The
// saved copy is a byte copy of the map taken before the log was attached.
// Pool words that were handed out and freed again during the input keep what
// they were given: nothing reads a free word.
struct FuzzMapUndo {
  const Map* saved = nullptr;
  MapEditLog* log = nullptr;
  std::vector<uint32_t> stamp;  // column -> the generation that last listed it
  uint32_t generation = 1;
  std::vector<int32_t> touched;  // this input's columns, each once
  bool listed = false;

  void attach(Map& m, const Map& saved_copy) {
    saved = &saved_copy;
    if (log == nullptr) log = static_cast<MapEditLog*>(std::calloc(1, sizeof(MapEditLog)));
    if (log == nullptr) std::abort();
    m.edit_log = log;
    stamp.assign(MAP_COLUMNS, 0);
    touched.reserve(MapEditLog::CAPACITY);
  }

  // Keeps a copy of m as it is now, to go back to, and records m's edits.
  void snapshot(Map& m) {
    Map* copy = static_cast<Map*>(std::malloc(sizeof(Map)));
    if (copy == nullptr) std::abort();
    std::memcpy(static_cast<void*>(copy), &m, sizeof(Map));
    attach(m, *copy);
  }

  // The whole map may have changed (a load, a compaction, an overflowing log).
  bool whole() const { return log->all != 0; }

  // The columns touched since the last restore, each once.
  FUZZ_UNTRACED const std::vector<int32_t>& columns() {
    if (listed) return touched;
    touched.clear();
    for (int i = 0; i < log->count; i++) {
      const int32_t c = log->columns[i];
      if (stamp[c] == generation) continue;
      stamp[c] = generation;
      touched.push_back(c);
    }
    listed = true;
    return touched;
  }

  FUZZ_UNTRACED static void mark(Map& m, uint32_t first, uint32_t words, bool used) {
    for (uint32_t w = first; w < first + words; w++) {
      if (used)
        m.pool_bitmap[w >> 5] |= 1u << (w & 31);
      else
        m.pool_bitmap[w >> 5] &= ~(1u << (w & 31));
    }
  }

  FUZZ_UNTRACED static void restore_float(FloatState& to, const FloatState& from) {
    to.queue_count = from.queue_count;
    std::memcpy(to.queue, from.queue, sizeof to.queue[0] * static_cast<size_t>(from.queue_count));
    to.stack_count = from.stack_count;
    std::memcpy(to.stack, from.stack, sizeof to.stack[0] * static_cast<size_t>(from.stack_count));
    to.piece_count = from.piece_count;
    std::memcpy(to.pieces, from.pieces, sizeof to.pieces);
    std::memcpy(to.buckets, from.buckets, sizeof to.buckets);
    to.seen_count = from.seen_count;
    if (from.seen_count > 0 && from.seen_count <= FLOAT_SEEN_MAX) {
      const size_t n = static_cast<size_t>(from.seen_count);
      std::memcpy(to.seen_id, from.seen_id, sizeof to.seen_id[0] * n);
      std::memcpy(to.seen_next, from.seen_next, sizeof to.seen_next[0] * n);
    }
  }

  // Back to the saved copy. Returns the number of columns restored, or -1
  // when the whole map was copied.
  FUZZ_UNTRACED int restore(Map& m) {
    int restored = -1;
    if (whole()) {
      std::memcpy(static_cast<void*>(&m), saved, sizeof(Map));
      m.edit_log = log;
    } else {
      const std::vector<int32_t>& cols = columns();
      // Free every current encoding first: a restored encoding may lie where
      // another touched column's current one does.
      for (int32_t c : cols) {
        const uint32_t w = m.column_table[c];
        mark(m, w, static_cast<uint32_t>(column_size(m, w)) / 4, false);
      }
      for (int32_t c : cols) {
        const uint32_t w = saved->column_table[c];
        const uint32_t n = static_cast<uint32_t>(column_size(*saved, w)) / 4;
        std::memcpy(&m.span_pool[w], &saved->span_pool[w], n * 4);
        mark(m, w, n, true);
        m.column_table[c] = w;
      }
      m.pool_cursor = saved->pool_cursor;
      m.colour_source = saved->colour_source;
      m.build_colour = saved->build_colour;
      m.build_seed = saved->build_seed;
      m.edit = saved->edit;
      m.box = saved->box;
      restore_float(m.flt, saved->flt);
      std::memcpy(m.stream_dirty, saved->stream_dirty, sizeof m.stream_dirty);
      restored = static_cast<int>(cols.size());
    }
    log->count = 0;
    log->all = 0;
    listed = false;
    if (++generation == 0) {
      stamp.assign(MAP_COLUMNS, 0);
      generation = 1;
    }
    return restored;
  }
};

// Every listed column and its neighbours must be canonical, else a finding.
// Each column is checked once however many listed columns border it.
FUZZ_UNTRACED inline void fuzz_require_canonical(const Map& m, const std::vector<int32_t>& columns) {
  static std::vector<uint32_t> checked(MAP_COLUMNS, 0);
  static uint32_t generation = 0;
  if (++generation == 0) {
    std::fill(checked.begin(), checked.end(), 0);
    generation = 1;
  }
  static const int dx[5] = {0, 1, -1, 0, 0}, dy[5] = {0, 0, 0, 1, -1};
  for (int32_t c : columns)
    for (int k = 0; k < 5; k++) {
      const int x = (c % MAP_SIZE + dx[k]) & (MAP_SIZE - 1), y = (c / MAP_SIZE + dy[k]) & (MAP_SIZE - 1);
      uint32_t& mark = checked[static_cast<size_t>(column_index(x, y))];
      if (mark == generation) continue;
      mark = generation;
      if (!map_column_canonical(m, x, y, nullptr)) fuzz_require_column(m, x, y);
    }
}
