// Edit batches: the caller changes solid lists of a rectangle of columns row
// by row; each row of the rectangle, plus one row above and below and one
// column either side, is re-encoded as soon as the row after it is final.
// Three row slots rotate: rows Y - 2, Y - 1 and Y.
#include <cstdint>
#include <cstring>

#include "world/map.h"

namespace {

inline int wrap(int v) { return v & (MAP_SIZE - 1); }

// Slot of the row d rows before the current one (d = 0, 1, 2).
inline int slot_back(const EditState& e, int d) { return (e.slot + 3 - d) % 3; }

SolidList& slot_list(Map& m, int slot, int x) { return m.edit.rows[slot * MAP_SIZE + wrap(x)]; }

// The list of column x of the row in `slot` (row y), expanded from the map
// the first time it is needed in this batch.
SolidList& need_list(Map& m, int slot, int x, int y) {
  SolidList& l = slot_list(m, slot, x);
  if (!m.edit.valid[slot][wrap(x)]) {
    column_expand(m, x, y, l);
    m.edit.valid[slot][wrap(x)] = 1;
  }
  return l;
}

void reencode(Map& m, int x, int y, const SolidList& own, const SolidList& west, const SolidList& east,
              const SolidList& north, const SolidList& south) {
  int bytes = column_encode(m, own, west, east, north, south, x, y);
  uint32_t& entry = m.column_table[column_index(wrap(x), wrap(y))];
  column_free(m, entry);
  uint32_t w = column_alloc(m, bytes);
  std::memcpy(&m.span_pool[w], m.encode_out, static_cast<size_t>(bytes));
  entry = w;
  map_mark_column_changed(m, x, y);
}

// Re-encodes row Y - 1 once rows Y - 2 .. Y hold their final lists.
void flush(Map& m) {
  EditState& e = m.edit;
  int lo = e.xf, hi = e.xl;
  if (e.first_flush) {
    e.first_flush = 0;
  } else {
    lo--;
    hi++;
  }
  const int y = e.row_y;
  const int s0 = slot_back(e, 2), s1 = slot_back(e, 1), s2 = slot_back(e, 0);
  for (int x = lo; x <= hi; x++) {
    need_list(m, s0, x, y - 2);
    need_list(m, s2, x, y);
  }
  for (int x = lo - 1; x <= hi + 1; x++) need_list(m, s1, x, y - 1);
  for (int x = lo; x <= hi; x++)
    reencode(m, x, y - 1, slot_list(m, s1, x), slot_list(m, s1, x - 1), slot_list(m, s1, x + 1),
             slot_list(m, s0, x), slot_list(m, s2, x));
}

void next_row(Map& m) {
  EditState& e = m.edit;
  e.row_y++;
  e.slot = (e.slot + 1) % 3;
  std::memset(e.valid[e.slot], 0, sizeof e.valid[e.slot]);
}

}  // namespace

void map_attach_scratch(Map& m, void* block) {
  m.edit.scratch_block = block;
  uintptr_t p = reinterpret_cast<uintptr_t>(block);
  p = (p + 7) & ~static_cast<uintptr_t>(7);
  m.edit.rows = reinterpret_cast<SolidList*>(p);
}

SolidList& edit_column(Map& m, int x, int y) {
  EditState& e = m.edit;
  if (!e.open) {
    e.open = 1;
    e.row_y = y;
    e.xf = x;
    e.slot = 0;
    e.first_flush = 1;
    std::memset(e.valid, 0, sizeof e.valid);
  } else if (y != e.row_y) {
    flush(m);
    next_row(m);
    e.xf = x;
  }
  e.xl = x;
  return need_list(m, e.slot, x, y);
}

void edit_finish(Map& m) {
  EditState& e = m.edit;
  if (!e.open) return;
  flush(m);
  next_row(m);
  flush(m);
  e.first_flush = 1;
  next_row(m);
  flush(m);
  e.open = 0;
}
