/*
 * Walks a column's chain of spans in span_pool and turns it into facts per level. decode_column
 * checks the encoding as it goes, while map_solid_levels only gathers a bit mask and checks no
 * heights. map_column_canonical needs both: the decoded column itself, and the masks of its four
 * neighbours to find voxels with air beside them. map_set_column plants an encoding as given, so a
 * test can store a broken one too.
 */
#include "tests/support/map_check.h"

#include <cstring>

void map_set_column(Map& m, int x, int y, const std::vector<uint32_t>& words) {
  uint32_t& entry = m.column_table[column_index(x, y)];
  if (entry != 0) column_free(m, entry);
  // The size is given in bytes, four per word, but w counts words: it indexes span_pool directly.
  uint32_t w = column_alloc(m, static_cast<int>(words.size() * 4));
  std::memcpy(&m.span_pool[w], words.data(), words.size() * 4);
  entry = w;
  map_mark_column_changed(m, x, y);
}

namespace {

// Per level of one column: 0 air, 1 solid uncoloured, 2 coloured; plus the
// colours. Fails on a broken encoding.
bool decode_column(const Map& m, int x, int y, int state[64], uint32_t colours[64], std::string* why) {
  auto fail = [&](const char* text) {
    if (why) *why = "column (" + std::to_string(x) + "," + std::to_string(y) + "): " + text;
    return false;
  };
  for (int z = 0; z < 64; z++) state[z] = 0, colours[z] = 0;
  uint32_t w = m.column_table[column_index(x & 511, y & 511)];
  // The checks below make each span start lower than the one before, within levels 0 to 63, so a
  // valid chain has at most 64 spans and the bound only stops a bad one.
  for (int spans = 0; spans < 65; spans++) {
    int len = span_length(m, w), s = span_top_start(m, w), e = span_top_end(m, w);
    // e == s - 1 is allowed and means that the span has no top run.
    if (s > 63 || e > 63 || e < s - 1) return fail("bad span heights");
    int top = e - s + 1;
    for (int z = s; z <= e; z++) colours[z] = m.span_pool[w + 1 + (z - s)], state[z] = 2;
    if (len == 0) {
      for (int z = e + 1; z < 64; z++) state[z] = 1;
      return true;
    }
    if (len < 1 + top) return fail("span shorter than its top run");
    int k = len - 1 - top;
    uint32_t next = w + len;
    int s2 = span_top_start(m, next), a2 = span_air_start(m, next);
    // A span's lower colours end where the next span's air begins, so their place comes from the
    // next header. With s = e = 10, len = 3 and a2 = 20, k is 1: word 1 colours level 10, word 2
    // colours level 19, and 11 to 18 stay uncoloured.
    if (a2 > s2 || a2 <= s || a2 - k < e + 1) return fail("spans out of order or colours overlap");
    for (int z = e + 1; z < a2; z++) state[z] = 1;
    for (int i = 0; i < k; i++) {
      int z = a2 - k + i;
      colours[z] = m.span_pool[w + 1 + top + i];
      state[z] = 2;
    }
    w = next;
  }
  return fail("too many spans");
}

}  // namespace

uint64_t map_solid_levels(const Map& m, int x, int y) {
  auto levels = [](int z0, int z1) -> uint64_t {  // z0..z1-1
    if (z1 <= z0) return 0;
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for z1. levels(10, 20)
    // sets bits 10 to 19.
    return (z1 >= 64 ? ~0ull : (1ull << z1) - 1) & ~((1ull << z0) - 1);
  };
  uint32_t w = m.column_table[column_index(x & 511, y & 511)];
  uint64_t mask = 0;
  for (int spans = 0; spans < 65; spans++) {
    const int s = span_top_start(m, w), len = span_length(m, w);
    if (len == 0) return mask | levels(s, 64);
    w += static_cast<uint32_t>(len);
    // w has already moved on, so this pairs the old span's top with the air start in the next
    // header.
    mask |= levels(s, span_air_start(m, w));
  }
  return mask;
}

bool map_voxel_colour(const Map& m, int x, int y, int z, uint32_t* colour) {
  int state[64];
  uint32_t colours[64];
  if (z < 0 || z > 63 || !decode_column(m, x, y, state, colours, nullptr)) return false;
  if (state[z] != 2) return false;
  *colour = colours[z];
  return true;
}

bool map_column_canonical(const Map& m, int x, int y, std::string* why) {
  int state[64];
  uint32_t colours[64];
  if (!decode_column(m, x, y, state, colours, why)) return false;
  const int nx[4] = {x - 1, x + 1, x, x};
  const int ny[4] = {y, y, y - 1, y + 1};
  uint64_t neighbours_solid = ~0ull;  // levels solid in all four neighbours
  // A bit survives only if all four neighbours are solid there. At the map's edge x - 1 is -1,
  // which the & 511 in map_solid_levels turns into 511.
  for (int i = 0; i < 4; i++) neighbours_solid &= map_solid_levels(m, nx[i], ny[i]);
  for (int z = 0; z < 64; z++) {
    bool want = false;
    if (state[z] != 0) {
      // Level 63 is never exposed (it is solid everywhere) and never the last
      // voxel of a run, so there only the first voxel of a run is coloured.
      bool first = z == 0 || state[z - 1] == 0;
      bool last = z < 63 && state[z + 1] == 0;
      bool exposed = (neighbours_solid >> z & 1) == 0;
      want = first || last || exposed;
    }
    if (want != (state[z] == 2)) {
      if (why)
        *why = "column (" + std::to_string(x) + "," + std::to_string(y) + ") level " + std::to_string(z) +
               (want ? " should carry a colour" : " should carry no colour");
      return false;
    }
  }
  return true;
}
