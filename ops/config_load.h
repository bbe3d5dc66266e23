// The configuration in layers: defaults < file < ZDR_ environment variables
// < command line. Every layer goes through the key table; whatever a layer
// holds that cannot be used is reported, one line each, and the rest of
// that layer still counts.
#pragma once
#include <string>
#include <vector>

#include "base/file_read.h"

struct Config;

struct ConfigSetting {
  std::string key;
  std::string value;
};

struct ConfigLayers {
  const char* file = "server_config.ini";  // as given: it is named so in the diagnostics
  bool file_named = false;  // --config named it: its absence is always reported
  // NAME=VALUE strings to take ZDR_ variables from (nullptr-terminated, as
  // environ); nullptr reads none.
  const char* const* environment = nullptr;
  std::vector<ConfigSetting> settings;  // --set and --port, in order
  bool may_create = true;               // false: the log path rule creates no folder
};

struct ConfigReport {
  bool file_found = false;
  // There, but refused unread: not a regular file, unreadable or larger than
  // INI_FILE_MAX. The server does not start on such a configuration (its
  // keys are meant), and file_state says why.
  bool file_refused = false;
  FileRead file_state = FILE_READ_MISSING;
  // Not found, and not missed: the default file, with keys from ZDR_
  // variables (a container's configuration), so its absence is no problem.
  bool file_not_needed = false;
  // "config: ...", fixed English; control characters of the values and lines
  // quoted in them are '?', so a diagnostic can neither break a line nor
  // steer the terminal.
  std::vector<std::string> diagnostics;
};

void load_config_layers(Config& cfg, const ConfigLayers& layers, ConfigReport& report);

// The process environment, for ConfigLayers::environment.
const char* const* process_environment();

// Checks one command-line setting against the table; "" when it would be
// used as it stands, else what is wrong with it.
std::string check_config_setting(const ConfigSetting& setting);

// Splits "KEY=VALUE"; false without '='.
bool split_config_setting(const std::string& text, ConfigSetting& out);
