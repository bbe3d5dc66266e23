// Solid lists: a column expanded to its solid intervals [t, b), the last one
// ending at 64, with the set operations the edits need.
#include <cstring>

#include "world/map.h"

namespace {

// Moves v[from..count) by delta ints (positive opens a gap, negative closes one).
void shift_tail(SolidList& l, int from, int delta) {
  std::memmove(&l.v[from + delta], &l.v[from], static_cast<size_t>(l.count - from) * sizeof l.v[0]);
  l.count += delta;
}

}  // namespace

void solid_list_remove(SolidList& l, int z0, int z1) {
  if (z0 >= z1) return;
  int i = 0;
  while (i < l.count && l.v[i + 1] <= z0) i += 2;
  if (i >= l.count) return;
  if (l.v[i] < z0) {
    if (z1 < l.v[i + 1]) {
      shift_tail(l, i + 1, 2);
      l.v[i + 1] = z0;
      l.v[i + 2] = z1;
      return;
    }
    l.v[i + 1] = z0;
    i += 2;
  }
  int j = i;
  while (j < l.count && l.v[j + 1] <= z1) j += 2;
  if (j > i) shift_tail(l, j, i - j);
  if (i < l.count && l.v[i] < z1) l.v[i] = z1;
}

void solid_list_insert(SolidList& l, int z0, int z1) {
  if (z0 >= z1) return;
  int i = 0;
  while (i < l.count && l.v[i + 1] < z0) i += 2;
  if (i >= l.count) return;  // cannot happen: the last interval ends at 64
  if (z1 < l.v[i]) {
    shift_tail(l, i, 2);
    l.v[i] = z0;
    l.v[i + 1] = z1;
    return;
  }
  if (z0 < l.v[i]) l.v[i] = z0;
  int j = i + 2;
  int end = l.v[i + 1];
  while (j < l.count && l.v[j] <= z1) {
    end = l.v[j + 1];
    j += 2;
  }
  if (j > i + 2) shift_tail(l, j, i + 2 - j);
  l.v[i + 1] = end > z1 ? end : z1;
}

void column_expand(const Map& m, int x, int y, SolidList& l) {
  uint32_t w = m.column_table[column_index(x & (MAP_SIZE - 1), y & (MAP_SIZE - 1))];
  int n = 0;
  l.v[n++] = span_top_start(m, w);
  while (span_length(m, w) != 0) {
    w += span_length(m, w);
    int a = span_air_start(m, w), s = span_top_start(m, w);
    if (a < s) {
      l.v[n++] = a;
      l.v[n++] = s;
    }
  }
  l.v[n++] = MAP_DEPTH;
  l.count = n;
}
