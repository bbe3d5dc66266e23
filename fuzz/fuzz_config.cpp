// The configuration file: any content gives values inside their ranges and
// zero-terminated texts within their fields.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "ops/config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("config");
  return 0;
}

namespace {
// Looks only inside the field's own size, so a missing terminator is found without reading into
// the next field.
bool terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }
bool port_ok(int32_t port) { return port >= 1 && port <= 65535; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen("fuzz_config.ini", "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  static Config cfg;
  // The record is static, so clearing it keeps values of the previous input from passing the
  // checks. Zero is outside the cap limit and port ranges, so even an empty file passes only if
  // load_config fills those in itself.
  std::memset(&cfg, 0, sizeof cfg);
  load_config(cfg, "fuzz_config.ini");
  // A later failed check replaces an earlier one, so the message names the last problem found.
  const char* problem = nullptr;
  if (cfg.cap_limit < 1 || cfg.cap_limit > 63) problem = "cap limit out of range";
  if (!terminated(cfg.game.teams[0].name, 10) || !terminated(cfg.game.teams[1].name, 10))
    problem = "team name unterminated";
  if (!terminated(cfg.log_path, sizeof cfg.log_path)) problem = "log path unterminated";
  if (!terminated(cfg.master_host, sizeof cfg.master_host) ||
      !terminated(cfg.lookup_host, sizeof cfg.lookup_host))
    problem = "host name unterminated";
  if (!port_ok(cfg.port) || !port_ok(cfg.master_port) || !port_ok(cfg.lookup_port))
    problem = "port out of range";
  if (problem != nullptr) {
    std::fprintf(stderr, "invariant broken: %s\n", problem);
    // The trap ends the process, which libFuzzer records as a crash together with the input.
    __builtin_trap();
  }
  free_config(cfg);
  return 0;
}
