// A player's address as the store keeps it by default: not the address,
// but a keyed hash of it (SipHash-2-4 under the store's own random salt),
// so the names one address played under can be linked without the store
// holding addresses. The IPv4 space is small: whoever has the store and its
// salt can still find an address by trying them all, so the salt never
// leaves the store.
#pragma once
#include <cstdint>
#include <string>

// key: 32 hexadecimal digits (other text is hashed into a key).
uint64_t stats_siphash(const uint8_t key[16], const uint8_t* data, size_t len);
// address: IPv4 in network byte order. 16 hexadecimal digits.
std::string stats_address_hash(const std::string& salt, uint32_t address);
// The address itself, dotted (stats_addresses = 1).
std::string stats_address_text(uint32_t address);
