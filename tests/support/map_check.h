// Test helpers for the voxel map: writing hand-made columns and checking
// that a column is in the canonical form the encoder produces.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "world/map.h"

// A span header word: bytes length, top_start, top_end, air_start.
inline uint32_t span_header(int length, int s, int e, int a) {
  return static_cast<uint32_t>(length) | static_cast<uint32_t>(s) << 8 |
         static_cast<uint32_t>(e) << 16 | static_cast<uint32_t>(a) << 24;
}

// Replaces column (x, y) with the given encoding (header and colour words).
void map_set_column(Map& m, int x, int y, const std::vector<uint32_t>& words);

// Solidity of column (x, y) (modulo 512) as a mask, bit z = level z, as
// map_is_solid_wrap answers it level by level: each span is solid from its
// top down to the next span's air, the last one to the bottom.
uint64_t map_solid_levels(const Map& m, int x, int y);

// The colour stored for voxel (x, y, z), or false when it carries none.
bool map_voxel_colour(const Map& m, int x, int y, int z, uint32_t* colour);

// Checks column (x, y): span invariants (heights, order, no voxel coloured
// twice, the chain ending in a last span) and the colouring rule: exactly
// the voxels the encoder colours carry a colour (the first voxel of every
// solid run, the last voxel of a run that does not reach the bottom, every
// voxel with air at x +- 1 or y +- 1 on its level, neighbours taken modulo
// 512). On failure writes the reason to *why when given.
bool map_column_canonical(const Map& m, int x, int y, std::string* why);
