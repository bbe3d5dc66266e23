// Placeholder until the start sequence lands: refuses to start.
#include "shell/server.h"

extern "C" {
int zdr_server(int external_deinit) { return init_zdr_server(external_deinit); }
int init_zdr_server(int) { return -1; }
int run_zdr_server() { return 0; }
void deinit_server() {}
}

#include <cstring>

#include "world/map.h"

void server_init_record(Server& s) {
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  s.match.vote_target = -1;
  for (int i = 0; i < MAX_PLAYERS; i++) s.match.players[i].team = -1;
  s.map = map_create(true);
}

void server_free_record(Server& s) {
  map_destroy(s.map);
  s.map = nullptr;
}
