// A stream of client messages from joined and unjoined peers through the real
// dispatch and handlers, with ticks interleaved. Input: records of
// [slot][length][bytes]; slot 255 runs ticks instead (length = their count).
#include <cstdint>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_server.h"
#include "net/connection.h"
#include "tests/support/map_check.h"

static Server* server;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("messages");
  server = new Server;
  server_init_record(*server);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Server& s = *server;
  fuzz_reset_server(s);
  size_t i = 0;
  while (i + 2 <= size) {
    uint8_t slot = data[i];
    size_t len = data[i + 1];
    i += 2;
    if (slot == 255) {
      for (size_t t = 0; t < len % 64; t++) {
        s.clock_now += 1.0f / 60.0f;
        s.frame_time = 1.0f / 60.0f;
        if (t % 60 == 0) s.now++;
        server_tick(s, s.now);
      }
      continue;
    }
    if (len > size - i) len = size - i;
    dispatch_client_message(s, slot % MAX_PLAYERS, data + i, len);
    i += len;
  }
  s.clock_now += 1.0f / 60.0f;
  server_tick(s, s.now);
  if (!fuzz_players_sane(s)) __builtin_trap();
  for (int y = 0; y < MAP_SIZE; y += 8)
    for (int x = 0; x < MAP_SIZE; x += 8)
      if (!map_column_canonical(*s.map, x, y, nullptr)) __builtin_trap();
  return 0;
}
