// Telling scripts and the service manager that the server is ready.
//
// The ready line is printed once on stdout when the game host listens and the
// map is ready, in English whatever the language; its form is stable:
//   ready port=32887 players=0/32 mode=ctf map=vxl/lastgen.vxl version=0.3.0
#pragma once
#include <cstdint>
#include <string>

// What the ready line and the service manager's status say, as plain values.
struct ReadyFacts {
  int32_t port;
  int32_t players;
  uint32_t max_players;
  int32_t mode;            // GameMode
  const char* map;         // the ready line's map: the file the start played
  const char* status_map;  // the status line's: the map being played
};

std::string ready_line(const ReadyFacts& f);
// Prints the ready line and tells the service manager READY=1 with a status.
void announce_ready(const ReadyFacts& f);
// "STATUS=..." for the service manager: players, mode and map.
std::string service_status(const ReadyFacts& f);
