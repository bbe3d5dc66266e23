// Temporary: stand-ins until the column store lands. Delete each one as it is implemented.
#include "world/map.h"

// Lets callers of the edit interface link and run while the map stays as it is: arguments are
// ignored, so no column is re-encoded and no row is marked changed.
void map_add_block(Map&, int, int, int, uint32_t) {}
void map_remove_block(Map&, int, int, int) {}
void map_remove_column3(Map&, int, int, int) {}
void map_remove_box3(Map&, int, int, int) {}
// A reference needs a real object behind it, so every position gets the same list; results for two
// columns alias.
SolidList& edit_column(Map& m, int, int) { return m.edit.rows[0]; }
void edit_finish(Map&) {}
void solid_list_insert(SolidList&, int, int) {}
void solid_list_remove(SolidList&, int, int) {}
void column_expand(const Map&, int, int, SolidList&) {}
int column_encode(Map&, const SolidList&, const SolidList&, const SolidList&, const SolidList&,
                  const SolidList&, int, int) {
  return 0;
}
void select_build_colour(Map&, uint32_t) {}
void select_earth_colour(Map&) {}
uint32_t earth_colour(int, int, int) { return 0; }
