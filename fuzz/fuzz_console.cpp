// Operator console lines, typed key by key: the line never outgrows its
// buffer, and whatever runs leaves the records sane and sends only
// well-formed messages.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_server.h"
#include "shell/console.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("console");
  fuzz_server_setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Console commands schedule map changes but never edit the map at once.
  Server& s = fuzz_server_restore(MODE_CTF, false);
  static std::vector<SentMessage> sent;
  sent.clear();
  set_send_log(s, &sent);
  for (size_t i = 0; i < size; i++) {
    console_poll(s, data[i]);
    if (std::memchr(s.command_line, 0, sizeof s.command_line) == nullptr) __builtin_trap();
  }
  console_poll(s, '\r');
  fuzz_require(fuzz_players_problem(s));
  fuzz_require(fuzz_sent_problem(sent));
  return 0;
}
