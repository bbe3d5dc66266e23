// Read-only questions about the map: solidity, column tops, the ground below
// a point and the line-of-sight walk. Each is a walk over one column's span
// headers; none allocates.
#include <cmath>
#include <cstdint>

#include "world/map.h"

namespace {

bool column_solid_at(const Map& m, uint32_t w, int z) {
  while (z >= span_top_start(m, w)) {
    uint8_t len = span_length(m, w);
    if (len == 0) return true;
    w += len;
    if (z < span_air_start(m, w)) return true;
  }
  return false;
}

// A float coordinate's voxel: c - 0.5 rounded to nearest, ties to even.
inline int64_t voxel_of(float c) { return llrintf(c - 0.5f); }

// The walk's coordinates are not range-checked; beyond this magnitude (or
// for NaN) the integer terms could overflow, so such lines count as blocked.
constexpr float LINE_COORD_MAX = 1.0e7f;

struct Axis {
  int64_t i, j;  // current and end voxel
  int64_t s;     // step direction, 0 when the axis has no extent
  float f, d;    // fraction to the first boundary, scaled delta
};

Axis axis_setup(float c0, float c1, int64_t* steps) {
  Axis a;
  a.i = voxel_of(c0);
  a.j = voxel_of(c1);
  if (a.j < a.i) {
    a.s = -1;
    a.f = c0 - static_cast<float>(a.i);
    a.d = (c0 - c1) * 1024.0f;
    *steps += a.i - a.j;
  } else if (a.j > a.i) {
    a.s = 1;
    a.f = static_cast<float>(a.i + 1) - c0;
    a.d = (c1 - c0) * 1024.0f;
    *steps += a.j - a.i;
  } else {
    a.s = 0;
    a.f = 0.0f;
    a.d = 0.0f;
  }
  return a;
}

inline int64_t round_even(float v) { return llrintf(v); }

}  // namespace

bool map_is_solid(const Map& m, int x, int y, int z) {
  if (static_cast<unsigned>(x) >= MAP_SIZE || static_cast<unsigned>(y) >= MAP_SIZE) return false;
  return column_solid_at(m, m.column_table[column_index(x, y)], z);
}

bool map_is_solid_wrap(const Map& m, int x, int y, int z) {
  return column_solid_at(m, m.column_table[column_index(x & (MAP_SIZE - 1), y & (MAP_SIZE - 1))], z);
}

bool map_is_solid_wrap62(const Map& m, int x, int y, int z) {
  return map_is_solid_wrap(m, x, y, z == 63 ? 62 : z);
}

int map_top_z(const Map& m, int x, int y) {
  return span_top_start(m, m.column_table[column_index(x, y)]);
}

int map_floor_z(const Map& m, int x, int y, int z) {
  uint32_t w = m.column_table[column_index(x, y)];
  while (z > span_top_start(m, w)) {
    uint8_t len = span_length(m, w);
    if (len == 0) return z;
    w += len;
    if (z < span_air_start(m, w)) return z;
  }
  return span_top_start(m, w);
}

bool map_line_clear(const Map& m, float x0, float y0, float z0, float x1, float y1, float z1) {
  const float c[6] = {x0, y0, z0, x1, y1, z1};
  for (float v : c)
    if (!(std::fabs(v) <= LINE_COORD_MAX)) return false;

  int64_t n = 0;
  Axis ax = axis_setup(x0, x1, &n);
  Axis ay = axis_setup(y0, y1, &n);
  Axis az = axis_setup(z0, z1, &n);

  int64_t cxz = round_even(ax.f * az.d - az.f * ax.d);
  int64_t cyz = round_even(ay.f * az.d - az.f * ay.d);
  int64_t cxy = round_even(ay.f * ax.d - ax.f * ay.d);
  const int64_t dx = round_even(ax.d), dy = round_even(ay.d), dz = round_even(az.d);

  if (n > 32) n = 32;
  for (int64_t k = 0; k < n; k++) {
    if (cxz >= 0 && cyz >= 0 && az.i != az.j) {
      az.i += az.s;
      cxz -= dx;
      cyz -= dy;
    } else if (cxy >= 0 && ax.i != ax.j) {
      ax.i += ax.s;
      cxz += dz;
      cxy -= dy;
    } else if (ay.s != 0) {
      ay.i += ay.s;
      cyz += dz;
      cxy += dx;
    } else if (az.i != az.j) {
      // The y step has no direction when the line has no y extent; this is
      // reached only through rounding on a line along voxel edges. We then
      // take the step on whichever other axis still has voxels to go (z
      // before x), so the walk still ends in the end voxel.
      az.i += az.s;
      cxz -= dx;
      cyz -= dy;
    } else {
      ax.i += ax.s;
      cxz += dz;
      cxy -= dy;
    }
    if (map_is_solid_wrap(m, static_cast<int>(ax.i), static_cast<int>(ay.i), static_cast<int>(az.i)))
      return false;
  }
  return true;
}
