/*
 * Parses the server's command line into LaunchOptions and turns those into configuration layers.
 * Settings are checked against the configuration key table while CLI11 parses, so a bad value ends
 * the launch before any setting is stored. Only after a successful parse are the --set values and
 * then --port appended to the settings. config_layers_of later combines them with the file name
 * and the process environment.
 */
#include "ops/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "ops/config.h"
#include "ops/config_keys.h"
#include "ops/version.h"

namespace {


// A --set value the key table takes as it stands, or what is wrong with it.
// On the command line a bad value is refused, so what the table would use
// instead (the part after the last ": ") is left out.
std::string setting_problem(const std::string& text) {
  ConfigSetting s;
  if (!split_config_setting(text, s)) return "KEY=VALUE expected, got " + text;
  std::string problem = check_config_setting(s);
  // An empty string means the value is accepted, which is also how a CLI11 validator reports
  // success. Only the last ": " is cut at, so earlier ones stay in the message.
  const size_t cut = problem.rfind(": ");
  if (cut != std::string::npos) problem.resize(cut);
  return problem;
}

// Every key with its whole name, what it does and its default.
std::string key_list() {
  Config defaults;
  config_set_defaults(defaults);
  size_t width = 0;
  for (size_t i = 0; i < config_key_count(); i++) width = std::max(width, std::strlen(config_keys()[i].name));
  std::string t = "configuration keys (for --set and as ZDR_KEY environment variables):\n";
  for (size_t i = 0; i < config_key_count(); i++) {
    const ConfigKey& k = config_keys()[i];
    std::string name = "  " + std::string(k.name);
    // Pads to a common column: two leading spaces, the longest name and at least two spaces after
    // it. With a longest name of 20, "port" is filled up to 24 characters.
    name.resize(width + 4, ' ');
    const std::string value = config_value_text(defaults, k);
    t += name + k.meaning + " (default: " + (value.empty() ? "empty" : value) + ")\n";
  }
  return t;
}

}  // namespace

int parse_server_command_line(int argc, const char* const* argv, LaunchOptions& out) {
  CLI::App app{"Dedicated server for the team-based voxel shooter.", "zdr_server"};
  app.set_version_flag("--version", std::string("zdr_server ") + zdr_version());
  app.footer("Precedence: default < configuration file < ZDR_ environment variable < command line.\n" +
             key_list());
  std::vector<std::string> sets;
  std::string port;
  app.add_option("--config", out.config,
                 "configuration file (default: server_config.ini in the working folder)")
      ->type_name("FILE");
  app.add_option("--dir", out.dir,
                 "folder the server works in: maps, lists, client.exe, logs, languages "
                 "(default: the program's own folder)")
      ->type_name("DIR")
      ->check(CLI::Validator(CLI::ExistingDirectory).description(""));
  // Each --set takes exactly one value; without allow_extra_args(false) a vector option would also
  // swallow the plain words that follow it.
  app.add_option("--set", sets, "sets a configuration key; may be repeated")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false)
      ->check(CLI::Validator(setting_problem, ""));
  // Checked as the setting it stands for, so --port and --set port=N accept the same values.
  app.add_option("--port", port, "UDP port of the game, short for --set port=N")
      ->type_name("N")
      ->check(CLI::Validator([](const std::string& v) { return setting_problem("port=" + v); }, ""));
  app.add_flag("--resume", out.resume,
               "starts from the last map snapshot (vxl/snapshot.vxl) when it is a valid map");
  app.add_flag("--check", out.check,
               "reads the configuration, language, map, lists, client.exe and the ports, says what it "
               "found and exits: 0 when the server would start as configured, 1 when not or when "
               "the configuration has a problem");
  // Help and version requests are also ParseErrors in CLI11, so their handlers must come first;
  // otherwise they would end in the error branch with status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "zdr_server: %s\n%s\n", printable_text(e.what()).c_str(), SERVER_USAGE);
    return 2;
  }
  for (const std::string& text : sets) {
    ConfigSetting s;
    // The result can be ignored because the validator has already split this same text
    // successfully during the parse.
    split_config_setting(text, s);
    out.settings.push_back(s);
  }
  if (!port.empty()) out.settings.push_back({"port", port});
  return -1;
}

ConfigLayers config_layers_of(const LaunchOptions& options) {
  ConfigLayers layers;
  layers.file = options.config.empty() ? "server_config.ini" : options.config.c_str();
  // Whether the file was named matters when it is missing: check_folder then reports that the
  // server cannot start, while a missing default file only means defaults.
  layers.file_named = !options.config.empty();
  layers.environment = process_environment();
  layers.settings = options.settings;
  return layers;
}


