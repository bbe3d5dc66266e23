#include "ops/ready.h"

#include <cstdio>

#include "game/match.h"
#include "ops/version.h"
#include "platform/platform.h"
#include "shell/server.h"

namespace {

const char* mode_word(const Server& s) { return s.match.game_mode == MODE_CTF ? "ctf" : "tc"; }

}  // namespace

std::string ready_line(const Server& s, const char* map_path) {
  char line[512];
  std::snprintf(line, sizeof line, "ready port=%d players=%d/%u mode=%s map=%s version=%s",
                static_cast<int>(s.cfg.port), static_cast<int>(s.match.player_count), s.net.admission.max_players,
                mode_word(s), map_path, zdr_version());
  return line;
}

std::string service_status(const Server& s) {
  char line[384];
  std::snprintf(line, sizeof line, "STATUS=%d/%u players, %s on %s, port %d",
                static_cast<int>(s.match.player_count), s.net.admission.max_players, mode_word(s),
                s.map_file_name[0] != 0 ? s.map_file_name : s.played_map, static_cast<int>(s.cfg.port));
  return line;
}

void announce_ready(const Server& s, const char* map_path) {
  std::printf("%s\n", ready_line(s, map_path).c_str());
  std::fflush(stdout);
  platform_notify(("READY=1\n" + service_status(s)).c_str());
}
