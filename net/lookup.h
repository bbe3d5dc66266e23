// Public address lookup over one HTTP/1.0 request.
#pragma once
#include <cstddef>
#include <cstdint>

// 0 on success (result holds the address text), 1 on failure. result has 260 bytes.
int lookup_public_address(const char* host, int port, char* result);
// The response parser on its own: 0 and the body text in result, or 1.
int parse_lookup_response(const char* response, char* result, size_t result_cap);
// inet_addr rule: dotted decimal to the four bytes in network order, read as
// one little-endian number; 0xFFFFFFFF for text that is not an address.
uint32_t address_number(const char* dotted);
