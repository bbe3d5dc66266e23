// Configuration: the values every part reads, filled from the one table of
// keys (ops/config_keys.cpp) by the defaults, "server_config.ini" (section
// server), ZDR_ environment variables and the command line, in that order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "game/settings.h"

struct Config {
  int32_t language_index;
  int32_t interactive;
  int32_t logging;
  char log_path[260];
  int32_t cap_limit;
  GameSettings game;  // fog colour and teams, lent to the game

  // Operator settings beyond the original key set.
  int32_t port;            // "server:port", default 32887
  char master_host[256];   // "server:masterhost", default empty
  int32_t master_port;     // "server:masterport", default 32885
  char lookup_host[256];   // "server:lookuphost", default empty
  int32_t lookup_port;     // "server:lookupport", default 80
  int32_t log_time;        // "server:logtime": 1 = ISO 8601 UTC time before every log line
  int32_t max_per_address;  // "server:maxperaddress", default 4; 0 = no limit
  char rotation[260];       // "server:rotation", default empty (no rotation)
  int32_t snapshot_seconds;  // "server:snapshot", default 0 (off)
  int32_t join_timeout;    // "server:jointimeout": seconds to join after the first state data; 0 = no limit
  int32_t status_query;    // "server:statusquery", default 1; 0 = no answers to status queries
  char http[64];           // "server:http", default empty = off; "ADDRESS:PORT" of the HTTP endpoint
  int32_t agones;                     // "server:agones": 1 = speak to the Agones sidecar
  int32_t agones_shutdown_after_win;  // "server:agones_shutdown_after_win": 1 = end after a win
  int32_t agones_allocate;            // "server:agones_allocate", default 1: Allocated while played on
  char rcon[64];                 // "server:rcon", default empty = off; "ADDRESS:PORT" of the remote console (TCP)
  char rcon_password_file[260];  // "server:rconpassword_file": the file holding its password
  char stats[256];         // "server:stats": a SQLite file or postgresql://...; empty = off
  int32_t stats_addresses;  // "server:stats_addresses": 1 = store addresses, not their salted hashes

  // As read; turned into log_path and the start values after loading.
  char log_folder[260];
  char log_file_name[260];
  char map_name[256];      // empty: no map configured
  int32_t mode;            // GameMode
  int32_t max_players;     // 1..32
  char server_name[32];
  int32_t register_master;  // 0 or 1
};

// Fills every value from the file at path (defaults when it or a key is
// missing); diagnostics are dropped. The server itself loads through
// load_config_layers (ops/config_load.h), which also reads the environment
// and the command line and reports what it could not use.
void load_config(Config& cfg, const char* path = "server_config.ini");
void free_config(Config& cfg);

// The five start values, from the file or from the operator.
struct StartValues {
  FILE* map_file;        // the opened map, or nullptr: a map is generated
  char map_path[300];    // the map file's name, for reports
  int mode;              // GameMode
  unsigned max_players;  // 1..32
  char server_name[32];
  int register_master;
};
void read_config_start_values(const Config& cfg, StartValues& v);

// The folder the original configuration names as the default log folder,
// and where it lives here: a folder under the start directory.
constexpr const char* DEFAULT_LOG_FOLDER = "C:\\Zendar\\";
// Backslashes become '/', and the default folder's drive path becomes "Zendar/".
void translate_config_path(char* path, size_t cap);
// The log path rule over log_folder and log_file_name (logging exactly 1):
// a folder that does not exist falls back to the default folder, which is
// created unless may_create is false (--check writes nothing); logging
// becomes 0 when that folder neither exists nor can be made.
void apply_log_path_rule(Config& cfg, bool may_create = true);
