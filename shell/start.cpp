// The start sequence: from the configured values to a running match.
#include <enet/enet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "game/match.h"
#include "net/connection.h"
#include "net/join.h"
#include "net/lookup.h"
#include "net/master.h"
#include "observe/observe.h"
#include "ops/cli.h"
#include "ops/ready.h"
#include "platform/platform.h"
#include "base/language.h"
#include "base/log.h"
#include "base/rng.h"
#include "shell/remote_console.h"
#include "shell/server.h"
#include "world/map.h"

namespace {

constexpr int TEXT_NO_MAP = 24;
constexpr int TEXT_MAP_UNOPENABLE = 223;
constexpr int TEXT_LOOKUP_OFF = 224;

// Generates a map, saves it as the generated map file and opens that file.
FILE* generate_map(Server& s, uint32_t seed) {
  generate_map_now(s, seed);
  return std::fopen(s.map_file_name, "rb");
}

// The start map named (configured or of the rotation) and not opened: said
// with its path and the system's reason, before a map is generated instead;
// with none named, that one is generated.
FILE* open_or_explain(const char* map_path) {
  if (map_path == nullptr || map_path[0] == 0) {
    print_line(format_text(TEXT_NO_MAP));
    return nullptr;
  }
  OpenRefusal refusal = OPEN_MISSING;
  FILE* f = platform_open_regular(map_path, "rb", &refusal);
  if (f != nullptr) return f;
  const char* why = refusal == OPEN_NOT_REGULAR ? "not a regular file" : std::strerror(errno);
  print_report(TEXT_MAP_UNOPENABLE, format_text(TEXT_MAP_UNOPENABLE, map_path, why),
               {{"map", map_path}, {"error", why}});
  return nullptr;
}

// Reads and decodes the start map; a refused file is reported and a map
// generated in its place, so the server never plays a half-read file.
// map_read_file closes the file. A generated map that could not be saved
// stays in the pool as generated.
int read_map(Server& s, FILE* map_file, char* reason, size_t cap) {
  if (map_file == nullptr) return MAP_READ_NO_FILE;
  return map_read_file(*s.map, map_file, reason, cap);
}

}  // namespace

// Also remembers the file it played for the ready line.
void load_start_map(Server& s, FILE* map_file, const char* map_path, uint32_t seed) {
  if (s.resume && snapshot_resume(s, SNAPSHOT_MAP)) {
    if (map_file != nullptr) std::fclose(map_file);
    std::snprintf(s.played_map, sizeof s.played_map, "%s", SNAPSHOT_MAP);
    return;
  }
  const char* played = map_path != nullptr ? map_path : s.map_file_name;
  if (map_file == nullptr) map_file = open_or_explain(map_path);
  if (map_file == nullptr) map_file = generate_map(s, seed), played = GENERATED_MAP;
  char reason[128] = {};
  if (read_map(s, map_file, reason, sizeof reason) == MAP_READ_REFUSED) {
    print_line(format_text(94, played, reason));
    read_map(s, generate_map(s, seed), reason, sizeof reason);
    played = GENERATED_MAP;
  }
  std::snprintf(s.played_map, sizeof s.played_map, "%s", played);
  // Decoded in any case: a generated map that could not be saved or read
  // back is still in the pool in the file's layout, and a pool that holds no
  // whole map image is left as it is by the decoder.
  map_decode_loaded(*s.map);
  server_set_map_name(s, played);
}

namespace {

// Reads the client program file and computes the build checksum.
int read_build_checksum(Server& s) {
  FILE* f = std::fopen("client.exe", "rb");
  if (f == nullptr) {
    print_line(format_text(92));
    platform_pause();
    return -4;
  }
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  size_t want = size > 0 ? static_cast<size_t>(size) : 0;
  void* data = std::malloc(want > 0 ? want : 1);
  size_t got = data != nullptr ? std::fread(data, 1, want, f) : 0;
  std::fclose(f);
  if (data == nullptr || size < 0 || got < want) {
    std::free(data);
    print_line(format_text(11));
    platform_pause();
    return -4;
  }
  ENetBuffer buffer;
  buffer.data = data;
  buffer.dataLength = want;
  s.net.admission.build_checksum = enet_crc32(&buffer, 1);
  std::free(data);
  return 0;
}

int connect_master(Server& s) {
  print_line(format_text(9));
  if (master_connect(s.master, s.cfg.master_host, s.cfg.master_port) != 0) {
    print_line(format_text(18));
  } else {
    print_line(format_text(68));
    if (master_register(s.master, s.net.admission.max_players, s.server_name) != 0) {
      print_line(format_text(21));
      platform_pause();
      return -1;
    }
    print_line(format_text(69));
  }
  print_line(format_text(14));
  print_line(format_text(48));
  return 0;
}

}  // namespace

void clock_start(Server& s) {
  s.seconds_per_count = 1.0f / static_cast<float>(platform_counter_frequency());
  s.clock_base = platform_counter();
}

float clock_at(const Server& s, uint64_t counter) {
  return static_cast<float>(counter - s.clock_base) * s.seconds_per_count;
}

float clock_seconds(const Server& s) { return clock_at(s, platform_counter()); }

namespace {

// What can make the start fail before the map is there: ENet, the working
// folder, the client program file and the game port. All of it is done
// before the map is read or generated, so a start that fails (a second
// server on a port in use, in the same folder) writes no file: above all it
// does not replace the generated map of the server already running there.
int claim_the_port(Server& s, unsigned max_players, const char* server_name) {
  if (enet_initialize() != 0) return -2;
  s.enet_ready = 1;

  // From here on every file is relative to the working folder: --dir, or
  // else the program's own folder.
  char folder[4096];
  if (s.launch != nullptr && !s.launch->dir.empty())
    std::snprintf(folder, sizeof folder, "%s", s.launch->dir.c_str());
  else if (!platform_program_folder(folder, sizeof folder))
    return -1;
  if (!platform_change_directory(folder)) return -1;

  int r = read_build_checksum(s);
  if (r != 0) return r;

  if (max_players > 32) max_players = 32;
  s.net.admission.max_players = max_players;
  std::snprintf(s.server_name, sizeof s.server_name, "%s", server_name);

  server_configure_net(s);
  if (!create_game_host(s.net)) {
    print_line(format_text(19));
    platform_pause();
    return -3;
  }
  return 0;
}

}  // namespace

int start_server(Server& s, FILE* map_file, int mode, unsigned max_players,
                 const char* server_name, int register_master, const char* map_path) {
  zdr_srand(static_cast<uint32_t>(std::time(nullptr)));
  for (int i = 0; i < MAX_PLAYERS; i++) s.match.players[i].connected = 0;

  s.edit_scratch = std::malloc(EDIT_SCRATCH_BYTES);
  const int claimed = s.edit_scratch != nullptr ? claim_the_port(s, max_players, server_name) : -1;
  if (claimed != 0) {
    if (map_file != nullptr) std::fclose(map_file);
    return claimed;
  }
  map_attach_scratch(*s.map, s.edit_scratch);

  reset_server_state(s);
  load_start_map(s, map_file, map_path,
                 s.has_start_seed ? s.start_seed : static_cast<uint32_t>(std::time(nullptr)));

  clock_start(s);
  s.tick.clock_now = clock_seconds(s);
  s.tick.frame_time = 0.0f;
  s.match.world_update_time = s.tick.clock_now + 0.1f;

  map_remove_all_floating(*s.map);
  install_game_mode(s.match, mode == 0 ? MODE_CTF : MODE_TC);
  if (s.match.ops.place_objectives != nullptr) s.match.ops.place_objectives(s);

  s.match.player_count = 0;
  s.player_count_changed = 0;
  s.last_second = static_cast<int64_t>(std::time(nullptr));
  s.net.admission.last_kicked_address = 0;
  kick_memory_clear(s.net.admission.recent_kicks);

  print_line(format_text(83));
  stats_link_start(s);  // before the endpoint, which serves /stats.json from its reader
  observe_start(s);  // a failure is reported; the game runs on without the endpoint
  remote_console_start(s);  // likewise

  s.master.host = nullptr;
  s.master.peer = nullptr;
  if (register_master != 0 && connect_master(s) != 0) return -1;

  // Without a lookup host there is nothing to look up and nothing failed.
  if (s.cfg.lookup_host[0] == 0) {
    print_line(format_text(TEXT_LOOKUP_OFF));
  } else {
    print_line(format_text(76));
    char address[260] = {};
    if (lookup_public_address(s.cfg.lookup_host, s.cfg.lookup_port, address) != 0)
      print_line(format_text(47));
    else
      print_line(format_text(73, address_number(address)));
  }
  // The first joining client should not wait for a whole-map compression.
  refresh_map_transfer(s.net, MAP_STREAM_BANDS);
  announce_server_ready(s);
  fleet_ready(s);
  return 0;
}
