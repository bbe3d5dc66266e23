// The address-lookup response parser: never reads or writes outside its
// buffers, and a success is the start of the body after the header.
// Input: one byte giving the result buffer's size (1..256; the server's
// is 260), then the response.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cap = 1 + data[0];
  data++;
  size--;
  // The caller keeps at most 511 bytes of a response, zero-terminated.
  const size_t n = size < 511 ? size : 511;
  std::vector<char> response(data, data + n);
  response.push_back(0);
  std::vector<char> result(cap);  // exactly cap bytes, so a write past it is caught
  if (parse_lookup_response(response.data(), result.data(), cap) != 0) return 0;
  const char* problem = nullptr;
  const void* zero = std::memchr(result.data(), 0, cap);
  const char* header_end = std::strstr(response.data(), "\r\n\r\n");
  if (zero == nullptr) problem = "result unterminated";
  else if (header_end == nullptr) problem = "success without the end of the header";
  else if (std::strncmp(result.data(), header_end + 4, std::strlen(result.data())) != 0)
    problem = "result is not the start of the body";
  if (problem != nullptr) {
    std::fprintf(stderr, "invariant broken: %s\n", problem);
    __builtin_trap();
  }
  (void)address_number(result.data());
  return 0;
}
