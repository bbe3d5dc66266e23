// The voxel map: 512 x 512 columns of span lists in one fixed word pool.
// One Map is created per process (tests create their own); every map
// operation takes it explicitly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "world/edit.h"
#include "world/float.h"

constexpr int MAP_SIZE = 512;
constexpr int MAP_DEPTH = 64;
constexpr int MAP_COLUMNS = MAP_SIZE * MAP_SIZE;
constexpr uint32_t POOL_WORDS = 1u << 22;
constexpr int ENCODE_MAX_WORDS = 2048;  // largest possible encoding of one column

// The map transfer keeps its compressed copy in bands of rows (see
// net/map_stream.h); edits mark the bands they change. One row per band: an
// edit then costs the compression of the few rows it re-encoded.
constexpr int MAP_STREAM_BAND_ROWS = 1;
constexpr int MAP_STREAM_BANDS = MAP_SIZE / MAP_STREAM_BAND_ROWS;
// The status page's picture of the map is redrawn in bands of its own.
constexpr int MAP_PICTURE_BAND_ROWS = 4;
constexpr int MAP_PICTURE_BANDS = MAP_SIZE / MAP_PICTURE_BAND_ROWS;

using Colour = uint32_t;  // bytes blue, green, red, shade

// The columns edits re-encoded or changed in place, in the order they were
// touched (repeats included), for a caller that undoes or checks exactly
// those: the fuzz targets restore only what one input changed. The server
// never sets one.
struct MapEditLog {
  static constexpr int CAPACITY = 1 << 16;
  int32_t count;
  int32_t all;  // the whole pool was rewritten, or more than CAPACITY entries
  int32_t columns[CAPACITY];
};

inline int column_index(int x, int y) { return y * MAP_SIZE + x; }

// Lifetime: the process; its contents are those of the map being played,
// replaced in place at a map change.
struct Map {
  uint32_t column_table[MAP_COLUMNS];  // pool word index of each column's first header
  uint32_t span_pool[POOL_WORDS];
  uint32_t pool_bitmap[POOL_WORDS / 32];
  uint32_t pool_cursor;

  // Colour source (one process-wide setting, chosen before each edit).
  int32_t colour_source;  // 0 earth, 1 build
  uint32_t build_colour;  // colour | 0x7F000000
  uint32_t build_seed;    // never reseeded

  EditState edit;
  EditBox box;
  uint32_t encode_out[ENCODE_MAX_WORDS];
  FloatState flt;

  void* owned_scratch;  // scratch allocated by map_create for tests and tools

  // Bands of rows whose bytes changed since the compressed copy for joining
  // clients was last brought up to date (bit b = band b).
  uint64_t stream_dirty[MAP_STREAM_BANDS / 64];
  // The same marks for the picture of the map the status page shows.
  uint64_t picture_dirty[MAP_PICTURE_BANDS / 64];

  MapEditLog* edit_log;  // null unless a caller records the edits
};

inline void map_mark_row_changed(Map& m, int y) {
  const int band = (y & (MAP_SIZE - 1)) / MAP_STREAM_BAND_ROWS;
  m.stream_dirty[band >> 6] |= 1ull << (band & 63);
  const int picture = (y & (MAP_SIZE - 1)) / MAP_PICTURE_BAND_ROWS;
  m.picture_dirty[picture >> 6] |= 1ull << (picture & 63);
}
inline void map_mark_all_changed(Map& m) {
  for (uint64_t& d : m.stream_dirty) d = ~0ull;
  for (uint64_t& d : m.picture_dirty) d = ~0ull;
  if (m.edit_log != nullptr) m.edit_log->all = 1;
}
// Column (x, y) got a new encoding or was changed in place.
inline void map_mark_column_changed(Map& m, int x, int y) {
  map_mark_row_changed(m, y);
  if (m.edit_log == nullptr) return;
  MapEditLog& log = *m.edit_log;
  if (log.count == MapEditLog::CAPACITY) {
    log.all = 1;
    return;
  }
  log.columns[log.count++] = column_index(x & (MAP_SIZE - 1), y & (MAP_SIZE - 1));
}

// Allocates a zeroed map. With own_scratch, also the edit scratch (tests and
// tools); the server attaches the block it allocates at start instead.
Map* map_create(bool own_scratch = true);
void map_destroy(Map* m);

// Header bytes of the span at pool word w.
inline uint8_t span_length(const Map& m, uint32_t w) { return m.span_pool[w] & 0xFF; }
inline uint8_t span_top_start(const Map& m, uint32_t w) { return (m.span_pool[w] >> 8) & 0xFF; }
inline uint8_t span_top_end(const Map& m, uint32_t w) { return (m.span_pool[w] >> 16) & 0xFF; }
inline uint8_t span_air_start(const Map& m, uint32_t w) { return m.span_pool[w] >> 24; }

// Column store.
int column_size(const Map& m, uint32_t column);  // bytes
uint32_t column_alloc(Map& m, int bytes);        // pool word index
void column_free(Map& m, uint32_t column);
void pool_reset(Map& m, uint32_t end);
// Marks count words from first as free (a column shortened in place).
void pool_free_words(Map& m, uint32_t first, uint32_t count);

// Queries.
bool map_is_solid(const Map& m, int x, int y, int z);
bool map_is_solid_wrap(const Map& m, int x, int y, int z);
bool map_is_solid_wrap62(const Map& m, int x, int y, int z);
int map_top_z(const Map& m, int x, int y);
int map_floor_z(const Map& m, int x, int y, int z);
bool map_line_clear(const Map& m, float x0, float y0, float z0, float x1, float y1, float z1);

// Edit operations.
void map_add_block(Map& m, int x, int y, int z, uint32_t colour);
void map_remove_block(Map& m, int x, int y, int z);
void map_remove_column3(Map& m, int x, int y, int z);
void map_remove_box3(Map& m, int x, int y, int z);

// Files. map_read_file checks the whole file before anything is replaced:
// MAP_READ_OK = the pool holds the file from word 1 (map_decode_loaded must
// follow); MAP_READ_NO_FILE = nothing read (the pool keeps what it held);
// any other result = refused, the map is untouched and reason says why.
enum MapReadResult { MAP_READ_OK = 0, MAP_READ_NO_FILE = -1, MAP_READ_REFUSED = -2 };
int map_read_file(Map& m, FILE* file, char* reason = nullptr, size_t reason_cap = 0);
void map_decode_loaded(Map& m);
bool map_save_vxl(const Map& m, const char* path);
int map_shade(const Map& m, int x, int y, int z);
// Checks a whole file image without touching any map: MAP_READ_OK or refused.
int vxl_validate(const uint8_t* data, size_t size, char* reason, size_t reason_cap);
// The loader's two steps for one column (the fuzz targets drive them on
// small inputs). Validation: does the column at *pos (number col, for the
// reason) hold a well-formed span chain within size bytes? Advances *pos
// past it on success. Decoding, in column order after the table walk: fills
// a border column's uncoloured stretch, then shades its colours.
bool vxl_validate_column(const uint8_t* data, size_t size, size_t* pos, int col, char* reason,
                         size_t reason_cap);
void map_decode_column(Map& m, int x, int y);

// Serialises the map (the VXL byte stream) into out; returns the byte count.
size_t map_serialise(const Map& m, uint8_t* out, size_t cap);

// Terrain generator.
float noise3(float x, float y, float z, int mask);
void map_generate(Map& m, uint32_t seed);

// Test and tool helper: every column one span from top_z down, coloured, then
// decoded as a loaded map would be.
void map_fill_flat(Map& m, int top_z, uint32_t colour);
