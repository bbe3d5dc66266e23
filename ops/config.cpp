/*
 * Turns configuration values as read into ones the server can use: a log path, and the start
 * values with the map file already opened. Paths are translated before they are looked up, since
 * the configuration may name Windows folders. Text that is too long is cut to its buffer, not
 * refused.
 */
#include "ops/config.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ops/config_load.h"
#include "platform/platform.h"

namespace {

// Copies at most max characters of src (cap > max).
void copy_cut(char* dst, size_t max, const char* src) {
  size_t n = std::strlen(src);
  if (n > max) n = max;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

}  // namespace

void apply_log_path_rule(Config& cfg, bool may_create) {
  copy_cut(cfg.log_path, 259, cfg.log_folder);
  translate_config_path(cfg.log_path, sizeof cfg.log_path);
  if (!platform_path_exists(cfg.log_path)) {
    copy_cut(cfg.log_path, 259, DEFAULT_LOG_FOLDER);
    translate_config_path(cfg.log_path, sizeof cfg.log_path);
    // --check only says where the log would go; the server makes the folder.
    if (!platform_path_exists(cfg.log_path) && may_create && !platform_make_directory(cfg.log_path)) {
      cfg.logging = 0;
      return;
    }
  }
  size_t n = std::strlen(cfg.log_path);
  // The translated default folder, "Zendar/", already ends in a slash and gets no second one.
  if (n == 0 || cfg.log_path[n - 1] != '/') {
    if (n < 259) cfg.log_path[n++] = '/';
    cfg.log_path[n] = 0;
  }
  // The file name gets only the room the folder left, so the whole path stays within 259
  // characters and the NUL.
  copy_cut(cfg.log_path + n, 259 - n, cfg.log_file_name);
}

void translate_config_path(char* path, size_t cap) {
  for (char* p = path; *p != 0; p++)
    if (*p == '\\') *p = '/';
  const char drive[] = "c:/zendar";
  size_t n = sizeof drive - 1;
  bool match = std::strlen(path) >= n;
  for (size_t i = 0; match && i < n; i++)
    match = std::tolower(static_cast<unsigned char>(path[i])) == drive[i];
  // The match must end at a folder boundary: "C:\Zendar\logs" becomes "Zendar/logs", but
  // "C:\Zendar2" only has its backslashes turned.
  if (!match || (path[n] != 0 && path[n] != '/')) return;
  char rest[260];
  // The tail is copied out first because snprintf writes over the buffer it comes from.
  copy_cut(rest, sizeof rest - 1, path[n] == '/' ? path + n + 1 : path + n);
  std::snprintf(path, cap, "Zendar/%s", rest);
}

void load_config(Config& cfg, const char* path) {
  ConfigLayers layers;
  layers.file = path;
  ConfigReport report;
  load_config_layers(cfg, layers, report);
}

void free_config(Config&) {}

void read_config_start_values(const Config& cfg, StartValues& v) {
  v = StartValues{};
  if (cfg.map_name[0] != 0) {
    std::snprintf(v.map_path, sizeof v.map_path, "vxl/%s.vxl", cfg.map_name);
    v.map_file = platform_open_regular(v.map_path, "rb");  // a FIFO is never waited on
  }
  v.mode = cfg.mode;
  v.max_players = static_cast<unsigned>(cfg.max_players);
  copy_cut(v.server_name, 31, cfg.server_name);
  v.register_master = cfg.register_master;
}
