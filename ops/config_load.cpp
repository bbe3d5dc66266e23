/*
 * Merges the configuration sources into one Config by applying them one after another, so a later
 * source overwrites an earlier one. The sources share apply, which looks the name up in the key
 * table, sets the value and hands the returned text to note. A bad name or value therefore ends as
 * a line in the report and does not stop the rest. The log path is worked out last, from the
 * merged result.
 */
#include "ops/config_load.h"

#include <cctype>
#include <cstring>

#include "base/log.h"
#include "ops/config_keys.h"
#include "ops/ini_file.h"
#include "platform/platform.h"
#include "ops/config.h"

namespace {

constexpr const char* SECTION = "server";
constexpr const char* ENV_PREFIX = "ZDR_";

std::string unknown_key_text(const std::string& name) {
  // A configuration file is read by more people and tools than the server:
  // the remote console's password never lives in it. The value is not repeated.
  if (name == "rconpassword")
    return "rconpassword is never read from the configuration: put the password in the file "
           "rconpassword_file names, or in the environment variable ZDR_RCONPASSWORD";
  std::string t = "unknown key " + name;
  const ConfigKey* near = nearest_config_key(name.c_str());
  // caplimt gives: unknown key caplimt (did you mean caplimit?). Without a key within two edits
  // the hint is left out.
  if (near != nullptr) t += std::string(" (did you mean ") + near->name + "?)";
  return t;
}

void note(ConfigReport& report, const std::string& where, const std::string& what) {
  if (what.empty()) return;
  std::string line = "config: " + where + ": " + what;
  // Filtered after joining, since where can hold outside text as well, such as a path or a --set
  // value.
  for (char& c : line) c = printable_char(c);
  report.diagnostics.push_back(line);
}

// Sets one key from a layer; what cannot be used is reported at where.
void apply(Config& cfg, ConfigReport& report, const std::string& where, const std::string& name,
           const std::string& value) {
  const ConfigKey* key = find_config_key(name.c_str());
  if (key == nullptr) {
    note(report, where, unknown_key_text(name));
    return;
  }
  note(report, where, config_set_value(cfg, *key, value.c_str()));
}

// A ZDR_NAME=VALUE entry's name after ZDR_, in lower case; false for any
// other entry.
bool environment_key(const char* entry, std::string& name) {
  const size_t prefix = std::strlen(ENV_PREFIX);
  if (std::strncmp(entry, ENV_PREFIX, prefix) != 0) return false;
  const char* eq = std::strchr(entry, '=');
  if (eq == nullptr) return false;
  // The name ends at the first '=', so ZDR_PORT=1 gives port. On false the name is left untouched.
  name.assign(entry + prefix, eq);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return true;
}

bool environment_sets_a_key(const char* const* env) {
  std::string name;
  for (; env != nullptr && *env != nullptr; env++)
    if (environment_key(*env, name) && find_config_key(name.c_str()) != nullptr) return true;
  return false;
}

void apply_file(Config& cfg, const ConfigLayers& layers, ConfigReport& report) {
  const char* path = layers.file;
  std::vector<IniEntry> entries;
  std::vector<IniProblem> problems;
  report.file_state = read_ini_file(path, entries, problems);
  report.file_found = report.file_state == FILE_READ_OK;
  // Refused means the file is there but was not read. A missing file is the milder case: this
  // layer is skipped and loading goes on.
  report.file_refused = !report.file_found && report.file_state != FILE_READ_MISSING;
  if (report.file_refused) {
    note(report, path, "refused, the file " + file_read_words(report.file_state, INI_FILE_MAX) + ": the server does not start");
    return;
  }
  if (!report.file_found) {
    // Names of other programs do not count here: at least one variable has to match a key before
    // the missing default file goes unmentioned.
    report.file_not_needed = !layers.file_named && environment_sets_a_key(layers.environment);
    if (!report.file_not_needed) note(report, path, "file not found, its keys keep their defaults");
    return;
  }
  // Problems and entries in line order, so the report reads like the file.
  size_t pi = 0;
  for (const IniEntry& e : entries) {
    for (; pi < problems.size() && problems[pi].line < e.line; pi++)
      note(report, std::string(path) + ":" + std::to_string(problems[pi].line), problems[pi].text);
    const std::string where = std::string(path) + ":" + std::to_string(e.line);
    if (e.section != SECTION) {
      const std::string in = e.section.empty() ? "before any section" : "in section [" + e.section + "]";
      note(report, where, "key " + e.key + " is " + in + ", not in [server]: ignored");
      continue;
    }
    apply(cfg, report, where, e.key, e.value);
  }
  for (; pi < problems.size(); pi++)
    note(report, std::string(path) + ":" + std::to_string(problems[pi].line), problems[pi].text);
}

void apply_environment(Config& cfg, const char* const* env, ConfigReport& report) {
  for (; env != nullptr && *env != nullptr; env++) {
    const char* entry = *env;
    std::string name;
    if (!environment_key(entry, name)) continue;
    const char* eq = std::strchr(entry, '=');
    const std::string var(entry, eq);
    // Other programs of the project have ZDR_ variables of their own: only a
    // name close to a key is worth a word.
    if (find_config_key(name.c_str()) == nullptr) {
      // ZDR_RCONPASSWORD passes silently: rconpassword is five edits from rconpassword_file, so no
      // key is near enough.
      if (nearest_config_key(name.c_str()) != nullptr) note(report, var, unknown_key_text(name));
      continue;
    }
    apply(cfg, report, var, name, eq + 1);
  }
}

}  // namespace

const char* const* process_environment() { return platform_environment(); }

bool split_config_setting(const std::string& text, ConfigSetting& out) {
  const size_t eq = text.find('=');
  // A missing key is refused, a missing value is not: map= gives an empty value, and name=a=b
  // splits into name and a=b.
  if (eq == std::string::npos || eq == 0) return false;
  out.key = text.substr(0, eq);
  out.value = text.substr(eq + 1);
  return true;
}

std::string check_config_setting(const ConfigSetting& setting) {
  const ConfigKey* key = find_config_key(setting.key.c_str());
  if (key == nullptr) return unknown_key_text(setting.key);
  // A throwaway record takes the value, so checking changes no configuration in use.
  Config scratch;
  config_set_defaults(scratch);
  return config_set_value(scratch, *key, setting.value.c_str());
}

void load_config_layers(Config& cfg, const ConfigLayers& layers, ConfigReport& report) {
  config_set_defaults(cfg);
  if (layers.file != nullptr) apply_file(cfg, layers, report);
  apply_environment(cfg, layers.environment, report);
  for (const ConfigSetting& s : layers.settings)
    apply(cfg, report, "--set " + s.key + "=" + s.value, s.key, s.value);
  // Done after the layers, because any of them can still change logging. The path stays empty
  // unless logging is exactly 1.
  cfg.log_path[0] = 0;
  if (cfg.logging == 1) apply_log_path_rule(cfg, layers.may_create);
}
