// The column encoder: turns a solid list back into spans, keeping the old
// colour of every voxel that had one and asking the selected colour source
// for every voxel that becomes visible. What is coloured, and the order in
// which new colours are asked for, is what clients see, so the walk below
// keeps to one fixed sequence of decisions.
#include "world/map.h"

namespace {

// A stretch of coloured voxels of the column's current encoding.
struct Stretch {
  int first, end;   // voxels first .. end - 1
  uint32_t colours; // pool word of the colour of voxel first
};

constexpr int MAX_STRETCHES = 2 * MAP_DEPTH + 2;

int old_stretches(const Map& m, uint32_t w, Stretch* out) {
  int n = 0;
  for (;;) {
    int len = span_length(m, w), s = span_top_start(m, w), e = span_top_end(m, w);
    out[n++] = {s, e + 1, w + 1};
    if (len == 0) break;
    uint32_t next = w + len;
    int k = len - 1 - (e - s + 1);
    int a = span_air_start(m, next);
    out[n++] = {a - k, a, w + 1 + static_cast<uint32_t>(e - s + 1)};
    w = next;
  }
  out[n++] = {MAP_DEPTH, MAP_DEPTH, 0};
  return n;
}

inline uint32_t header(int length, int s, int e, int a) {
  return static_cast<uint32_t>(length) | static_cast<uint32_t>(s) << 8 | static_cast<uint32_t>(e) << 16 |
         static_cast<uint32_t>(a) << 24;
}
inline void set_length(uint32_t& h, int length) { h = (h & ~0xFFu) | static_cast<uint32_t>(length); }
inline void set_top_end(uint32_t& h, int e) { h = (h & ~0xFF0000u) | static_cast<uint32_t>(e) << 16; }

// A cursor on one neighbour's solid list; each boundary it crosses flips the
// neighbour between air and solid.
struct Neighbour {
  const SolidList* list;
  int i;
  int boundary() const { return i < list->count ? list->v[i] : MAP_DEPTH + 1; }
};

}  // namespace

int column_encode(Map& m, const SolidList& own, const SolidList& west, const SolidList& east,
                  const SolidList& north, const SolidList& south, int x, int y) {
  Stretch old[MAX_STRETCHES];
  old_stretches(m, m.column_table[column_index(x & (MAP_SIZE - 1), y & (MAP_SIZE - 1))], old);
  int oc = 0;

  uint32_t* out = m.encode_out;
  int h = 0, w = 1;
  out[h] = header(0, own.v[0], own.v[1] - 1, 0);
  Neighbour nb[4] = {{&west, 0}, {&east, 0}, {&north, 0}, {&south, 0}};
  unsigned mask = 15;  // bit set: that neighbour is air at the current level
  const int forced = own.v[1] != MAP_DEPTH ? own.v[1] - 1 : -1;

  int iv = 0;
  int z = own.v[0], e = own.v[1];
  for (;;) {
    bool top_closed = false;
    for (;;) {
      // The colour of voxel z: kept when it had one, otherwise new.
      while (old[oc].end <= z) oc++;
      out[w++] = z >= old[oc].first ? m.span_pool[old[oc].colours + static_cast<uint32_t>(z - old[oc].first)]
                                    : colour_source_next(m, x, y, z);
      z++;
      if (z >= e) break;
      for (int k = 0; k < 4; k++) {
        while (z >= nb[k].boundary()) {
          nb[k].i++;
          mask ^= 1u << k;
        }
      }
      if (mask != 0 || z == forced) continue;
      // Voxel z is hidden: close the top run, or start a new span with an
      // empty air gap for the next coloured stretch.
      if (!top_closed) {
        set_top_end(out[h], z - 1);
        top_closed = true;
      } else {
        set_length(out[h], w - h);
        out[w] = header(0, z, z - 1, z);
        h = w++;
      }
      // Skip to the next level where a neighbour turns to air.
      int b0 = nb[0].boundary(), b1 = nb[1].boundary(), b2 = nb[2].boundary(), b3 = nb[3].boundary();
      int c = (b0 < b1 && b0 < b2 && b0 < b3) ? 0 : (b1 < b2 && b1 < b3) ? 1 : (b2 < b3) ? 2 : 3;
      if (nb[c].boundary() >= e) {
        z = e - 1;
      } else {
        z = nb[c].boundary();
        nb[c].i++;
        mask ^= 1u << c;
      }
      if (z == MAP_DEPTH - 1) {
        set_length(out[h], 0);
        return w * 4;
      }
    }
    if (e >= MAP_DEPTH) {
      set_length(out[h], 0);
      return w * 4;
    }
    set_length(out[h], w - h);
    iv += 2;
    out[w] = header(0, own.v[iv], own.v[iv + 1] - 1, e);
    h = w++;
    z = own.v[iv];
    e = own.v[iv + 1];
  }
}
