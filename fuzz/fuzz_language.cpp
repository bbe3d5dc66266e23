// The language loader and the formatter: whatever the file holds, no text
// reads outside the file or takes arguments other than the server passes.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "base/language.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("language");
  return 0;
}

namespace {

// Formats number as the server does: with the arguments of its caller kind.
const char* format_as_server(int number) {
  switch (text_caller_kind(number)) {
    case KIND_NONE: return format_text(number);
    case KIND_INT: return format_text(number, -7);
    case KIND_INT_INT: return format_text(number, 3, 4);
    case KIND_STR: return format_text(number, "name");
    case KIND_STR_STR: return format_text(number, "first", "second");
    case KIND_INT3: return format_text(number, 255, 0, 128);
    case KIND_STR_INT: return format_text(number, "vxl/map.vxl", 30);
    case KIND_INT_STR: return format_text(number, 31, "127.0.0.1");
    case KIND_UNSIGNED: return format_text(number, 0xFFFFFFFFu);
    case KIND_STR3: return format_text(number, "alice (slot 3)", "Blue", "127.0.0.1");
    default: return nullptr;  // the server never formats this number
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  load_language_data(data, size);
  for (int n = -1; n < 400; n++) {
    const char* t = format_as_server(n);
    if (t == nullptr) continue;
    if (std::memchr(t, 0, TEXT_MAX) == nullptr) __builtin_trap();
    if (!language_loaded() && t[0] != 0) __builtin_trap();
  }
  // The answer letters come from text 93 only when it is a plain text.
  const LanguageLetters& l = language_letters();
  if (l.yes_upper == '%' || l.yes_lower == '%' || l.no_upper == '%' || l.no_lower == '%')
    __builtin_trap();
  free_language();
  if (format_text(52, 1, "x")[0] != 0) __builtin_trap();
  return 0;
}
