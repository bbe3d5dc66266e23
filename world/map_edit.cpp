// The four edit operations: one edit batch each. Removals record their box
// and hand it to the floating-piece check.
#include "world/map.h"

namespace {

inline int max_i(int a, int b) { return a > b ? a : b; }
inline int min_i(int a, int b) { return a < b ? a : b; }

// The callers check positions, but an edit outside the map or at level 63
// would break the store's invariants, so such calls are ignored here too.
inline bool in_map(int x, int y) { return x >= 0 && x < MAP_SIZE && y >= 0 && y < MAP_SIZE; }

void set_box(Map& m, int x0, int x1, int y0, int y1, int z0, int z1) { m.box = {x0, x1, y0, y1, z0, z1}; }

}  // namespace

void map_add_block(Map& m, int x, int y, int z, uint32_t colour) {
  if (!in_map(x, y) || z < 0 || z > 62) return;
  select_build_colour(m, colour);
  solid_list_insert(edit_column(m, x, y), z, z + 1);
  edit_finish(m);
}

void map_remove_block(Map& m, int x, int y, int z) {
  if (!in_map(x, y) || z < 0 || z > 62) return;
  set_box(m, x, x + 1, y, y + 1, z, z + 1);
  select_earth_colour(m);
  solid_list_remove(edit_column(m, x, y), z, z + 1);
  edit_finish(m);
  float_queue_box(m);
}

void map_remove_column3(Map& m, int x, int y, int z) {
  if (!in_map(x, y) || z < 0 || z > 62) return;
  const int z0 = max_i(z - 1, 0), z1 = min_i(z + 2, 62);
  set_box(m, x, x + 1, y, y + 1, z0, z1);
  select_earth_colour(m);
  solid_list_remove(edit_column(m, x, y), z0, z1);
  edit_finish(m);
  float_queue_box(m);
}

void map_remove_box3(Map& m, int x, int y, int z) {
  if (!in_map(x, y) || z < -1 || z > 62) return;
  const int x0 = max_i(x - 1, 0), x1 = min_i(x + 2, MAP_SIZE);
  const int y0 = max_i(y - 1, 0), y1 = min_i(y + 2, MAP_SIZE);
  const int z0 = max_i(z - 1, 0), z1 = min_i(z + 2, 62);
  set_box(m, x0, x1, y0, y1, z0, z1);
  select_earth_colour(m);
  for (int yy = y0; yy < y1; yy++)
    for (int xx = x0; xx < x1; xx++) solid_list_remove(edit_column(m, xx, yy), z0, z1);
  edit_finish(m);
  float_queue_box(m);
}
