// Operator console lines, typed key by key.
#include <cstdint>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_server.h"
#include "shell/console.h"

static Server* server;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("console");
  server = new Server;
  server_init_record(*server);
  fuzz_reset_server(*server);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Server& s = *server;
  reset_server_state(s);
  s.match.player_count = 0;
  fuzz_connect_players(s);
  for (size_t i = 0; i < size; i++) console_poll(s, data[i]);
  console_poll(s, '\r');
  return 0;
}
