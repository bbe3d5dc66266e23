// Telling scripts and the service manager that the server is ready.
//
// The ready line is printed once on stdout when the game host listens and the
// map is ready, in English whatever the language; its form is stable:
//   ready port=32887 players=0/32 mode=ctf map=vxl/lastgen.vxl version=0.3.0
#pragma once
#include <string>

struct Server;

std::string ready_line(const Server& s, const char* map_path);
// Prints the ready line and tells the service manager READY=1 with a status.
void announce_ready(const Server& s, const char* map_path);
// "STATUS=..." for the service manager: players, mode and map.
std::string service_status(const Server& s);
