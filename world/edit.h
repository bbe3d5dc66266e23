// Edit batches: solid lists of up to three rows of columns, re-encoded in a
// fixed order when the batch finishes.
#pragma once
#include <cstdint>

struct Map;

// The expanded form of one column: t0, b0, t1, b1, ... with the last b = 64.
struct SolidList {
  int32_t count;  // number of ints used in v
  int32_t v[128];
};
static_assert(sizeof(SolidList) == 516, "solid list layout");

constexpr int EDIT_SCRATCH_BYTES = 792584;  // 3 rows x 512 lists + alignment slack

struct EditState {
  SolidList* rows;     // 3 x 512 lists, 8-byte aligned start inside the scratch block
  void* scratch_block; // the block the rows live in (not owned here)
  int32_t open;        // a batch is open
  int32_t row_y;       // current row Y
  int32_t xf, xl;      // first and last x edited in the current row
  int32_t slot;        // current row slot 0..2
  int32_t first_flush; // next re-encoding is the first of the batch
  uint8_t valid[3][512];
};

// Edit box of the last removal, read by the floating check.
struct EditBox {
  int32_t x0, x1, y0, y1, z0, z1;
};

void map_attach_scratch(Map& m, void* block);  // block of EDIT_SCRATCH_BYTES
SolidList& edit_column(Map& m, int x, int y);
void edit_finish(Map& m);

void solid_list_insert(SolidList& list, int z0, int z1);
void solid_list_remove(SolidList& list, int z0, int z1);
void column_expand(const Map& m, int x, int y, SolidList& list);
// Encodes into the map's static output buffer; returns the length in bytes.
int column_encode(Map& m, const SolidList& own, const SolidList& west, const SolidList& east,
                  const SolidList& north, const SolidList& south, int x, int y);
void select_build_colour(Map& m, uint32_t colour);
void select_earth_colour(Map& m);
uint32_t earth_colour(int x, int y, int z);  // draws one zdr_rand()
// The next colour of the selected source for a new voxel at (x, y, z).
uint32_t colour_source_next(Map& m, int x, int y, int z);
