// The address-lookup response parser: never reads or writes outside its buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The caller keeps at most 511 bytes of a response, zero-terminated.
  size_t n = size < 511 ? size : 511;
  std::vector<char> response(data, data + n);
  response.push_back(0);
  char result[260];
  if (parse_lookup_response(response.data(), result, sizeof result) == 0) {
    if (std::memchr(result, 0, sizeof result) == nullptr) __builtin_trap();
    (void)address_number(result);
  }
  return 0;
}
