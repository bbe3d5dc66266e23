/*
 * Formats the server's facts as one line for standard output and one for the service manager;
 * announce_ready sends both.
 */
#include "ops/ready.h"

#include <cstdio>

#include "base/mode_word.h"
#include "ops/version.h"
#include "platform/platform.h"

std::string ready_line(const ReadyFacts& f) {
  char line[512];
  std::snprintf(line, sizeof line, "ready port=%d players=%d/%u mode=%s map=%s version=%s",
                static_cast<int>(f.port), static_cast<int>(f.players), f.max_players,
                mode_word(f.mode), f.map, zdr_version());
  return line;
}

std::string service_status(const ReadyFacts& f) {
  char line[384];
  std::snprintf(line, sizeof line, "STATUS=%d/%u players, %s on %s, port %d",
                static_cast<int>(f.players), f.max_players, mode_word(f.mode), f.status_map,
                static_cast<int>(f.port));
  return line;
}

void announce_ready(const ReadyFacts& f) {
  std::printf("%s\n", ready_line(f).c_str());
  // Output to a pipe is normally buffered in blocks, so a waiting script might not see the line
  // without this.
  std::fflush(stdout);
  platform_notify(("READY=1\n" + service_status(f)).c_str());
}
