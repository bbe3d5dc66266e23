// Chat lines and chat commands from a joined player, also an admin.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_server.h"
#include "game/chat.h"

static Server* server;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("chat");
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
  if (size > 0) s.match.players[0].admin = data[0] & 1;
  uint8_t msg[200] = {MSG_CHAT_MESSAGE, 0, 1, '/'};
  size_t n = size > 1 ? size - 1 : 0;
  if (n > sizeof msg - 4) n = sizeof msg - 4;
  if (n > 0) std::memcpy(msg + 4, data + 1, n);
  // The same text both as a command and, without the slash, as a chat line.
  handle_chat(s, 0, msg, 4 + n);
  s.match.players[0].flood_count = 0;
  if (s.match.players[1].connected) {
    msg[3] = n > 0 ? msg[4] : 0;
    handle_chat(s, 1, msg, 3 + n);
  }
  return 0;
}
