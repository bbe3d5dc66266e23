/*
 * Turns an IPv4 address into a salted SipHash-2-4 value in hexadecimal, or into dotted text. The
 * salt becomes a 16-byte key, either decoded from hexadecimal or derived by hashing, and the
 * address bytes are then hashed under it. The functions keep no state, so equal salt and address
 * give equal text.
 */
#include "stats/address_hash.h"

#include <cstdio>
#include <cstring>

namespace {

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
  v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
  v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
  v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
}

// Assembles the bytes in little-endian order by shifts, so the result is the same on any host and
// p needs no alignment.
uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint64_t stats_siphash(const uint8_t key[16], const uint8_t* data, size_t len) {
  const uint64_t k0 = load64(key), k1 = load64(key + 8);
  uint64_t v0 = k0 ^ 0x736f6d6570736575ull, v1 = k1 ^ 0x646f72616e646f6dull;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ull, v3 = k1 ^ 0x7465646279746573ull;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const uint64_t m = load64(data + i);
    v3 ^= m;
    round(v0, v1, v2, v3);
    round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The last block holds the leftover bytes, with the length modulo 256 on top. For a 4-byte
  // address the loop above never runs: the block is 4 << 56 plus the address in its low half.
  uint64_t last = static_cast<uint64_t>(len & 0xFF) << 56;
  for (size_t j = 0; i + j < len; j++) last |= static_cast<uint64_t>(data[i + j]) << (8 * j);
  v3 ^= last;
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int r = 0; r < 4; r++) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string stats_address_hash(const std::string& salt, uint32_t address) {
  uint8_t key[16] = {};
  bool hex = salt.size() == 32;
  for (size_t i = 0; hex && i < 32; i++) hex = hex_digit(salt[i]) >= 0;
  if (hex) {
    for (int i = 0; i < 16; i++) key[i] = static_cast<uint8_t>(hex_digit(salt[2 * i]) << 4 | hex_digit(salt[2 * i + 1]));
  } else {
    const uint8_t zero[16] = {};
    const uint64_t h = stats_siphash(zero, reinterpret_cast<const uint8_t*>(salt.data()), salt.size());
    // The 64-bit hash fills both halves of the key.
    for (int i = 0; i < 8; i++) key[i] = key[i + 8] = static_cast<uint8_t>(h >> (8 * i));
  }
  uint8_t bytes[4];
  // Copies the bytes as they lie in memory, so network order is kept on any host.
  std::memcpy(bytes, &address, 4);
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(stats_siphash(key, bytes, 4)));
  return out;
}

std::string stats_address_text(uint32_t address) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&address);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}
