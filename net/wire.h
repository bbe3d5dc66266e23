// Little-endian field access for wire messages and files. Every reader and
// writer of a multi-byte field goes through these, never through casts.
#pragma once
#include <cstdint>
#include <cstring>

inline void put_u8(uint8_t* p, int off, uint32_t v) { p[off] = static_cast<uint8_t>(v); }
inline void put_u32(uint8_t* p, int off, uint32_t v) {
  p[off] = static_cast<uint8_t>(v);
  p[off + 1] = static_cast<uint8_t>(v >> 8);
  p[off + 2] = static_cast<uint8_t>(v >> 16);
  p[off + 3] = static_cast<uint8_t>(v >> 24);
}
inline void put_i32(uint8_t* p, int off, int32_t v) { put_u32(p, off, static_cast<uint32_t>(v)); }
inline void put_f32(uint8_t* p, int off, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  put_u32(p, off, u);
}
inline uint32_t get_u32(const uint8_t* p, int off) {
  return static_cast<uint32_t>(p[off]) | (static_cast<uint32_t>(p[off + 1]) << 8) |
         (static_cast<uint32_t>(p[off + 2]) << 16) | (static_cast<uint32_t>(p[off + 3]) << 24);
}
inline int32_t get_i32(const uint8_t* p, int off) { return static_cast<int32_t>(get_u32(p, off)); }
inline float get_f32(const uint8_t* p, int off) {
  uint32_t u = get_u32(p, off);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
