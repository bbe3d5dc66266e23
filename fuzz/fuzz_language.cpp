// The language loader and the formatter: no input may read outside the file.
#include <cstdint>

#include "fuzz/fuzz_common.h"
#include "shell/language.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("language");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  load_language_data(data, size);
  for (int n = 0; n < 100; n++) {
    // Arguments for every kind at once; the formatter must take only what the
    // text's kind prescribes.
    const char* t = format_text(n, 1, 2, 3);
    if (t == nullptr) __builtin_trap();
    t = format_text(n, "name", "other");
    if (t == nullptr) __builtin_trap();
  }
  free_language();
  return 0;
}
