#include "ops/check.h"

#include <enet/enet.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "fleet/fleet.h"
#include "game/match.h"
#include "ops/cli.h"
#include "ops/lists.h"
#include "ops/rcon_password.h"
#include "ops/version.h"
#include "platform/platform.h"
#include "stats/db.h"
#include "ops/config.h"
#include "base/language.h"
#include "ops/rotation_file.h"
#include "world/map.h"

namespace {

bool read_whole(const char* path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

std::string language_line(const Config& cfg) {
  const char* code = language_code(cfg.language_index);
  if (code == nullptr)
    return "language: " + std::to_string(cfg.language_index) + " has no language file: no texts";
  const std::string path = language_file_path("ZdrLang", code);
  std::vector<uint8_t> data;
  if (!read_whole(path.c_str(), data)) return "language: " + path + " not found: no texts";
  if (data.size() < 8 || data[0] != 'S' || data[1] != 'T' || data[2] != 'R' || data[3] != '0')
    return "language: " + path + " is not a language file: no texts";
  return "language: " + path + " (" + code + ")";
}

std::string map_line(const Config& cfg) {
  const std::string generated = "a map would be generated and saved as vxl/lastgen.vxl";
  if (cfg.map_name[0] == 0) return "map: none configured: " + generated;
  const std::string path = std::string("vxl/") + cfg.map_name + ".vxl";
  std::vector<uint8_t> data;
  if (!read_whole(path.c_str(), data)) return "map: " + path + " not found: " + generated;
  char reason[128] = "";
  if (vxl_validate(data.data(), data.size(), reason, sizeof reason) != MAP_READ_OK)
    return "map: " + path + " refused (" + reason + "): " + generated;
  return "map: " + path + " (" + std::to_string(data.size()) + " bytes)";
}

std::string rotation_line(const Config& cfg) {
  const std::string t = std::string("rotation: ") + cfg.rotation;
  int entries = 0, unreadable = 0;
  if (!rotation_count(cfg.rotation, entries, unreadable)) return t + " not found: no rotation";
  std::string line = t + ", " + std::to_string(entries) + (entries == 1 ? " entry" : " entries");
  if (unreadable > 0)
    line += ", " + std::to_string(unreadable) + (unreadable == 1 ? " line" : " lines") + " that cannot be read";
  if (entries == 0) line += ": no rotation";
  else if (cfg.interactive == 1) line += ": played after the first won match";
  else line += ": its first map that opens is played instead of the map above";
  return line;
}

std::string list_line(const char* what, const char* path) {
  const ListSummary l = summarize_address_list(path);
  std::string t = std::string(what) + ": " + path;
  if (!l.found) return t + " not there (empty)";
  t += ", " + std::to_string(l.addresses) + " addresses";
  if (l.others > 0) t += ", " + std::to_string(l.others) + " other lines";
  return t;
}

std::string log_line(const Config& cfg) {
  if (cfg.logging != 1) return "log: off";
  const std::string path = cfg.log_path;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
  if (!folder.empty() && !platform_path_exists(folder.c_str()))
    return "log: " + path + " (the server would make the folder)";
  return "log: " + path;
}

// The statistics store, named only: opening it could already write to it.
std::string stats_line(const Config& cfg) {
  if (cfg.stats[0] == 0) return "stats: off";
  const std::string name = "stats: " + stats_url_for_reports(cfg.stats);
  if (stats_url_is_postgres(cfg.stats)) return name + " (PostgreSQL; --check does not connect)";
  return name + (platform_path_exists(cfg.stats) ? " (SQLite, there)" : " (SQLite, the server would make it)");
}

// Only when the server would speak to an Agones sidecar.
std::string fleet_line(const Config& cfg, const char* const* env) {
  FleetState f{};
  fleet_configure(f, cfg.agones, cfg.agones_shutdown_after_win, env);
  if (!f.enabled) return "";
  return "agones: SDK sidecar at 127.0.0.1:" + std::to_string(f.sdk_port) +
         (f.shutdown_after_win ? ", shutdown after a won match and at exit" : ", shutdown at exit");
}

// Only when "rcon" names an address: where it would listen and where its
// password comes from (never the password). Without one the server still
// starts, without its remote console.
std::string remote_console_line(const Config& cfg, const char* const* env) {
  if (cfg.rcon[0] == 0) return "";
  const std::string t = std::string("remote console: ") + cfg.rcon;
  sockaddr_storage ss{};
  if (platform_parse_socket_address(cfg.rcon, &ss, sizeof ss) == 0)
    return t + " is not ADDRESS:PORT: it would not start";
  const RconPassword pw = rcon_find_password(cfg.rcon_password_file, env);
  switch (pw.source) {
    case RCON_PASSWORD_FILE: return t + " (TCP), password from rconpassword_file " + cfg.rcon_password_file;
    case RCON_PASSWORD_ENVIRONMENT: return t + " (TCP), password from " + RCON_PASSWORD_VARIABLE;
    case RCON_PASSWORD_UNREADABLE:
      return t + " (TCP), the password file " + cfg.rcon_password_file + " cannot be read: it would not start";
    case RCON_PASSWORD_NONE: break;
  }
  return t + " (TCP), no password set: it would not start";
}

// The client program file the build checksum comes from; false when the
// server could not start without it.
bool client_line(std::string& line) {
  std::vector<uint8_t> data;
  if (!read_whole("client.exe", data)) {
    line = "client: client.exe not found: the server cannot start";
    return false;
  }
  ENetBuffer b;
  b.data = data.data();
  b.dataLength = data.size();
  char t[128];
  std::snprintf(t, sizeof t, "client: client.exe, %zu bytes, build checksum 0x%08x", data.size(),
                enet_crc32(&b, 1));
  line = t;
  return true;
}

// The game port must be free for the game host; false when it is not.
bool port_line(const Config& cfg, std::string& line) {
  const std::string port = std::to_string(cfg.port);
  if (enet_initialize() != 0) {
    line = "port: " + port + ": the network library does not start";
    return false;
  }
  ENetAddress a;
  a.host = ENET_HOST_ANY;
  a.port = static_cast<enet_uint16>(cfg.port);
  ENetHost* h = enet_host_create(&a, 1, 1, 0, 0);
  const bool ok = h != nullptr;
  if (h != nullptr) enet_host_destroy(h);
  enet_deinitialize();
  line = "port: " + port + (ok ? " (UDP) is free" : " (UDP) is in use or not allowed: the server cannot start");
  return ok;
}

}  // namespace

int check_folder(const LaunchOptions& options, std::vector<std::string>& lines,
                 std::vector<std::string>& diagnostics) {
  ConfigLayers layers = config_layers_of(options);
  layers.may_create = false;
  Config cfg;
  ConfigReport report;
  load_config_layers(cfg, layers, report);
  diagnostics = report.diagnostics;

  lines.push_back(std::string("version: ") + zdr_version());
  std::string conf = std::string("configuration: ") + layers.file;
  if (report.file_not_needed) conf += " not there: defaults and ZDR_ variables";
  else if (!report.file_found) conf += " not found: defaults";
  const size_t n = report.diagnostics.size();
  conf += n == 0 ? ", no problems" : ", " + std::to_string(n) + (n == 1 ? " problem" : " problems") + " (on stderr)";
  lines.push_back(conf);
  lines.push_back("settings: port=" + std::to_string(cfg.port) + " mode=" +
                  mode_word(cfg.mode) + " players=" + std::to_string(cfg.max_players) +
                  " name=" + cfg.server_name);
  if (cfg.interactive == 1)
    lines.push_back("start: interactive: map, mode, players, name and registration are asked");
  lines.push_back(language_line(cfg));
  if (cfg.interactive != 1) lines.push_back(map_line(cfg));
  if (cfg.rotation[0] != 0) lines.push_back(rotation_line(cfg));
  lines.push_back(list_line("ban list", BAN_LIST_FILE));
  lines.push_back(list_line("admin list", ADMIN_LIST_FILE));
  lines.push_back(log_line(cfg));
  lines.push_back(stats_line(cfg));
  const std::string fleet = fleet_line(cfg, layers.environment);
  if (!fleet.empty()) lines.push_back(fleet);
  const std::string remote = remote_console_line(cfg, layers.environment);
  if (!remote.empty()) lines.push_back(remote);
  bool ok = true;
  std::string line;
  ok = client_line(line) && ok;
  lines.push_back(line);
  ok = port_line(cfg, line) && ok;
  lines.push_back(line);
  lines.push_back(ok ? "check: the server would start" : "check: the server would not start");
  return ok ? 0 : 1;
}

int run_check(const LaunchOptions& options) {
  std::vector<std::string> lines, diagnostics;
  const int r = check_folder(options, lines, diagnostics);
  for (const std::string& d : diagnostics) std::fprintf(stderr, "%s\n", d.c_str());
  std::fflush(stderr);
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
  std::fflush(stdout);
  return r;
}
