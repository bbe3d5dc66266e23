// The configuration file: any content gives values inside their ranges.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "shell/config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("config");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen("fuzz_config.ini", "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  static Config cfg;
  std::memset(&cfg, 0, sizeof cfg);
  load_config(cfg, "fuzz_config.ini");
  if (cfg.cap_limit < 1 || cfg.cap_limit > 63) __builtin_trap();
  if (std::strlen(cfg.teams[0].name) > 9 || std::strlen(cfg.teams[1].name) > 9) __builtin_trap();
  if (std::strlen(cfg.log_path) > 259) __builtin_trap();
  free_config(cfg);
  return 0;
}
