// Chat lines and chat commands from a joined player (an admin when the first
// byte is odd) and from a player who has not joined. Every reply and relay
// keeps the chat layout, and the player records stay sane.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_server.h"
#include "game/chat.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("chat");
  fuzz_server_setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Chat cannot change the map: only the record needs restoring.
  Server& s = fuzz_server_restore(MODE_CTF, false);
  static std::vector<SentMessage> sent;
  sent.clear();
  set_send_log(s, &sent);
  s.slots[0].admin = data[0] & 1;
  const int kind = 1 + (data[0] >> 1) % 3;  // to all, to the team, or a kind never relayed
  // The rest is the text, sent as a command by the joined player, then as it
  // stands (a chat line unless it starts with '/') by the same player, by a
  // second joined player and by the one who has not joined.
  uint8_t msg[LEN_CHAT_MAX + 40] = {MSG_CHAT_MESSAGE, 0, static_cast<uint8_t>(kind), '/'};
  size_t n = size - 1;
  if (n > sizeof msg - 4) n = sizeof msg - 4;  // longer than the protocol allows on purpose
  std::memcpy(msg + 4, data + 1, n);
  handle_chat(s, 0, msg, 4 + n);
  std::memmove(msg + 3, msg + 4, n);
  for (int from : {0, 1, 3}) {
    if (!s.match.players[from].connected) continue;
    s.slots[from].flood_count = 0;
    msg[1] = static_cast<uint8_t>(from);
    handle_chat(s, from, msg, 3 + n);
  }
  fuzz_require(fuzz_players_problem(s));
  fuzz_require(fuzz_sent_problem(sent));
  return 0;
}
