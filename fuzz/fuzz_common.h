// Shared set-up for the fuzz targets: each runs in a scratch directory of its
// own so that files the server appends (ban and admin lists) never land in
// the source tree; the directory goes when the process ends.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// For the targets' own checks and models: no coverage feedback from them
// (it would reward inputs for exercising the checker) and no cost of it.
#define FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))

inline std::string& fuzz_scratch_dir() {
  static std::string dir;
  return dir;
}

inline void fuzz_enter_scratch_dir(const char* name) {
  std::string& dir = fuzz_scratch_dir();
  dir = std::string("/tmp/zdr-fuzz-") + name + "-" + std::to_string(getpid());
  std::string cmd = "mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::abort();
  if (chdir(dir.c_str()) != 0) std::abort();
  std::atexit([] {
    std::string rm = "rm -rf '" + fuzz_scratch_dir() + "'";
    if (chdir("/") == 0 && std::system(rm.c_str()) != 0) std::fputs("scratch not removed\n", stderr);
  });
  // Keep stdout quiet: the server reports every admission and removal.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}
