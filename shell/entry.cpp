#include "shell/entry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/log.h"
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
    std::fprintf(stderr, "zdr_server: cannot work in %s\n%s\n", printable_text(o.dir).c_str(), SERVER_USAGE);
    return 2;
  }
  if (o.check) return run_check(o);
  // A configuration named on the command line is meant: without it the
  // server would run on other values than the operator asked for.
  if (!o.config.empty()) {
    errno = 0;
    FILE* f = platform_open_regular(o.config.c_str(), "rb");
    if (f == nullptr) {
      const int e = errno;
      std::fprintf(stderr, "zdr_server: --config %s cannot be read: %s\n%s\n", printable_text(o.config).c_str(),
                   e != 0 ? std::strerror(e) : "not a regular file", SERVER_USAGE);
      return 2;
    }
    std::fclose(f);
  }
  return server_main(o);
}
