#include "ops/check.h"

#include <enet/enet.h>
#include <sys/socket.h>

#include <cstdio>

#include "fleet/fleet.h"
#include "game/match.h"
#include "ops/cli.h"
#include "ops/lists.h"
#include "ops/rcon_password.h"
#include "ops/version.h"
#include "platform/platform.h"
#include "stats/db.h"
#include "ops/config.h"
#include "base/file_read.h"
#include "base/language.h"
#include "base/log.h"
#include "ops/ini_file.h"
#include "ops/rotation_file.h"
#include "world/map.h"

namespace {

// More than any map or client program file: what is larger is no such file
// (a device or a disk image named by mistake) and is not read through.
constexpr size_t CHECK_FILE_MAX = 256u << 20;

// The file's bytes; "" and what is wrong with it (" not found", " is not a
// regular file", ...) when it cannot be used. A FIFO or a device is refused
// at once: --check never waits on one.
std::string read_checked(const std::string& path, std::string& out, size_t limit = CHECK_FILE_MAX) {
  const FileRead r = read_bounded_file(path.c_str(), limit, out);
  return r == FILE_READ_OK ? "" : " " + file_read_words(r, limit);
}

// The lines below count what is configured but cannot be used: the server
// would start without it, which is not what the operator asked for.
std::string language_line(const Config& cfg, int& problems) {
  const char* code = language_code(cfg.language_index);
  if (code == nullptr)
    return "language: " + std::to_string(cfg.language_index) + " has no language file: no texts";
  const std::string path = language_file_path("ZdrLang", code);
  std::string data;
  problems++;
  const std::string refused = read_checked(path, data, LANGUAGE_FILE_MAX);
  if (!refused.empty()) return "language: " + path + refused + ": no texts";
  if (data.size() < 8 || data.compare(0, 4, "STR0") != 0)
    return "language: " + path + " is not a language file: no texts";
  problems--;
  return "language: " + path + " (" + code + ")";
}

std::string map_line(const Config& cfg, int& problems) {
  const std::string generated = "a map would be generated and saved as vxl/lastgen.vxl";
  if (cfg.map_name[0] == 0) return "map: none configured: " + generated;
  const std::string path = std::string("vxl/") + cfg.map_name + ".vxl";
  std::string data;
  problems++;
  const std::string refused = read_checked(path, data);
  if (!refused.empty()) return "map: " + path + refused + ": " + generated;
  char reason[128] = "";
  if (vxl_validate(reinterpret_cast<const uint8_t*>(data.data()), data.size(), reason, sizeof reason) != MAP_READ_OK)
    return "map: " + path + " refused (" + reason + "): " + generated;
  problems--;
  return "map: " + path + " (" + std::to_string(data.size()) + " bytes)";
}

std::string rotation_line(const Config& cfg, int& problems) {
  const std::string t = std::string("rotation: ") + cfg.rotation;
  int entries = 0, unreadable = 0;
  const FileRead read = rotation_count(cfg.rotation, entries, unreadable);
  if (read != FILE_READ_OK) {
    problems++;
    return t + " " + file_read_words(read, ROTATION_FILE_MAX) + ": no rotation";
  }
  if (entries == 0 || unreadable > 0) problems++;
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
// starts, without its remote console: a problem.
std::string remote_console_line(const Config& cfg, const char* const* env, int& problems) {
  if (cfg.rcon[0] == 0) return "";
  const std::string t = std::string("remote console: ") + cfg.rcon;
  sockaddr_storage ss{};
  problems++;
  if (platform_parse_socket_address(cfg.rcon, &ss, sizeof ss) == 0)
    return t + " is not ADDRESS:PORT: it would not start";
  const RconPassword pw = rcon_find_password(cfg.rcon_password_file, env);
  switch (pw.source) {
    case RCON_PASSWORD_FILE:
      problems--;
      return t + " (TCP), password from rconpassword_file " + cfg.rcon_password_file;
    case RCON_PASSWORD_ENVIRONMENT:
      problems--;
      return t + " (TCP), password from " + RCON_PASSWORD_VARIABLE;
    case RCON_PASSWORD_UNREADABLE:
      return t + " (TCP), the password file " + cfg.rcon_password_file + " cannot be read: it would not start";
    case RCON_PASSWORD_NONE: break;
  }
  return t + " (TCP), no password set: it would not start";
}

// The client program file the build checksum comes from; false when the
// server could not start without it.
bool client_line(std::string& line) {
  std::string data;
  const std::string refused = read_checked("client.exe", data);
  if (!refused.empty()) {
    line = "client: client.exe" + refused + ": the server cannot start";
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

// The HTTP endpoint's address must be one and free; false when it is not.
bool http_line(const Config& cfg, std::string& line) {
  const std::string address = cfg.http;
  if (address.empty()) {
    line = "http: off";
    return true;
  }
  alignas(8) unsigned char sa[128];
  const size_t len = platform_parse_socket_address(cfg.http, sa, sizeof sa);
  if (len == 0) {
    line = "http: " + address + " is not ADDRESS:PORT (for example 127.0.0.1:8080, [::1]:8080; port 1..65535)";
    return false;
  }
  char reason[128] = "";
  if (!platform_try_listen_tcp(sa, len, reason, sizeof reason)) {
    line = "http: " + address + " cannot be bound: " + reason;
    return false;
  }
  line = "http: " + address + " is free: status page, /status.json, /metrics, /map.png";
  return true;
}

std::string status_query_line(const Config& cfg) {
  if (cfg.status_query == 0) return "status query: off";
  return "status query: on, UDP port " + std::to_string(cfg.port) + " (getinfo, getstatus)";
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
  // A file named with --config must be there: the server would not start without it.
  const bool missing = (layers.file_named && !report.file_found) || report.file_refused;
  if (missing) conf += " " + file_read_words(report.file_state, INI_FILE_MAX) + ": the server cannot start";
  else if (report.file_not_needed) conf += " not there: defaults and ZDR_ variables";
  else if (!report.file_found) conf += " not found: defaults";
  const size_t n = report.diagnostics.size();
  conf += n == 0 ? ", no problems" : ", " + std::to_string(n) + (n == 1 ? " problem" : " problems") + " (on stderr)";
  lines.push_back(conf);
  lines.push_back("settings: port=" + std::to_string(cfg.port) + " mode=" +
                  mode_word(cfg.mode) + " players=" + std::to_string(cfg.max_players) +
                  " name=" + cfg.server_name);
  if (cfg.interactive == 1)
    lines.push_back("start: interactive: map, mode, players, name and registration are asked");
  int problems = static_cast<int>(n) + (missing ? 1 : 0);
  lines.push_back(language_line(cfg, problems));
  if (cfg.interactive != 1) lines.push_back(map_line(cfg, problems));
  if (cfg.rotation[0] != 0) lines.push_back(rotation_line(cfg, problems));
  lines.push_back(list_line("ban list", BAN_LIST_FILE));
  lines.push_back(list_line("admin list", ADMIN_LIST_FILE));
  lines.push_back(log_line(cfg));
  lines.push_back(stats_line(cfg));
  const std::string fleet = fleet_line(cfg, layers.environment);
  if (!fleet.empty()) lines.push_back(fleet);
  const std::string remote = remote_console_line(cfg, layers.environment, problems);
  if (!remote.empty()) lines.push_back(remote);
  // Every problem counts: a check passes only when the server would start
  // as configured, not just start (on defaults, without its endpoint).
  bool starts = !missing;
  std::string line;
  starts = client_line(line) && starts;
  lines.push_back(line);
  starts = port_line(cfg, line) && starts;
  lines.push_back(line);
  lines.push_back(status_query_line(cfg));
  if (!http_line(cfg, line)) problems++;
  lines.push_back(line);
  const bool ok = starts && problems == 0;
  if (!starts) lines.push_back("check: the server would not start");
  else if (!ok)
    lines.push_back("check: the server would start, but not as configured: " + std::to_string(problems) +
                    (problems == 1 ? " problem" : " problems"));
  else lines.push_back("check: the server would start");
  return ok ? 0 : 1;
}

int run_check(const LaunchOptions& options) {
  std::vector<std::string> lines, diagnostics;
  const int r = check_folder(options, lines, diagnostics);
  for (const std::string& d : diagnostics) std::fprintf(stderr, "%s\n", d.c_str());
  std::fflush(stderr);
  // Names and values come from the configuration as typed: a control
  // character in one is shown as '?', as in every report of the server.
  for (std::string l : lines) {
    for (char& c : l) c = printable_char(c);
    std::printf("%s\n", l.c_str());
  }
  std::fflush(stdout);
  return r;
}
