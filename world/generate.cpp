// Terrain generator: a height field of layered gradient noise with a winding
// river valley, grass and water tints and simple lighting, written straight
// into the column store as one span per column.
//
// Every working value is a single-precision float. sin, ln and sqrt are
// evaluated in double and rounded back to float, which gives the same float
// on any correctly rounding C library; with the program's own random
// generator a seed then yields the same map everywhere.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/rng.h"
#include "world/map.h"

// SSE2 where the target has it (every x86-64); the plain loops elsewhere
// give the same floats. -DZDR_GENERATE_SSE2=0 builds the plain loops.
#ifndef ZDR_GENERATE_SSE2
#if defined(__SSE2__) || defined(_M_X64)
#define ZDR_GENERATE_SSE2 1
#else
#define ZDR_GENERATE_SSE2 0
#endif
#endif
#if ZDR_GENERATE_SSE2
#include <emmintrin.h>
#endif

namespace {

constexpr int OCTAVES = 10;

// Permutation P (doubled) and gradient indices G of the last generation.
// Only noise3 reads them; they start as the identity permutation.
struct NoiseTables {
  uint8_t p[512];
  uint8_t g[512];
  NoiseTables() {
    for (int i = 0; i < 512; ++i) {
      p[i] = static_cast<uint8_t>(i & 255);
      g[i] = static_cast<uint8_t>(p[i] & 15);
    }
  }
};
NoiseTables noise_tables;

void build_tables(NoiseTables& t) {
  for (int i = 0; i < 256; ++i) t.p[i] = static_cast<uint8_t>(i);
  for (int i = 255; i >= 1; --i) {
    const int j = (zdr_rand() * (i + 1)) >> 15;
    std::swap(t.p[i], t.p[j]);
  }
  for (int i = 0; i < 256; ++i) t.p[256 + i] = t.p[i];
  for (int i = 0; i < 512; ++i) t.g[i] = static_cast<uint8_t>(t.p[i] & 15);
}

float grad(int h, float p, float q, float r) {
  switch (h) {
    case 0: return p + q;
    case 1: return -p + q;
    case 2: return p - q;
    case 3: return -p - q;
    case 4: return p + r;
    case 5: return -p + r;
    case 6: return p - r;
    case 7: return -p - r;
    case 8: return q + r;
    case 9: return -q + r;
    case 10: return q - r;
    case 11: return -q - r;
    case 12: return p + q;
    case 13: return -p + q;
    case 14: return q - r;
    default: return -q - r;
  }
}

float fade(float t) { return (3.0f - 2.0f * t) * t * t; }
float lerp(float a, float b, float s) { return a + (b - a) * s; }
float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }
float f_sin(float v) { return static_cast<float>(std::sin(static_cast<double>(v))); }
float f_log(float v) { return static_cast<float>(std::log(static_cast<double>(v))); }
float f_sqrt(float v) { return static_cast<float>(std::sqrt(static_cast<double>(v))); }

// Moves the colour c (red, green, blue) towards target by t.
void tint(float c[3], float r, float g, float b, float t) {
  c[0] = c[0] + (r - c[0]) * t;
  c[1] = c[1] + (g - c[1]) * t;
  c[2] = c[2] + (b - c[2]) * t;
}

// The generator evaluates noise3 about 16 million times, always on the same
// lattices: the x coordinates of an octave are the same in every row, the y
// coordinates and z planes the same for a whole row. So the work that depends
// on one axis only is done once per column, once per row or once per map, and
// what is left per voxel column is a few multiplications and additions.
// Every float below is produced by the same operations on the same operands
// as noise3 would apply, so the result is bit for bit noise3's.

constexpr int SAMPLES = 3;  // the column's own point and its +x and +y neighbours
constexpr int PLANES = 2;   // height (z 9.5) and river (z 13.2)

constexpr int octave_mask(int o) { return std::min((1 << (o + 2)) - 1, 255); }

// Where one coordinate falls on a lattice of period mask + 1.
struct AxisPoint {
  float f;    // offset in the cell
  float fm1;  // f - 1, the offset from the next lattice point
  float s;    // fade(f)
  int c;      // cell
  int c1;     // next cell
};

AxisPoint axis_point(float v, int mask) {
  AxisPoint a;
  const float fl = std::floor(v);
  a.f = v - fl;
  a.fm1 = a.f - 1.0f;
  a.s = fade(a.f);
  a.c = static_cast<int>(fl) & mask;
  a.c1 = (a.c + 1) & mask;
  return a;
}

// A corner's gradient for fixed q (y offset) and r (z offset) as p * a + w.
// This is grad's own sum: a is +1 or -1 where grad uses p, and p * 1 = p,
// p * -1 = -p exactly; x + y = y + x and x - y = x + (-y) exactly. Where grad
// ignores p, a is 0 and w is grad's value q + r (or a signed form); p * 0 is
// a zero, and w + (+0) = w + (-0) = w because w is never -0: a sum is -0 only
// when both terms are, and r (0.5, 0.2 or 0.3, or one less) is never zero.
struct CornerCoef {
  float a;
  float w;
};

CornerCoef corner_coef(int h, float q, float r) {
  switch (h) {
    case 0: return {1.0f, q};
    case 1: return {-1.0f, q};
    case 2: return {1.0f, -q};
    case 3: return {-1.0f, -q};
    case 4: return {1.0f, r};
    case 5: return {-1.0f, r};
    case 6: return {1.0f, -r};
    case 7: return {-1.0f, -r};
    case 8: return {0.0f, q + r};
    case 9: return {0.0f, -q + r};
    case 10: return {0.0f, q - r};
    case 11: return {0.0f, -q - r};
    case 12: return {1.0f, q};
    case 13: return {-1.0f, q};
    case 14: return {0.0f, q - r};
    default: return {0.0f, -q - r};
  }
}

// One z plane of an octave: its cells and offsets.
struct ZPlane {
  int z;
  int z1;
  float r0;  // fz
  float r1;  // fz - 1
  float s;   // fade(fz)
};

ZPlane z_plane(float v, int mask) {
  const AxisPoint a = axis_point(v, mask);
  return {a.c, a.c1, a.f, a.fm1, a.s};
}

// Per cell of x and one z plane, for the current row's y: the coefficients of
// the four corners (y, z), (y, z1), (y1, z), (y1, z1): their a, then their w.
constexpr int CORNERS = 4;
constexpr int PLANE_FLOATS = 2 * CORNERS;

// The coefficients of every gradient index at each corner of a plane, for
// the row's y offsets; built once per row and plane, then only looked up.
struct PlaneCoefs {
  float a[CORNERS][16];
  float w[CORNERS][16];
  int z;
  int z1;
};

void plane_table(const AxisPoint& y, const ZPlane& z, PlaneCoefs& out) {
  const float q[CORNERS] = {y.f, y.f, y.fm1, y.fm1};
  const float r[CORNERS] = {z.r0, z.r1, z.r0, z.r1};
  for (int j = 0; j < CORNERS; ++j) {
    for (int h = 0; h < 16; ++h) {
      const CornerCoef k = corner_coef(h, q[j], r[j]);
      out.a[j][h] = k.a;
      out.w[j][h] = k.w;
    }
  }
  out.z = z.z;
  out.z1 = z.z1;
}

// The coefficients of the cells 0 .. mask (x lattice) on the row's y cells
// y, y1, for the planes k[0 .. PLANES_N - 1]: PLANE_FLOATS per plane, the
// cells PLANES_N * PLANE_FLOATS apart.
template <int PLANES_N>
void row_cells(const NoiseTables& t, int mask, int y, int y1, const PlaneCoefs* k, float* out) {
  int z[PLANES_N][2];
  for (int i = 0; i < PLANES_N; ++i) {
    z[i][0] = k[i].z;
    z[i][1] = k[i].z1;
  }
  for (int c = 0; c <= mask; ++c) {
    const int a_hash = t.p[c];
    const uint8_t* g0 = t.g + t.p[a_hash + y];
    const uint8_t* g1 = t.g + t.p[a_hash + y1];
    for (int i = 0; i < PLANES_N; ++i, out += PLANE_FLOATS) {
      const PlaneCoefs& pk = k[i];
      const int ga = g0[z[i][0]];
      const int gb = g0[z[i][1]];
      const int gc = g1[z[i][0]];
      const int gd = g1[z[i][1]];
      out[0] = pk.a[0][ga];
      out[1] = pk.a[1][gb];
      out[2] = pk.a[2][gc];
      out[3] = pk.a[3][gd];
      out[4] = pk.w[0][ga];
      out[5] = pk.w[1][gb];
      out[6] = pk.w[2][gc];
      out[7] = pk.w[3][gd];
    }
  }
}

// noise3 at x offsets (f, fm1, s) between the cells whose coefficients are
// c0 and c1, with the row's y fade sy and the plane's z fade sz.
inline float noise_at(const AxisPoint& x, const float* c0, const float* c1, float sy, float sz) {
  const float v00 = lerp(x.f * c0[0] + c0[4], x.f * c0[1] + c0[5], sz);
  const float v01 = lerp(x.f * c0[2] + c0[6], x.f * c0[3] + c0[7], sz);
  const float v10 = lerp(x.fm1 * c1[0] + c1[4], x.fm1 * c1[1] + c1[5], sz);
  const float v11 = lerp(x.fm1 * c1[2] + c1[6], x.fm1 * c1[3] + c1[7], sz);
  return lerp(lerp(v00, v01, sy), lerp(v10, v11, sy), x.s);
}

#if ZDR_GENERATE_SSE2
inline __m128 lerp4(__m128 a, __m128 b, __m128 s) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), s)); }
#endif

// Cells of every octave laid end to end: octave o's cells start at
// cell_start(o), PLANES planes of PLANE_FLOATS each per cell.
constexpr int cell_start(int o) { return o == 0 ? 0 : cell_start(o - 1) + octave_mask(o - 1) + 1; }
constexpr int ALL_CELLS = cell_start(OCTAVES);
// The octaves whose cells are at least four columns wide.
constexpr int WIDE_OCTAVES = 6;
constexpr int WIDE_CELLS = cell_start(WIDE_OCTAVES);
constexpr int CELL_FLOATS = PLANES * PLANE_FLOATS;
constexpr int GRASS_MASK = 15;

// Everything the generator precomputes: per column x, per row, per cell.
struct Scratch {
  AxisPoint xs[OCTAVES][2][MAP_SIZE];  // [octave][sample x offset 0 / 0.1][x]
  alignas(16) float xf[OCTAVES][2][MAP_SIZE];   // the same offsets and fades by field,
  alignas(16) float xfm[OCTAVES][2][MAP_SIZE];  // for four columns per vector
  alignas(16) float xsf[OCTAVES][2][MAP_SIZE];
  AxisPoint grass_x[MAP_SIZE];
  ZPlane planes[OCTAVES][PLANES];
  ZPlane grass_plane;
  // The current row: y points and cell coefficients per sample y offset.
  AxisPoint ys[OCTAVES][2];
  AxisPoint grass_y;
  alignas(16) float cells[2][ALL_CELLS * CELL_FLOATS];
#if ZDR_GENERATE_SSE2
  alignas(16) float wide_cells[2][WIDE_CELLS * CELL_FLOATS * 4];  // each coefficient four times
#endif
  float grass_cells[GRASS_MASK + 1][PLANE_FLOATS];
  // Noise sums of the current row per sample.
  alignas(16) float d[SAMPLES][MAP_SIZE];
  alignas(16) float river[SAMPLES][MAP_SIZE];
  uint32_t words[MAP_COLUMNS];  // top z and colour of every column
};

void prepare_columns(Scratch& s) {
  for (int ix = 0; ix < 2; ++ix) {
    for (int x = 0; x < MAP_SIZE; ++x) {
      float sx = (static_cast<float>(x) * 0.5f + static_cast<float>(ix) * 0.1f) / 64.0f;
      for (int o = 0; o < OCTAVES; ++o) {
        const AxisPoint p = axis_point(sx, octave_mask(o));
        s.xs[o][ix][x] = p;
        s.xf[o][ix][x] = p.f;
        s.xfm[o][ix][x] = p.fm1;
        s.xsf[o][ix][x] = p.s;
        sx = sx * 2.0f;
      }
    }
  }
  for (int x = 0; x < MAP_SIZE; ++x) s.grass_x[x] = axis_point(static_cast<float>(x) / 64.0f, GRASS_MASK);
  for (int o = 0; o < OCTAVES; ++o) {
    s.planes[o][0] = z_plane(9.5f, octave_mask(o));
    s.planes[o][1] = z_plane(13.2f, octave_mask(o));
  }
  s.grass_plane = z_plane(0.3f, GRASS_MASK);
}

void prepare_row(Scratch& s, const NoiseTables& t, int y) {
  for (int iy = 0; iy < 2; ++iy) {
    float sy = (static_cast<float>(y) * 0.5f + static_cast<float>(iy) * 0.1f) / 64.0f;
    for (int o = 0; o < OCTAVES; ++o) {
      const int mask = octave_mask(o);
      const AxisPoint yp = axis_point(sy, mask);
      s.ys[o][iy] = yp;
      float* cells = s.cells[iy] + cell_start(o) * CELL_FLOATS;
      PlaneCoefs tables[PLANES];
      for (int k = 0; k < PLANES; ++k) plane_table(yp, s.planes[o][k], tables[k]);
      row_cells<PLANES>(t, mask, yp.c, yp.c1, tables, cells);
      sy = sy * 2.0f;
    }
  }
  s.grass_y = axis_point(static_cast<float>(y) / 64.0f, GRASS_MASK);
  PlaneCoefs table;
  plane_table(s.grass_y, s.grass_plane, table);
  row_cells<1>(t, GRASS_MASK, s.grass_y.c, s.grass_y.c1, &table, s.grass_cells[0]);
}

#if ZDR_GENERATE_SSE2
// One column, both planes at once: the sixteen corner gradients in four
// vectors, then the z, y and x interpolations with the lanes paired up by
// shuffles. Each lane does exactly the scalar operations of noise_at.
inline void column_step(const AxisPoint& xp, const float* cells, __m128 sz0, __m128 sz1, __m128 sy, float a,
                        float& d, float& river) {
  const float* c0 = cells + xp.c * CELL_FLOATS;
  const float* c1 = cells + xp.c1 * CELL_FLOATS;
  const __m128 f = _mm_set1_ps(xp.f);
  const __m128 fm = _mm_set1_ps(xp.fm1);
  // Corners (y, z), (y, z1), (y1, z), (y1, z1) at x (g0, g2) and x1 (g1, g3).
  const __m128 g0 = _mm_add_ps(_mm_mul_ps(f, _mm_load_ps(c0)), _mm_load_ps(c0 + 4));
  const __m128 g1 = _mm_add_ps(_mm_mul_ps(fm, _mm_load_ps(c1)), _mm_load_ps(c1 + 4));
  const __m128 g2 = _mm_add_ps(_mm_mul_ps(f, _mm_load_ps(c0 + 8)), _mm_load_ps(c0 + 12));
  const __m128 g3 = _mm_add_ps(_mm_mul_ps(fm, _mm_load_ps(c1 + 8)), _mm_load_ps(c1 + 12));
  // Along z: (x y, x y1, x1 y, x1 y1) per plane.
  const __m128 v0 = lerp4(_mm_shuffle_ps(g0, g1, _MM_SHUFFLE(2, 0, 2, 0)),
                          _mm_shuffle_ps(g0, g1, _MM_SHUFFLE(3, 1, 3, 1)), sz0);
  const __m128 v1 = lerp4(_mm_shuffle_ps(g2, g3, _MM_SHUFFLE(2, 0, 2, 0)),
                          _mm_shuffle_ps(g2, g3, _MM_SHUFFLE(3, 1, 3, 1)), sz1);
  // Along y: (x, x1) of plane 0, then of plane 1.
  const __m128 u = lerp4(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)),
                         _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)), sy);
  // Along x: lane 0 the height noise, lane 1 the river noise.
  const __m128 n = lerp4(_mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 1, 2, 0)),
                         _mm_shuffle_ps(u, u, _MM_SHUFFLE(2, 0, 3, 1)), _mm_set1_ps(xp.s));
  const float nd = _mm_cvtss_f32(n);
  const float nr = _mm_cvtss_f32(_mm_shuffle_ps(n, n, _MM_SHUFFLE(1, 1, 1, 1)));
  d = d + nd * a * (d * 1.6f + 1.0f);
  river = river + nr * a;
}

// One plane's noise in four columns that share their cells: k0 and k1 hold
// the coefficients of the x cell and the x1 cell (a0..a3, w0..w3), each in
// all lanes.
inline __m128 noise4(__m128 f, __m128 fm, __m128 s, const __m128* k0, const __m128* k1, __m128 sy, __m128 sz) {
  const __m128 v00 = lerp4(_mm_add_ps(_mm_mul_ps(f, k0[0]), k0[4]), _mm_add_ps(_mm_mul_ps(f, k0[1]), k0[5]), sz);
  const __m128 v01 = lerp4(_mm_add_ps(_mm_mul_ps(f, k0[2]), k0[6]), _mm_add_ps(_mm_mul_ps(f, k0[3]), k0[7]), sz);
  const __m128 v10 = lerp4(_mm_add_ps(_mm_mul_ps(fm, k1[0]), k1[4]), _mm_add_ps(_mm_mul_ps(fm, k1[1]), k1[5]), sz);
  const __m128 v11 = lerp4(_mm_add_ps(_mm_mul_ps(fm, k1[2]), k1[6]), _mm_add_ps(_mm_mul_ps(fm, k1[3]), k1[7]), sz);
  return lerp4(lerp4(v00, v01, sy), lerp4(v10, v11, sy), s);
}

// Copies every coefficient of the wide octaves' cells into all four lanes.
void broadcast_cells(const float* cells, __m128* out) {
  for (int i = 0; i < WIDE_CELLS * CELL_FLOATS; ++i) out[i] = _mm_set1_ps(cells[i]);
}

// One octave of one sample over the row. In the wide octaves four columns
// that share their cells go through the lanes of one vector.
void octave_row(const Scratch& s, int o, int ix, int iy, float a_, float* d, float* river) {
  const AxisPoint* xs = s.xs[o][ix];
  const float* cells = s.cells[iy] + cell_start(o) * CELL_FLOATS;
  const __m128 sz0 = _mm_set1_ps(s.planes[o][0].s);
  const __m128 sz1 = _mm_set1_ps(s.planes[o][1].s);
  const __m128 sy = _mm_set1_ps(s.ys[o][iy].s);
  const __m128 a = _mm_set1_ps(a_);
  if (o >= WIDE_OCTAVES) {
    for (int x = 0; x < MAP_SIZE; ++x) column_step(xs[x], cells, sz0, sz1, sy, a_, d[x], river[x]);
    return;
  }
  const __m128* wide = reinterpret_cast<const __m128*>(s.wide_cells[iy]) + cell_start(o) * CELL_FLOATS;
  const float* xf = s.xf[o][ix];
  const float* xfm = s.xfm[o][ix];
  const float* xsf = s.xsf[o][ix];
  for (int x = 0; x < MAP_SIZE; x += 4) {
    const int c = xs[x].c;
    if (xs[x + 1].c != c || xs[x + 2].c != c || xs[x + 3].c != c) {
      for (int j = x; j < x + 4; ++j) column_step(xs[j], cells, sz0, sz1, sy, a_, d[j], river[j]);
      continue;
    }
    const __m128* k0 = wide + c * CELL_FLOATS;
    const __m128* k1 = wide + xs[x].c1 * CELL_FLOATS;
    const __m128 f = _mm_load_ps(xf + x);
    const __m128 fm = _mm_load_ps(xfm + x);
    const __m128 fs = _mm_load_ps(xsf + x);
    const __m128 nd = noise4(f, fm, fs, k0, k1, sy, sz0);
    const __m128 nr = noise4(f, fm, fs, k0 + PLANE_FLOATS, k1 + PLANE_FLOATS, sy, sz1);
    const __m128 dv = _mm_load_ps(d + x);
    const __m128 grow = _mm_add_ps(_mm_mul_ps(dv, _mm_set1_ps(1.6f)), _mm_set1_ps(1.0f));
    _mm_store_ps(d + x, _mm_add_ps(dv, _mm_mul_ps(_mm_mul_ps(nd, a), grow)));
    _mm_store_ps(river + x, _mm_add_ps(_mm_load_ps(river + x), _mm_mul_ps(nr, a)));
  }
}
#else
void octave_row(const Scratch& s, int o, int ix, int iy, float a, float* d, float* river) {
  const AxisPoint* xs = s.xs[o][ix];
  const float* cells = s.cells[iy] + cell_start(o) * CELL_FLOATS;
  const float sy = s.ys[o][iy].s;
  const float sz0 = s.planes[o][0].s;
  const float sz1 = s.planes[o][1].s;
  for (int x = 0; x < MAP_SIZE; ++x) {
    const AxisPoint& xp = xs[x];
    const float* c0 = cells + xp.c * CELL_FLOATS;
    const float* c1 = cells + xp.c1 * CELL_FLOATS;
    const float nd = noise_at(xp, c0, c1, sy, sz0);
    const float nr = noise_at(xp, c0 + PLANE_FLOATS, c1 + PLANE_FLOATS, sy, sz1);
    d[x] = d[x] + nd * a * (d[x] * 1.6f + 1.0f);
    river[x] = river[x] + nr * a;
  }
}
#endif

// The height and river noise sums of every column of the row, per sample.
void row_noise(Scratch& s, const float amp[OCTAVES]) {
#if ZDR_GENERATE_SSE2
  for (int iy = 0; iy < 2; ++iy) broadcast_cells(s.cells[iy], reinterpret_cast<__m128*>(s.wide_cells[iy]));
#endif
  for (int i = 0; i < SAMPLES; ++i) {
    const int ix = i & 1;
    const int iy = i >> 1;
    float* d = s.d[i];
    float* river = s.river[i];
    std::fill(d, d + MAP_SIZE, 0.0f);
    std::fill(river, river + MAP_SIZE, 0.0f);
    for (int o = 0; o < OCTAVES; ++o) {
      octave_row(s, o, ix, iy, amp[o], d, river);
    }
  }
}

// Top z and colour of one column from its noise sums: byte 0 blue, 1 green,
// 2 red, 3 top z.
uint32_t column_word(const Scratch& s, int x, float grass, float light_scale) {
  float samp[3];
  float csamp[3];
  for (int i = 0; i < 3; ++i) {
    samp[i] = s.d[i][x] * -20.0f + 28.0f;
    constexpr float kPiOver256 = static_cast<float>(3.14159265358979323846 / 256.0);
    float w = f_sin(static_cast<float>(x) * kPiOver256 + s.river[i][x] * 4.0f) * 0.52f + 0.48f;
    if (w > 1.0f) w = 1.0f;
    csamp[i] = samp[i] * w;
    if (w < 0.0f) w = 0.0f;
    samp[i] = samp[i] * w;
    if (csamp[i] < samp[i]) csamp[i] = -f_log(1.0f - csamp[i]);
  }

  float nx = samp[1] - samp[0];
  float ny = samp[2] - samp[0];
  float nz = -0.1f;
  const float len = f_sqrt(nx * nx + ny * ny + nz * nz);
  nx = nx / len;
  ny = ny / len;
  nz = nz / len;

  float c[3] = {140.0f, 125.0f, 115.0f};  // red, green, blue
  const float g = clamp01(std::max(-nz, 0.0f) * 1.4f - csamp[0] / 32.0f + grass * 0.3f);
  tint(c, 72.0f, 80.0f, 32.0f, g);
  const float g2 = (1.0f - std::fabs(g - 0.5f) * 2.0f) * 0.7f;
  tint(c, 68.0f, 78.0f, 40.0f, g2);
  const float g3 = clamp01((samp[0] - csamp[0]) * 1.5f);
  const float k = 1.0f - g3 * 0.2f;
  tint(c, 60.0f * k, 100.0f * k, 120.0f * k, g3);

  int amb[3];
  for (int j = 0; j < 3; ++j) amb[j] = static_cast<int>(std::min(std::max(c[j] * 0.3f, 0.0f), 255.0f));
  const int most = std::max(amb[0], std::max(amb[1], amb[2]));
  const float light = (nx * 0.5f + ny * 0.25f - nz) * 1.2f / light_scale;

  int byte[3];
  const float cap = static_cast<float>(255 - most);
  for (int j = 0; j < 3; ++j) {
    byte[j] = static_cast<int>(std::min(std::max(c[j] * light, 0.0f), cap)) + amb[j];
  }
  // The noise sum is unbounded; a top outside 0..63 would leave a column
  // without its bottom level or wrap the byte, so it is clamped.
  const float top = std::min(std::max(63.0f - samp[0], 0.0f), 63.0f);
  const uint32_t h = static_cast<uint32_t>(static_cast<int>(top));
  return static_cast<uint32_t>(byte[2]) | static_cast<uint32_t>(byte[1]) << 8 |
         static_cast<uint32_t>(byte[0]) << 16 | h << 24;
}

}  // namespace

float noise3(float x, float y, float z, int mask) {
  const NoiseTables& t = noise_tables;
  const float flx = std::floor(x);
  const float fly = std::floor(y);
  const float flz = std::floor(z);
  const float fx = x - flx;
  const float fy = y - fly;
  const float fz = z - flz;
  const int X = static_cast<int>(flx) & mask;
  const int Y = static_cast<int>(fly) & mask;
  const int Z = static_cast<int>(flz) & mask;
  const int X1 = (X + 1) & mask;
  const int Y1 = (Y + 1) & mask;
  const int Z1 = (Z + 1) & mask;

  const int a = t.p[X];
  const int b = t.p[X1];
  const int h00 = t.p[a + Y];
  const int h01 = t.p[a + Y1];
  const int h10 = t.p[b + Y];
  const int h11 = t.p[b + Y1];

  const float sz = fade(fz);
  const float sy = fade(fy);
  const float sx = fade(fx);
  const float c00 = lerp(grad(t.g[h00 + Z], fx, fy, fz), grad(t.g[h00 + Z1], fx, fy, fz - 1.0f), sz);
  const float c10 = lerp(grad(t.g[h10 + Z], fx - 1.0f, fy, fz),
                         grad(t.g[h10 + Z1], fx - 1.0f, fy, fz - 1.0f), sz);
  const float c01 = lerp(grad(t.g[h01 + Z], fx, fy - 1.0f, fz),
                         grad(t.g[h01 + Z1], fx, fy - 1.0f, fz - 1.0f), sz);
  const float c11 = lerp(grad(t.g[h11 + Z], fx - 1.0f, fy - 1.0f, fz),
                         grad(t.g[h11 + Z1], fx - 1.0f, fy - 1.0f, fz - 1.0f), sz);
  return lerp(lerp(c00, c01, sy), lerp(c10, c11, sy), sx);
}

void map_generate(Map& m, uint32_t seed) {
  zdr_srand(seed);
  build_tables(noise_tables);
  float amp[OCTAVES];
  amp[0] = 1.0f;
  for (int i = 0; i + 1 < OCTAVES; ++i) amp[i + 1] = amp[i] * 0.4f;

  // Runs once at start-up; the scratch is the only allocation.
  std::unique_ptr<Scratch> scratch(new Scratch);
  Scratch& s = *scratch;
  const NoiseTables& t = noise_tables;
  const float light_scale = f_sqrt(1.3125f);
  prepare_columns(s);
  uint32_t* buf = s.words;
  for (int y = 0; y < MAP_SIZE; ++y) {
    prepare_row(s, t, y);
    row_noise(s, amp);
    for (int x = 0; x < MAP_SIZE; ++x) {
      const AxisPoint& gx = s.grass_x[x];
      const float grass = noise_at(gx, s.grass_cells[gx.c], s.grass_cells[gx.c1], s.grass_y.s, s.grass_plane.s);
      buf[column_index(x, y)] = column_word(s, x, grass, light_scale);
    }
  }
  // One span per column, coloured from its top down to the lowest top of
  // its in-map neighbours, so every exposed side voxel has the top's colour.
  uint32_t w = 1;
  for (int y = 0; y < MAP_SIZE; ++y) {
    for (int x = 0; x < MAP_SIZE; ++x) {
      const uint32_t word = buf[column_index(x, y)];
      const int h = static_cast<int>(word >> 24);
      int e = h + 1;
      if (x > 0) e = std::max(e, static_cast<int>(buf[column_index(x - 1, y)] >> 24));
      if (x < MAP_SIZE - 1) e = std::max(e, static_cast<int>(buf[column_index(x + 1, y)] >> 24));
      if (y > 0) e = std::max(e, static_cast<int>(buf[column_index(x, y - 1)] >> 24));
      if (y < MAP_SIZE - 1) e = std::max(e, static_cast<int>(buf[column_index(x, y + 1)] >> 24));
      const uint32_t colours = static_cast<uint32_t>(e - h);
      if (w + 1 + colours > POOL_WORDS) std::exit(-1);  // pool exhausted
      m.column_table[column_index(x, y)] = w;
      m.span_pool[w] = static_cast<uint32_t>(h) << 8 | static_cast<uint32_t>(e - 1) << 16;
      for (uint32_t i = 0; i < colours; ++i) m.span_pool[w + 1 + i] = word;
      w += 1 + colours;
    }
  }
  pool_reset(m, w);
  m.flt.piece_count = 0;
}
