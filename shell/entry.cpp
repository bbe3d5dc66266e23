#include "shell/entry.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "ops/check.h"
#include "ops/cli.h"
#include "platform/platform.h"
#include "shell/server.h"

namespace {

// A path the operator typed is relative to where the operator stood.
std::string absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

}  // namespace

int zdr_main(int argc, const char* const* argv) {
  LaunchOptions o;
  const int r = parse_server_command_line(argc, argv, o);
  if (r >= 0) return r;
  if (!o.config.empty()) o.config = absolute(o.config);
  if (o.dir.empty()) {
    char folder[4096];
    if (platform_program_folder(folder, sizeof folder)) o.dir = folder;
  } else {
    o.dir = absolute(o.dir);
  }
  // Everything the server reads and writes is relative to this one folder.
  if (!o.dir.empty() && !platform_change_directory(o.dir.c_str())) {
    std::fprintf(stderr, "zdr_server: cannot work in %s\n%s\n", o.dir.c_str(), SERVER_USAGE);
    return 2;
  }
  if (o.check) return run_check(o);
  return server_main(o);
}
