// Temporary: stand-ins until the column store lands. Delete each one as it is implemented.
#include "world/map.h"

int column_size(const Map&, uint32_t) { return 0; }
uint32_t column_alloc(Map&, int) { return 0; }
void column_free(Map&, uint32_t) {}
void pool_reset(Map&, uint32_t) {}
bool map_is_solid(const Map&, int, int, int z) { return z >= 63; }
bool map_is_solid_wrap(const Map&, int, int, int z) { return z >= 63; }
bool map_is_solid_wrap62(const Map&, int, int, int z) { return z >= 63; }
int map_top_z(const Map&, int, int) { return 63; }
int map_floor_z(const Map&, int, int, int z) { return z < 63 ? 63 : z; }
bool map_line_clear(const Map&, float, float, float, float, float, float) { return true; }
void map_add_block(Map&, int, int, int, uint32_t) {}
void map_remove_block(Map&, int, int, int) {}
void map_remove_column3(Map&, int, int, int) {}
void map_remove_box3(Map&, int, int, int) {}
int map_read_file(Map&, FILE*, char*, size_t) { return MAP_READ_NO_FILE; }
void map_decode_loaded(Map&) {}
bool map_save_vxl(const Map&, const char*) { return false; }
int map_shade(const Map&, int, int, int) { return 127; }
int vxl_validate(const uint8_t*, size_t, char*, size_t) { return MAP_READ_REFUSED; }
size_t map_serialise(const Map&, uint8_t*, size_t) { return 0; }
void map_fill_flat(Map&, int, uint32_t) {}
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
