/*
 * Turns the server's ini file into a Config and into the values a server starts with. load_config
 * copies settings into fixed fields, puts defaults in place of missing ones, and keeps the parsed
 * dictionary in cfg.ini. read_config_start_values looks up further keys in that dictionary, so it
 * sees the file's values only after load_config and before free_config. start_from_config joins
 * that step to start_server.
 */
#include "shell/config.h"

#include <iniparser.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "shell/server.h"

namespace {

int quiet_ini_error(const char*, ...) { return 0; }

dictionary* dict(const Config& cfg) { return static_cast<dictionary*>(cfg.ini); }

int get_int(const Config& cfg, const char* key, int def) {
  return iniparser_getint(dict(cfg), key, def);
}

// The result may point into the dictionary, which free_config releases, so callers copy the text
// instead of keeping the pointer.
const char* get_string(const Config& cfg, const char* key, const char* def) {
  const char* v = iniparser_getstring(dict(cfg), key, def);
  return v != nullptr ? v : def;
}

// Copies at most max characters of src (cap > max).
void copy_cut(char* dst, size_t max, const char* src) {
  size_t n = std::strlen(src);
  if (n > max) n = max;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// Wraps instead of clamping: 300 becomes 44 and -1 becomes 255.
uint8_t low_byte(int v) { return static_cast<uint8_t>(v & 0xFF); }

// A port outside 1 to 65535 gives the default, not the nearest limit: with a default of 32887,
// 70000 yields 32887.
int port_value(const Config& cfg, const char* key, int def) {
  int v = get_int(cfg, key, def);
  return v >= 1 && v <= 65535 ? v : def;
}

// A configured folder must already exist; only the default folder is created here. When that fails
// too, logging is switched off.
void apply_log_path_rule(Config& cfg) {
  copy_cut(cfg.log_path, 259, get_string(cfg, "server:logfolder", DEFAULT_LOG_FOLDER));
  translate_config_path(cfg.log_path, sizeof cfg.log_path);
  if (!platform_path_exists(cfg.log_path)) {
    copy_cut(cfg.log_path, 259, DEFAULT_LOG_FOLDER);
    translate_config_path(cfg.log_path, sizeof cfg.log_path);
    if (!platform_path_exists(cfg.log_path) && !platform_make_directory(cfg.log_path)) {
      cfg.logging = 0;
      return;
    }
  }
  size_t n = std::strlen(cfg.log_path);
  // n counts the folder with its slash, and the file name gets what is left of 259 characters: a
  // 20-character folder without a slash gives n = 21 and room for 238.
  if (n == 0 || cfg.log_path[n - 1] != '/') {
    if (n < 259) cfg.log_path[n++] = '/';
    cfg.log_path[n] = 0;
  }
  const char* file = get_string(cfg, "server:logfilename", "zdr_server_log.txt");
  std::strncat(cfg.log_path, file, 259 - n);
}

}  // namespace

void translate_config_path(char* path, size_t cap) {
  for (char* p = path; *p != 0; p++)
    if (*p == '\\') *p = '/';
  const char drive[] = "c:/zendar";
  size_t n = sizeof drive - 1;
  // Checked before the loop so that a path shorter than the prefix is not read past its end.
  bool match = std::strlen(path) >= n;
  for (size_t i = 0; match && i < n; i++)
    match = std::tolower(static_cast<unsigned char>(path[i])) == drive[i];
  // The prefix must end at a folder boundary: "C:\Zendar\logs" becomes "Zendar/logs", but
  // "c:/zendarlogs" keeps its name.
  if (!match || (path[n] != 0 && path[n] != '/')) return;
  char rest[260];
  // The tail is copied out first because snprintf must not read from the buffer it writes to.
  copy_cut(rest, sizeof rest - 1, path[n] == '/' ? path + n + 1 : path + n);
  std::snprintf(path, cap, "Zendar/%s", rest);
}

// cfg.ini must be null or a live dictionary on entry, since the previous one is released before
// loading.
void load_config(Config& cfg, const char* path) {
  free_config(cfg);
  iniparser_set_error_callback(quiet_ini_error);  // a missing file simply means defaults
  cfg.ini = iniparser_load(path);

  cfg.language_index = get_int(cfg, "server:language", 0);
  cfg.interactive = get_int(cfg, "server:interactive", 0);
  cfg.logging = get_int(cfg, "server:logging", 0);
  cfg.log_path[0] = 0;
  if (cfg.logging == 1) apply_log_path_rule(cfg);
  int cap = get_int(cfg, "server:caplimit", 3);
  cfg.cap_limit = cap < 1 ? 1 : cap > 63 ? 63 : cap;
  // Index 0 takes the b key and index 2 the r key, the same order set_fog uses in the console.
  cfg.fog_colour[0] = low_byte(get_int(cfg, "server:bfog", 127));
  cfg.fog_colour[1] = low_byte(get_int(cfg, "server:gfog", 127));
  cfg.fog_colour[2] = low_byte(get_int(cfg, "server:rfog", 127));
  cfg.teams[0].colour[0] = low_byte(get_int(cfg, "server:bteam1", 196));
  cfg.teams[0].colour[1] = low_byte(get_int(cfg, "server:gteam1", 0));
  cfg.teams[0].colour[2] = low_byte(get_int(cfg, "server:rteam1", 0));
  cfg.teams[1].colour[0] = low_byte(get_int(cfg, "server:bteam2", 0));
  cfg.teams[1].colour[1] = low_byte(get_int(cfg, "server:gteam2", 196));
  cfg.teams[1].colour[2] = low_byte(get_int(cfg, "server:rteam2", 0));
  copy_cut(cfg.teams[0].name, 9, get_string(cfg, "server:team1name", "Team 1"));
  copy_cut(cfg.teams[1].name, 9, get_string(cfg, "server:team2name", "Team 2"));

  cfg.port = port_value(cfg, "server:port", 32887);
  copy_cut(cfg.master_host, sizeof cfg.master_host - 1, get_string(cfg, "server:masterhost", ""));
  cfg.master_port = port_value(cfg, "server:masterport", 32885);
  copy_cut(cfg.lookup_host, sizeof cfg.lookup_host - 1, get_string(cfg, "server:lookuphost", ""));
  cfg.lookup_port = port_value(cfg, "server:lookupport", 80);
  cfg.status_query = get_int(cfg, "server:statusquery", 1) != 0 ? 1 : 0;
  copy_cut(cfg.http, sizeof cfg.http - 1, get_string(cfg, "server:http", ""));
}

void free_config(Config& cfg) {
  if (cfg.ini != nullptr) iniparser_freedict(dict(cfg));
  cfg.ini = nullptr;
}

void read_config_start_values(const Config& cfg, StartValues& v) {
  v = StartValues{};
  if (cfg.ini != nullptr && iniparser_find_entry(dict(cfg), "server:map")) {
    // If this file cannot be opened, map_file is null and start_from_config passes a null path
    // along with it.
    std::snprintf(v.map_path, sizeof v.map_path, "vxl/%s.vxl", get_string(cfg, "server:map", ""));
    v.map_file = std::fopen(v.map_path, "rb");
  }
  char mode_word[16];
  copy_cut(mode_word, 15, get_string(cfg, "server:gamemode", "ctf"));
  // The comparison is exact, so "CTF" in capitals selects MODE_TC, as does every word other than
  // "ctf".
  v.mode = std::strcmp(mode_word, "ctf") == 0 ? MODE_CTF : MODE_TC;
  // The cast makes a negative count huge, so -1 ends up as 32, while 0 becomes 1.
  v.max_players = static_cast<unsigned>(get_int(cfg, "server:players", 32));
  if (v.max_players == 0) v.max_players = 1;
  if (v.max_players > 32) v.max_players = 32;
  copy_cut(v.server_name, 31, get_string(cfg, "server:name", "Rurovo Diro"));
  v.register_master = get_int(cfg, "server:register", 0) != 0 ? 1 : 0;
}

int start_from_config(Server& s) {
  StartValues v;
  read_config_start_values(s.cfg, v);
  return start_server(s, v.map_file, v.mode, v.max_players, v.server_name, v.register_master,
                      v.map_file != nullptr ? v.map_path : nullptr);
}
