// The server's command line:
//   zdr_server [--config FILE] [--dir DIR] [--set KEY=VALUE]... [--port N]
//              [--resume] [--check] [--version] [--help]
#pragma once
#include <string>
#include <vector>

#include "ops/config_load.h"

struct LaunchOptions {
  std::string dir;     // --dir as given; "" = the program's own folder
  std::string config;  // --config as given; "" = server_config.ini in the working folder
  std::vector<ConfigSetting> settings;  // --set in order, then --port
  bool check = false;
  bool resume = false;  // --resume: start from the last map snapshot when it is valid
};

constexpr const char* SERVER_USAGE =
    "usage: zdr_server [--config FILE] [--dir DIR] [--set KEY=VALUE]... [--port N] [--resume] [--check] "
    "[--version] [--help]";

// Reads the command line into out. Returns -1 when the server should go on;
// otherwise the exit status, with what there was to say already printed:
// 0 after --help (stdout) or --version (stdout, "zdr_server VERSION"), 2
// after an unknown option or a bad value (the problem and the usage line on
// stderr).
int parse_server_command_line(int argc, const char* const* argv, LaunchOptions& out);

// The configuration layers of a launch: its file (which must outlive the
// result), the process environment and its settings.
ConfigLayers config_layers_of(const LaunchOptions& options);

