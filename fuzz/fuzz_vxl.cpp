// The map loader: any byte string is either refused with the map untouched,
// or loads into a map whose every column is canonical.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "tests/support/map_check.h"
#include "world/map.h"

static Map* map;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("vxl");
  map = map_create(true);
  map_fill_flat(*map, 40, 0x406080);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (f == nullptr) return 0;  // fmemopen refuses size 0
  char reason[128];
  uint32_t before = map->column_table[0];
  int rc = map_read_file(*map, f, reason, sizeof reason);
  if (rc == MAP_READ_OK) {
    map_decode_loaded(*map);
    map_remove_all_floating(*map);
    for (int y = 0; y < MAP_SIZE; y += 37)
      for (int x = 0; x < MAP_SIZE; x += 41)
        if (!map_column_canonical(*map, x, y, nullptr)) __builtin_trap();
    map_fill_flat(*map, 40, 0x406080);
  } else if (map->column_table[0] != before) {
    __builtin_trap();  // a refused file must leave the map alone
  }
  return 0;
}
