// The map loader: any byte string is either refused with the map untouched,
// or loads (with the floating pieces removed, as start-up does) into a map
// whose columns keep the span rules and become canonical where edited.
//
// A whole map is 262,144 columns, far more than a fuzz input, so the first
// byte chooses how the input is used:
//   even: the input (after that byte) is the whole file, which exercises the
//         refusal of short, truncated and broken files;
//   odd:  the input's complete columns lead the file and a flat filler
//         (ground at level 63, 8 bytes a column) supplies the rest, so that
//         files with the input's columns actually load.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_map.h"
#include "world/map.h"

namespace {

Map* map;
Map* flat;  // what the filler alone loads to
std::vector<uint8_t> image;
std::vector<uint8_t> filler;  // every column the flat filler column

constexpr uint8_t FILLER[8] = {0, 63, 63, 0, 0x40, 0x60, 0x80, 0x7F};

// Bytes of the input's leading complete columns (at most all of them) and
// their count, walking the chains as the file format defines them.
size_t complete_columns(const uint8_t* data, size_t size, int* count) {
  size_t p = 0;
  int n = 0;
  while (n < MAP_COLUMNS) {
    size_t q = p;
    for (;;) {
      if (q + 4 > size) {
        *count = n;
        return p;
      }
      const uint8_t len = data[q];
      if (len == 0) {
        const int top = data[q + 2] - data[q + 1] + 1;
        q += 4 + 4 * static_cast<size_t>(top > 0 ? top : 0);
        break;
      }
      q += 4 * static_cast<size_t>(len);
    }
    if (q > size) break;
    p = q;
    n++;
  }
  *count = n;
  return p;
}

// Loads bytes into m as the server loads a map file; the read result.
int load(Map& m, const uint8_t* bytes, size_t size) {
  FILE* f = fmemopen(const_cast<uint8_t*>(bytes), size, "rb");
  if (f == nullptr) return MAP_READ_NO_FILE;  // fmemopen refuses size 0
  char reason[128];
  const int rc = map_read_file(m, f, reason, sizeof reason);
  if (rc == MAP_READ_OK) {
    map_decode_loaded(m);
    map_remove_all_floating(m);
  }
  return rc;
}

// Back to the filler map; map keeps its own edit scratch.
void restore_flat() {
  void* owned = map->owned_scratch;
  void* block = map->edit.scratch_block;
  std::memcpy(static_cast<void*>(map), flat, sizeof(Map));
  map->owned_scratch = owned;
  map_attach_scratch(*map, block);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("vxl");
  map = map_create(true);
  flat = map_create(true);
  for (int i = 0; i < MAP_COLUMNS; i++) filler.insert(filler.end(), FILLER, FILLER + 8);
  image.reserve(filler.size() + 65536);
  if (load(*flat, filler.data(), filler.size()) != MAP_READ_OK) std::abort();
  restore_flat();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool with_filler = data[0] & 1;
  data++;
  size--;
  int columns = 0;
  if (with_filler) {
    const size_t used = complete_columns(data, size, &columns);
    image.assign(data, data + used);
    image.insert(image.end(), filler.begin() + 8 * columns, filler.end());
    image.insert(image.end(), data + used, data + size);  // trailing bytes belong to no column
  } else {
    image.assign(data, data + size);
  }
  const uint32_t table_before = map->column_table[12345];
  const uint32_t pool_before = map->span_pool[map->column_table[12345]];
  const int rc = load(*map, image.data(), image.size());
  if (rc == MAP_READ_OK) {
    // The input's columns lead row 0 onwards. A file may colour voxels the
    // encoder would leave hidden, so a loaded column need only keep the span
    // rules; but digging into one re-encodes it and its neighbours, and those
    // must then be canonical. The filler stays canonical throughout.
    for (int c = 0; c <= columns && c < MAP_COLUMNS; c++) {
      const char* problem = fuzz_column_problem(*map, c % MAP_SIZE, c / MAP_SIZE);
      if (problem != nullptr) {
        std::fprintf(stderr, "invariant broken: column %d: %s\n", c, problem);
        __builtin_trap();
      }
    }
    for (int c = 0; c < columns && c < 8; c++) {
      const int x = c % MAP_SIZE, y = c / MAP_SIZE, z = map_top_z(*map, x, y);
      if (z >= 63) continue;
      map_remove_block(*map, x, y, z);
      if (!fuzz_neighbourhood_canonical(*map, x, y)) fuzz_require_column(*map, x, y);
    }
    for (int y = 0; y < MAP_SIZE; y += 37)
      for (int x = 3; x < MAP_SIZE; x += 41)
        if (!map_column_canonical(*map, x, y, nullptr)) fuzz_require_column(*map, x, y);
    restore_flat();
  } else if (map->column_table[12345] != table_before ||
             map->span_pool[map->column_table[12345]] != pool_before) {
    std::fprintf(stderr, "invariant broken: a refused file changed the map\n");
    __builtin_trap();
  }
  return 0;
}
