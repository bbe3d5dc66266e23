// One column of a map file through the loader's own steps, without the other
// 262,143 columns around it: the column check, then (for a column it
// accepts) the store, the decoding (border fix and shading) among fixed
// neighbours, a dig into it and the floating sweep. Input: one byte choosing
// the place (inside the map, on one of its borders, in a corner), then the
// column's span bytes as a file holds them; bytes after the column belong to
// the next column and are ignored.
//
// A refused column leaves the map untouched and says why. An accepted one
// takes exactly the bytes the check walked, keeps the span rules once
// stored, and shading changes nothing but the shade byte of its colours; a
// border column's fix and every later edit leave it and its neighbours
// canonical. Each run puts back only the columns it touched.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_map.h"
#include "world/map.h"

namespace {

Map* map;
FuzzMapUndo undo;

// The places a column goes: inside, the four borders, two corners.
constexpr int PLACES[7][2] = {{200, 300}, {0, 300}, {511, 300}, {200, 0}, {200, 511}, {0, 0}, {511, 511}};

// Neighbours that are not all alike: around every place a tower (levels
// 30..39 on ground at 40), an overhang and a hollow below the ground, so
// that shading and the border fix see different heights on each side.
void craft_neighbours(Map& m) {
  for (const auto& p : PLACES) {
    const int x = p[0], y = p[1];
    const int e = (x + 1) & 511, w = (x - 1) & 511, s = (y + 1) & 511, n = (y - 1) & 511;
    for (int z = 30; z < 40; z++) map_add_block(m, e, y, z, 0x00A0A0A0);
    for (int z = 35; z < 40; z++) map_add_block(m, x, n, z, 0x00806040);
    map_add_block(m, w, n, 34, 0x00204080);
    map_remove_block(m, w, s, 41);
    map_remove_block(m, w, s, 42);
    map_tick_floating(m);
  }
}

void fail(const char* what, int x, int y) {
  std::fprintf(stderr, "invariant broken: column (%d,%d): %s\n", x, y, what);
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("vxl_column");
  map = map_create(true);
  map_fill_flat(*map, 40, 0x00507050);
  craft_neighbours(*map);
  undo.snapshot(*map);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  undo.restore(*map);
  const int x = PLACES[data[0] % 7][0], y = PLACES[data[0] % 7][1];
  data++;
  size--;
  Map& m = *map;
  const int col = column_index(x, y);
  const uint32_t old = m.column_table[col];
  const uint32_t old_header = m.span_pool[old];

  size_t used = 0;
  char reason[128] = "";
  if (!vxl_validate_column(data, size, &used, col, reason, sizeof reason)) {
    if (reason[0] == 0) fail("refused without a reason", x, y);
    if (used != 0) fail("a refused column moved the position", x, y);
    if (m.column_table[col] != old || m.span_pool[old] != old_header || undo.log->count != 0)
      fail("a refused column changed the map", x, y);
    return 0;
  }
  if (used == 0 || used > size || used % 4 != 0) fail("accepted a length that is no column", x, y);

  // Stored as the loader stores a file's column: its bytes as they stand.
  column_free(m, old);
  const uint32_t w = column_alloc(m, static_cast<int>(used));
  std::memcpy(&m.span_pool[w], data, used);
  m.column_table[col] = w;
  map_mark_column_changed(m, x, y);
  if (static_cast<size_t>(column_size(m, w)) != used) fail("the store sizes the column otherwise", x, y);
  if (const char* problem = fuzz_column_problem(m, x, y)) fail(problem, x, y);

  static uint32_t before[ENCODE_MAX_WORDS];
  const size_t words = used / 4;
  std::memcpy(before, &m.span_pool[w], used);
  const bool border = x == 0 || x == MAP_SIZE - 1 || y == 0 || y == MAP_SIZE - 1;
  map_decode_column(m, x, y);
  if (m.column_table[col] == w) {
    // Not re-encoded: shading alone, which touches no header and no colour.
    uint32_t h = 0;  // the next header word
    for (size_t i = 0; i < words; i++) {
      const uint32_t now = m.span_pool[w + i], was = before[i];
      if (i == h) {
        if (now != was) fail("shading changed a span header", x, y);
        const uint32_t len = was & 0xFF;
        h = len == 0 ? static_cast<uint32_t>(words) : h + len;
      } else if ((now & 0x00FFFFFFu) != (was & 0x00FFFFFFu)) {
        fail("shading changed a colour", x, y);
      }
    }
  } else {
    if (!border) fail("an inside column was re-encoded by decoding", x, y);
    if (!fuzz_neighbourhood_canonical(m, x, y)) fuzz_require_column(m, x, y);
  }
  if (const char* problem = fuzz_column_problem(m, x, y)) fail(problem, x, y);

  // Dig its top voxel, then sweep pieces off as a tick does. What an edit
  // re-encoded (and so the column itself once dug) must be canonical; a
  // column left as loaded need only keep the span rules.
  const int top = map_top_z(m, x, y);
  if (top <= 62) map_remove_block(m, x, y, top);
  map_tick_floating(m);
  if (top <= 62 || m.column_table[col] != w) fuzz_require_canonical(m, undo.columns());
  return 0;
}
