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
#include <memory>

#include "shell/rng.h"
#include "world/map.h"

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

// Top z and colour of one column: byte 0 blue, 1 green, 2 red, 3 top z.
uint32_t column_word(int x, int y, const float amp[OCTAVES], const int msk[OCTAVES]) {
  float samp[3];
  float csamp[3];
  for (int i = 0; i < 3; ++i) {
    float sx = (static_cast<float>(x) * 0.5f + static_cast<float>(i & 1) * 0.1f) / 64.0f;
    float sy = (static_cast<float>(y) * 0.5f + static_cast<float>(i >> 1) * 0.1f) / 64.0f;
    float d = 0.0f;
    float river = 0.0f;
    for (int o = 0; o < OCTAVES; ++o) {
      d = d + noise3(sx, sy, 9.5f, msk[o]) * amp[o] * (d * 1.6f + 1.0f);
      river = river + noise3(sx, sy, 13.2f, msk[o]) * amp[o];
      sx = sx * 2.0f;
      sy = sy * 2.0f;
    }
    samp[i] = d * -20.0f + 28.0f;
    constexpr float kPiOver256 = static_cast<float>(3.14159265358979323846 / 256.0);
    float w = f_sin(static_cast<float>(x) * kPiOver256 + river * 4.0f) * 0.52f + 0.48f;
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
  const float grass = noise3(static_cast<float>(x) / 64.0f, static_cast<float>(y) / 64.0f, 0.3f, 15);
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
  const float light = (nx * 0.5f + ny * 0.25f - nz) * 1.2f / f_sqrt(1.3125f);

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
  int msk[OCTAVES];
  amp[0] = 1.0f;
  for (int i = 0; i < OCTAVES; ++i) {
    if (i + 1 < OCTAVES) amp[i + 1] = amp[i] * 0.4f;
    msk[i] = std::min((1 << (i + 2)) - 1, 255);
  }

  // Runs once at start-up; the buffer is the only allocation.
  std::unique_ptr<uint32_t[]> buf(new uint32_t[MAP_COLUMNS]);
  for (int y = 0; y < MAP_SIZE; ++y) {
    for (int x = 0; x < MAP_SIZE; ++x) buf[column_index(x, y)] = column_word(x, y, amp, msk);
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
