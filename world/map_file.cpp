// VXL map files: checking, loading, decoding (table walk, shading, border
// fix), saving, and the same byte stream serialised for the map transfer.
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "world/map.h"

static_assert(std::endian::native == std::endian::little, "the pool is the file's byte image");

namespace {

constexpr size_t POOL_FILE_MAX = (static_cast<size_t>(POOL_WORDS) - 1) * 4;  // less word 0

void set_reason(char* reason, size_t cap, const char* fmt, ...) {
  if (reason == nullptr || cap == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(reason, cap, fmt, ap);
  va_end(ap);
}

// Does the column at *pos hold a well-formed span chain within size bytes?
// Advances *pos past it on success.
bool validate_column(const uint8_t* d, size_t size, size_t* pos, int col, char* reason, size_t cap) {
  size_t p = *pos;
  int prev_s = -1, prev_e = -1, prev_k = 0;
  bool first = true;
  for (;;) {
    if (size - p < 4) {
      set_reason(reason, cap, "column %d runs past the end of the file", col);
      return false;
    }
    int len = d[p], s = d[p + 1], e = d[p + 2], a = d[p + 3];
    if (s > 63 || e > 63 || e < s - 1) {
      set_reason(reason, cap, "column %d has a span with bad heights", col);
      return false;
    }
    if (!first) {
      // The previous span's solid run prev_s .. a-1 must be non-empty, its
      // bottom run must follow its top run, and the gap must end at s.
      if (a > s || a <= prev_s || a <= prev_e || a - prev_k < prev_e + 1) {
        set_reason(reason, cap, "column %d has spans out of order", col);
        return false;
      }
    }
    int top = e - s + 1;
    if (len == 0) {
      size_t bytes = 4 + 4 * static_cast<size_t>(top);
      if (size - p < bytes) {
        set_reason(reason, cap, "column %d runs past the end of the file", col);
        return false;
      }
      *pos = p + bytes;
      return true;
    }
    if (len < 1 + top) {
      set_reason(reason, cap, "column %d has a span shorter than its colours", col);
      return false;
    }
    size_t bytes = 4 * static_cast<size_t>(len);
    if (size - p < bytes) {
      set_reason(reason, cap, "column %d runs past the end of the file", col);
      return false;
    }
    prev_s = s;
    prev_e = e;
    prev_k = len - 1 - top;
    first = false;
    p += bytes;
  }
}

// Copies the column at w into out if it fits; returns the bytes or 0.
size_t copy_column(const Map& m, uint32_t w, uint8_t* out, size_t cap) {
  size_t n = static_cast<size_t>(column_size(m, w));
  if (n > cap) return 0;
  std::memcpy(out, &m.span_pool[w], n);
  return n;
}

// The first solid stretch of the column above level 63 that carries no
// colour, as [*z0, *z1); false when every such voxel is coloured.
bool find_hidden_stretch(const Map& m, uint32_t w, int* z0, int* z1) {
  for (;;) {
    int s = span_top_start(m, w), e = span_top_end(m, w), len = span_length(m, w);
    if (len == 0) {
      if (e + 1 < 63) {
        *z0 = e + 1;
        *z1 = 63;
        return true;
      }
      return false;
    }
    int k = len - 1 - (e - s + 1);
    uint32_t next = w + len;
    int a = span_air_start(m, next);
    if (a - k > e + 1) {
      *z0 = e + 1;
      *z1 = a - k;
      return true;
    }
    w = next;
  }
}

void shade_column(Map& m, int x, int y) {
  uint32_t w = m.column_table[column_index(x, y)];
  for (;;) {
    int s = span_top_start(m, w), e = span_top_end(m, w), len = span_length(m, w);
    uint32_t c = w + 1;
    for (int z = s; z <= e; z++, c++)
      m.span_pool[c] = (m.span_pool[c] & 0x00FFFFFFu) | static_cast<uint32_t>(map_shade(m, x, y, z)) << 24;
    if (len == 0) return;
    uint32_t next = w + len;
    int a = span_air_start(m, next);
    for (int z = a - static_cast<int>(next - c); z < a; z++, c++)
      m.span_pool[c] = (m.span_pool[c] & 0x00FFFFFFu) | static_cast<uint32_t>(map_shade(m, x, y, z)) << 24;
    w = next;
  }
}

}  // namespace

bool vxl_validate_column(const uint8_t* data, size_t size, size_t* pos, int col, char* reason,
                         size_t reason_cap) {
  return validate_column(data, size, pos, col, reason, reason_cap);
}

int vxl_validate(const uint8_t* data, size_t size, char* reason, size_t reason_cap) {
  if (size > POOL_FILE_MAX) {
    set_reason(reason, reason_cap, "the file has %zu bytes, more than the map pool holds", size);
    return MAP_READ_REFUSED;
  }
  size_t pos = 0;
  for (int col = 0; col < MAP_COLUMNS; col++)
    if (!validate_column(data, size, &pos, col, reason, reason_cap)) return MAP_READ_REFUSED;
  return MAP_READ_OK;
}

int map_read_file(Map& m, FILE* file, char* reason, size_t reason_cap) {
  if (file == nullptr) {
    set_reason(reason, reason_cap, "no map file");
    return MAP_READ_NO_FILE;
  }
  // The whole file is checked in a buffer of its own before the pool is
  // touched, so a refused file leaves the running map as it was.
  int result = MAP_READ_REFUSED;
  uint8_t* buf = nullptr;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    set_reason(reason, reason_cap, "the file cannot be read");
  } else if (static_cast<size_t>(size) > POOL_FILE_MAX) {
    set_reason(reason, reason_cap, "the file has %ld bytes, more than the map pool holds", size);
  } else if ((buf = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1))) == nullptr) {
    set_reason(reason, reason_cap, "no memory to check the file");
  } else if (std::fread(buf, 1, size, file) != static_cast<size_t>(size)) {
    set_reason(reason, reason_cap, "the file cannot be read");
  } else if (vxl_validate(buf, size, reason, reason_cap) == MAP_READ_OK) {
    std::memcpy(&m.span_pool[1], buf, size);
    result = MAP_READ_OK;
  }
  std::free(buf);
  std::fclose(file);
  return result;
}

void map_decode_loaded(Map& m) {
  // The pool from word 1 is decoded only when it holds a whole map image:
  // after a missing file it may hold anything, and a walk must never leave it.
  const uint8_t* image = reinterpret_cast<const uint8_t*>(&m.span_pool[1]);
  if (vxl_validate(image, POOL_FILE_MAX, nullptr, 0) != MAP_READ_OK) {
    m.flt.piece_count = 0;
    return;
  }
  uint32_t w = 1;
  for (int i = 0; i < MAP_COLUMNS; i++) {
    m.column_table[i] = w;
    w += static_cast<uint32_t>(column_size(m, w)) / 4;
  }
  pool_reset(m, w);
  select_earth_colour(m);
  for (int y = 0; y < MAP_SIZE; y++)
    for (int x = 0; x < MAP_SIZE; x++) map_decode_column(m, x, y);
  m.flt.piece_count = 0;
}

void map_decode_column(Map& m, int x, int y) {
  int z0, z1;
  bool border = x == 0 || x == MAP_SIZE - 1 || y == 0 || y == MAP_SIZE - 1;
  if (border && find_hidden_stretch(m, m.column_table[column_index(x, y)], &z0, &z1)) {
    solid_list_insert(edit_column(m, x, y), z0, z1);
    edit_finish(m);
  }
  shade_column(m, x, y);
}

bool map_save_vxl(const Map& m, const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = true;
  for (int i = 0; i < MAP_COLUMNS && ok; i++) {
    uint32_t w = m.column_table[i];
    size_t n = static_cast<size_t>(column_size(m, w));
    ok = std::fwrite(&m.span_pool[w], 1, n, f) == n;
  }
  return std::fclose(f) == 0 && ok;
}

int map_shade(const Map& m, int x, int y, int z) {
  int shade = 127;
  int kmax = z < 9 ? z : 9;
  for (int k = 1; k <= kmax; k++)
    if (map_is_solid_wrap(m, x, y - k, z - k)) shade -= 20 - 2 * k;
  return shade;
}

size_t map_serialise(const Map& m, uint8_t* out, size_t cap) {
  size_t n = 0;
  for (int i = 0; i < MAP_COLUMNS; i++) {
    size_t c = copy_column(m, m.column_table[i], out + n, cap - n);
    if (c == 0) return 0;
    n += c;
  }
  return n;
}

void map_fill_flat(Map& m, int top_z, uint32_t colour) {
  if (top_z < 0) top_z = 0;
  if (top_z > 63) top_z = 63;
  uint32_t w = 1;
  for (int i = 0; i < MAP_COLUMNS; i++) {
    m.span_pool[w++] = static_cast<uint32_t>(top_z) << 8 | static_cast<uint32_t>(top_z) << 16;
    m.span_pool[w++] = colour;
  }
  map_decode_loaded(m);
}
