// A stream of client messages from joined and unjoined peers through the real
// dispatch and handlers, with ticks interleaved. Input: one byte choosing
// the mode (even: capture the flag, odd: territory control), then records
// of [op][length][bytes...]:
//   op 255: `length` % 64 ticks (the wall clock advances a second every 60);
//   op 254: slot `length` % 4 leaves (`length` / 4 % 3: left, kicked,
//           banned) and a new connection takes the lowest free slot;
//   any other op: `length` bytes as one message from slot op % 5 (slot 4
//           is not connected: its messages must change nothing).
// After every record every player record is finite and in range; at the end
// every message the server sent has its layout; at the end every changed map column and its neighbours are canonical.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_map.h"
#include "fuzz/fuzz_server.h"
#include "game/chat.h"
#include "net/connection.h"

static FuzzMapDiff map_diff[2];  // against each mode's start
static bool verbose;  // ZDR_FUZZ_VERBOSE: say what each input did (for writing seeds)

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("messages");
  fuzz_server_setup();
  map_diff[0].build(*fuzz_world().saved_map[0]);
  map_diff[1].build(*fuzz_world().saved_map[1]);
  verbose = std::getenv("ZDR_FUZZ_VERBOSE") != nullptr;
  return 0;
}

namespace {

int ticks_in_second;  // ticks since the wall clock last advanced

void run_ticks(Server& s, size_t count) {
  for (size_t t = 0; t < count; t++) {
    s.prev_tick_time = s.clock_now;
    s.clock_now += 1.0f / 60.0f;
    s.frame_time = 1.0f / 60.0f;
    if (++ticks_in_second == 60) {
      ticks_in_second = 0;
      s.now++;
    }
    server_tick(s, s.now);
  }
}

void leave_and_reconnect(Server& s, int slot, int how) {
  static const int HOW[3] = {REMOVE_LEFT, REMOVE_KICK, REMOVE_BAN};
  remove_player(s, slot, HOW[how]);
  for (int i = 0; i < MAX_PLAYERS; i++)
    if (!s.match.players[i].connected) {
      fuzz_connect_slot(s, i);
      break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] & 1 ? MODE_TC : MODE_CTF;
  data++;
  size--;
  Server& s = fuzz_server_restore(mode, true);
  static std::vector<SentMessage> sent;
  sent.clear();
  s.send_log = &sent;
  ticks_in_second = 0;
  size_t i = 0;
  while (i + 2 <= size) {
    const uint8_t op = data[i];
    size_t len = data[i + 1];
    i += 2;
    if (op == 255) {
      run_ticks(s, len % 64);
    } else if (op == 254) {
      leave_and_reconnect(s, static_cast<int>(len % 4), static_cast<int>(len / 4 % 3));
    } else {
      if (len > size - i) len = size - i;
      dispatch_client_message(s, op % 5, data + i, len);
      i += len;
    }
    fuzz_require(fuzz_players_problem(s));
    fuzz_require(fuzz_sent_problem(sent));
    sent.clear();
  }
  run_ticks(s, 1);
  fuzz_require(fuzz_players_problem(s));
  fuzz_require(fuzz_sent_problem(sent));
  const int changed = fuzz_require_changes_canonical(*s.map, map_diff[mode == MODE_CTF ? 0 : 1]);
  if (verbose) {
    std::fprintf(stderr, "changed columns %d; players:", changed);
    for (int p = 0; p < FUZZ_PLAYERS; p++) {
      const Player& pl = s.match.players[p];
      std::fprintf(stderr, " [%d team %d alive %d hp %d blocks %d at %.1f %.1f %.1f]", p, pl.team,
                   pl.alive, pl.health, pl.blocks, pl.position.x, pl.position.y, pl.position.z);
    }
    std::fprintf(stderr, "\n");
  }
  return 0;
}
