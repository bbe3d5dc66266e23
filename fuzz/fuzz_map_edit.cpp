// A short edit script on a small crafted part of the map, checked against a
// plain voxel model. The part is a 12 x 12 window across the corner of the
// map (x and y in 506..511 and 0..5, so it straddles both borders) holding
// towers, a bridge, an overhang, and a tower on either side of the border
// that the border does not join; ground is at level 40 elsewhere.
//
// Input: records of four bytes [op][x][y][z], at most MAX_OPS of them; x and
// y pick a column of the window (value % 12), z a level from -1 to 63 (the
// operations refuse what is out of their range, as the map does):
//   op % 8 = 0 or 6: add a block (only where it touches grounded solid, as a
//                    builder can only place a block against another);
//            1: remove a block;  2: remove three levels of a column;
//            3: remove a 3 x 3 x 3 box;
//            4: remove a line of (op >> 3) % 6 + 2 blocks going west,
//               north, east or south (op >> 6) from the voxel;
//            5 or 7: end the tick: the floating pieces go.
// The script ends with a tick. Then every column an edit touched, and its
// neighbours, must be canonical, no voxel of the window may float, and the
// solid voxels must be exactly those of the model, which applies the same
// edits and at every tick end removes whatever no longer reaches level 63
// over face neighbours without crossing the map border. Each run puts back
// only the columns it touched.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_map.h"
#include "world/map.h"

namespace {

constexpr int WINDOW = 12;
constexpr int W0 = MAP_SIZE - WINDOW / 2;  // window x, y: W0..511, 0..5
constexpr int MARGIN = 2;                  // edits reach one column past the window
constexpr int SIDE = WINDOW + 2 * MARGIN;  // the modelled square
constexpr int MAX_OPS = 12;
constexpr uint64_t ALL = ~0ull;

Map* map;
FuzzMapUndo undo;

// Map coordinate of index i (0..SIDE-1) of the modelled square.
inline int coord(int i) { return (W0 - MARGIN + i) & (MAP_SIZE - 1); }

// The model: a solid mask per column (bit z = level z solid).
struct Model {
  uint64_t solid[SIDE][SIDE];
};
Model start;

inline uint64_t bits(int z0, int z1) {  // levels z0..z1-1
  if (z1 <= z0) return 0;
  const uint64_t hi = z1 >= 64 ? ALL : (1ull << z1) - 1;
  return hi & ~((1ull << z0) - 1);
}

FUZZ_UNTRACED void read_model(const Map& m, Model& out) {
  for (int j = 0; j < SIDE; j++)
    for (int i = 0; i < SIDE; i++) out.solid[j][i] = map_solid_levels(m, coord(i), coord(j));
}

// Grounded voxels: reach level 63 over face neighbours inside the square,
// never from x 511 to 0 or y 511 to 0. The square's outer ring is untouched
// ground, so paths through the rest of the map add nothing.
FUZZ_UNTRACED void grounded(const Model& md, uint64_t g[SIDE][SIDE]) {
  for (int j = 0; j < SIDE; j++)
    for (int i = 0; i < SIDE; i++) g[j][i] = md.solid[j][i] & (1ull << 63);
  bool changed = true;
  while (changed) {
    changed = false;
    for (int j = 0; j < SIDE; j++)
      for (int i = 0; i < SIDE; i++) {
        const uint64_t s = md.solid[j][i];
        uint64_t v = g[j][i];
        const bool cut_x = coord(i) == 0, cut_y = coord(j) == 0;  // the border lies before index i, j
        if (i > 0 && !cut_x) v |= g[j][i - 1];
        if (i + 1 < SIDE && coord(i + 1) != 0) v |= g[j][i + 1];
        if (j > 0 && !cut_y) v |= g[j - 1][i];
        if (j + 1 < SIDE && coord(j + 1) != 0) v |= g[j + 1][i];
        v &= s;
        for (;;) {  // up and down the column's solid runs
          const uint64_t grown = (v | v << 1 | v >> 1) & s;
          if (grown == v) break;
          v = grown;
        }
        if (v != g[j][i]) {
          g[j][i] = v;
          changed = true;
        }
      }
  }
}

FUZZ_UNTRACED void model_tick(Model& md) {
  static uint64_t g[SIDE][SIDE];
  grounded(md, g);
  for (int j = 0; j < SIDE; j++)
    for (int i = 0; i < SIDE; i++) md.solid[j][i] = g[j][i];
}

// Removes levels z0..z1-1 of the columns [x0, x1) x [y0, y1) given in map
// coordinates that do not wrap (as the map clips them).
FUZZ_UNTRACED void model_clear(Model& md, int x0, int x1, int y0, int y1, int z0, int z1) {
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      const int i = (x - (W0 - MARGIN)) & (MAP_SIZE - 1), j = (y - (W0 - MARGIN)) & (MAP_SIZE - 1);
      if (i < SIDE && j < SIDE) md.solid[j][i] &= ~bits(z0, z1);
    }
}

inline int max_i(int a, int b) { return a > b ? a : b; }
inline int min_i(int a, int b) { return a < b ? a : b; }

// Index of a window column in the modelled square.
inline int square_index(int w) { return MARGIN + w; }

void fail(const char* what, int x, int y) {
  std::fprintf(stderr, "invariant broken: column (%d,%d): %s\n", x, y, what);
  __builtin_trap();
}

void craft(Map& m) {
  auto tower = [&](int x, int y, int z0) {
    for (int z = z0; z < 40; z++) map_add_block(m, x, y, z, 0x00A08060);
  };
  tower(508, 508, 30);
  tower(509, 508, 34);
  for (int x = 508; x <= 511; x++) map_add_block(m, x, 509, 30, 0x00406080);  // bridge ...
  tower(511, 510, 30);                                                       // ... to a tower
  for (int y = 1; y <= 4; y++) map_add_block(m, 2, y, 33, 0x00804020);       // overhang ...
  tower(2, 1, 33);                                                           // ... off a tower
  tower(511, 3, 32);  // two towers side by side across the border
  tower(0, 3, 32);
  map_remove_block(m, 4, 509, 41);  // a hollow under the ground
  map_remove_block(m, 4, 509, 42);
  map_tick_floating(m);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("map_edit");
  map = map_create(true);
  map_fill_flat(*map, 40, 0x00507050);
  craft(*map);
  read_model(*map, start);
  undo.snapshot(*map);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  undo.restore(*map);
  Map& m = *map;
  static Model md;
  md = start;
  static uint64_t g[SIDE][SIDE];
  const size_t ops = size / 4 < MAX_OPS ? size / 4 : MAX_OPS;
  for (size_t k = 0; k < ops; k++) {
    const uint8_t op = data[4 * k];
    const int wx = data[4 * k + 1] % WINDOW, wy = data[4 * k + 2] % WINDOW;
    const int x = (W0 + wx) & (MAP_SIZE - 1), y = (W0 + wy) & (MAP_SIZE - 1);
    const int z = data[4 * k + 3] % 65 - 1;
    const int i = square_index(wx), j = square_index(wy);
    switch (op % 8) {
      case 0:
      case 6: {
        if (z < 0 || z > 62 || (md.solid[j][i] >> z & 1)) break;
        grounded(md, g);
        const uint64_t here = 1ull << z;
        const uint64_t touch = (g[j][i] << 1 | g[j][i] >> 1) | (coord(i) != 0 ? g[j][i - 1] : 0) |
                               (coord(i + 1) != 0 ? g[j][i + 1] : 0) | (coord(j) != 0 ? g[j - 1][i] : 0) |
                               (coord(j + 1) != 0 ? g[j + 1][i] : 0);
        if ((touch & here) == 0) break;
        map_add_block(m, x, y, z, 0x00302010u * (op >> 3));
        md.solid[j][i] |= here;
        break;
      }
      case 1:
        map_remove_block(m, x, y, z);
        if (z >= 0 && z <= 62) md.solid[j][i] &= ~(1ull << z);
        break;
      case 2:
        map_remove_column3(m, x, y, z);
        if (z >= 0 && z <= 62) md.solid[j][i] &= ~bits(max_i(z - 1, 0), min_i(z + 2, 62));
        break;
      case 3:
        map_remove_box3(m, x, y, z);
        if (z >= -1 && z <= 62)
          model_clear(md, max_i(x - 1, 0), min_i(x + 2, MAP_SIZE), max_i(y - 1, 0), min_i(y + 2, MAP_SIZE),
                      max_i(z - 1, 0), min_i(z + 2, 62));
        break;
      case 4: {
        static const int DX[4] = {-1, 0, 1, 0}, DY[4] = {0, -1, 0, 1};
        const int n = (op >> 3) % 6 + 2, d = op >> 6;
        for (int t = 0; t < n; t++) {
          const int lx = wx + DX[d] * t, ly = wy + DY[d] * t;
          if (lx < 0 || lx >= WINDOW || ly < 0 || ly >= WINDOW) break;
          map_remove_block(m, (W0 + lx) & (MAP_SIZE - 1), (W0 + ly) & (MAP_SIZE - 1), z);
          if (z >= 0 && z <= 62) md.solid[square_index(ly)][square_index(lx)] &= ~(1ull << z);
        }
        break;
      }
      default:
        map_tick_floating(m);
        model_tick(md);
        break;
    }
  }
  map_tick_floating(m);
  model_tick(md);

  fuzz_require_canonical(m, undo.columns());
  for (int jj = 0; jj < SIDE; jj++)
    for (int ii = 0; ii < SIDE; ii++) {
      const uint64_t have = map_solid_levels(m, coord(ii), coord(jj));
      if (have == md.solid[jj][ii]) continue;
      std::fprintf(stderr, "levels solid in the map, not in the model %016llx; in the model, not the map %016llx\n",
                   static_cast<unsigned long long>(have & ~md.solid[jj][ii]),
                   static_cast<unsigned long long>(md.solid[jj][ii] & ~have));
      fail(have & ~md.solid[jj][ii] ? "a floating piece was left standing or a removal missed"
                                    : "solid voxels vanished",
           coord(ii), coord(jj));
    }
  return 0;
}
