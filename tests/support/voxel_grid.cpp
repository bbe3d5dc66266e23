/*
 * Converts between a dense voxel array and the map's packed columns, and finds solid voxels that
 * have no path to the bottom level. Writing and reading are inverse for solidity, while colours go
 * only into the map. The writer and the flood fill both lean on level 63 being solid: it ends the
 * writer's scans and seeds the fill.
 */
#include "tests/support/voxel_grid.h"

#include <algorithm>

VoxelGrid::VoxelGrid() : solid(static_cast<size_t>(MAP_COLUMNS) * MAP_DEPTH, 0) {
  for (int c = 0; c < MAP_COLUMNS; ++c) solid[(static_cast<size_t>(c) << 6) | 63] = 1;
}

void VoxelGrid::fill_box(int x0, int y0, int z0, int x1, int y1, int z1, bool s) {
  // Level 63 stays solid even when the box is being cleared.
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      for (int z = z0; z <= z1; ++z) set(x, y, z, s || z == 63);
}

void voxel_grid_write(const VoxelGrid& g, Map& m, uint32_t colour) {
  uint32_t w = 1;
  for (int c = 0; c < MAP_COLUMNS; ++c) {
    const uint8_t* col = &g.solid[static_cast<size_t>(c) << 6];
    m.column_table[c] = w;
    int air = 0;  // air_start of the span being started (0 for the first)
    int z = 0;
    // The scan for the next solid voxel has no bound of its own; a solid level 63 is what stops
    // it.
    while (true) {
      while (col[z] == 0) ++z;
      const int top = z;
      while (z < 64 && col[z] != 0) ++z;
      const int end = z;  // exclusive
      const int colours = end - top;
      const bool last = end == 64;
      // Solid levels 10, 11 and 63 give two headers, low byte first: 3, 10, 11, 0 and then 0, 63,
      // 63, 12. The last span has length 0.
      m.span_pool[w] = static_cast<uint32_t>(last ? 0 : colours + 1) | static_cast<uint32_t>(top) << 8 |
                       static_cast<uint32_t>(end - 1) << 16 | static_cast<uint32_t>(air) << 24;
      for (int i = 0; i < colours; ++i) m.span_pool[w + 1 + i] = colour;
      // Steps over the colours of the last span too, although its length byte is 0.
      w += 1 + colours;
      if (last) break;
      air = end;
    }
  }
  pool_reset(m, w);
  m.flt.piece_count = 0;
}

VoxelGrid voxel_grid_read(const Map& m) {
  VoxelGrid g;
  std::fill(g.solid.begin(), g.solid.end(), 0);
  for (int c = 0; c < MAP_COLUMNS; ++c) {
    uint8_t* col = &g.solid[static_cast<size_t>(c) << 6];
    uint32_t w = m.column_table[c];
    while (true) {
      const int top = span_top_start(m, w);
      int end = 64;
      // A run reaches down to the next span's air start, so buried voxels without a colour also
      // count as solid.
      if (span_length(m, w) != 0) end = span_air_start(m, w + span_length(m, w));
      for (int z = top; z < end; ++z) col[z] = 1;
      if (span_length(m, w) == 0) break;
      w += span_length(m, w);
    }
  }
  return g;
}

VoxelGrid voxel_grid_grounded(const VoxelGrid& g) {
  VoxelGrid r;
  // The constructor has set level 63; r starts empty because it doubles as the visited set.
  std::fill(r.solid.begin(), r.solid.end(), 0);
  std::vector<uint32_t> stack;
  stack.reserve(1 << 20);
  for (int c = 0; c < MAP_COLUMNS; ++c) {
    const uint32_t i = (static_cast<uint32_t>(c) << 6) | 63;
    r.solid[i] = 1;
    stack.push_back(i);
  }
  while (!stack.empty()) {
    const uint32_t i = stack.back();
    stack.pop_back();
    const int z = i & 63;
    const int c = i >> 6;
    const int x = c % MAP_SIZE;
    const int y = c / MAP_SIZE;
    auto visit = [&](int nx, int ny, int nz) {
      // Checked before the index is formed, since a step past an edge would index some other
      // voxel.
      if (nx < 0 || nx >= MAP_SIZE || ny < 0 || ny >= MAP_SIZE || nz < 0 || nz > 63) return;
      const size_t j = VoxelGrid::index(nx, ny, nz);
      if (g.solid[j] == 0 || r.solid[j] != 0) return;
      // Marked before the push, so a voxel enters the stack only once.
      r.solid[j] = 1;
      stack.push_back(static_cast<uint32_t>(j));
    };
    visit(x - 1, y, z);
    visit(x + 1, y, z);
    visit(x, y - 1, z);
    visit(x, y + 1, z);
    visit(x, y, z - 1);
    visit(x, y, z + 1);
  }
  return r;
}

size_t voxel_grid_count_floating(const VoxelGrid& g) {
  const VoxelGrid r = voxel_grid_grounded(g);
  size_t n = 0;
  for (size_t i = 0; i < g.solid.size(); ++i) n += g.solid[i] != 0 && r.solid[i] == 0;
  return n;
}
