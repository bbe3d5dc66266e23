// A plain voxel picture of the whole map for tests: solidity per voxel,
// written into the column store or read back from it, and a flood fill from
// the bottom level over face neighbours (no wrap at the map border).
#pragma once
#include <cstdint>
#include <vector>

#include "world/map.h"

struct VoxelGrid {
  std::vector<uint8_t> solid;  // index (y * 512 + x) * 64 + z; level 63 always set
  VoxelGrid();
  static size_t index(int x, int y, int z) { return (static_cast<size_t>(column_index(x, y)) << 6) | z; }
  bool at(int x, int y, int z) const { return solid[index(x, y, z)] != 0; }
  void set(int x, int y, int z, bool s) { solid[index(x, y, z)] = s ? 1 : 0; }
  void fill_box(int x0, int y0, int z0, int x1, int y1, int z1, bool s);  // inclusive corners
};

// Writes the grid into m as one span per solid run, every solid voxel
// coloured with colour, columns contiguous from word 1, then resets the pool.
void voxel_grid_write(const VoxelGrid& g, Map& m, uint32_t colour);
// Solidity of the map as the span headers describe it.
VoxelGrid voxel_grid_read(const Map& m);
// Voxels connected to level 63 over face neighbours inside the map.
VoxelGrid voxel_grid_grounded(const VoxelGrid& g);
// Solid voxels of g that the flood fill does not reach.
size_t voxel_grid_count_floating(const VoxelGrid& g);
