// A stream of client messages from joined and unjoined peers through the real
// dispatch and handlers, with ticks interleaved. Input: one byte choosing
// the mode (even: capture the flag, odd: territory control), then records
// of [op][length][bytes...]:
//   op 255: `length` % 16 ticks (the wall clock advances a second every 60),
//           at most TICK_BUDGET ticks in one input;
//   op 254: slot `length` % 4 leaves (`length` / 4 % 3: left, kicked,
//           banned) and a new connection takes the lowest free slot;
//   op 253: the wall clock steps `length` % 8 + 1 seconds ahead (as when
//           the system clock is set), so respawns, vote expiry and flood
//           decay come without simulating every tick in between;
//   op 252: one tick after a stall: `length` % 32 + 2 sixtieths of a second
//           since the last (a busy machine), which also lets captures and
//           long walks complete within the tick budget;
//   any other op: `length` bytes as one message from slot op % 5 (slot 4
//           is not connected: its messages must change nothing).
// After every record every player record is finite and in range; at the end
// every message the server sent has its layout; at the end every map column
// an edit touched, and its neighbours, are canonical.
//
// Each input starts from the snapshot of its mode, but only what the last
// input changed is put back: the server record (players, match) is copied,
// the map columns its edits touched are restored from the map's edit log,
// and the joins' compressed copy of the map is brought back in step.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_map.h"
#include "fuzz/fuzz_server.h"
#include "game/chat.h"
#include "net/connection.h"
#include "net/join.h"
#include "net/map_stream.h"

static FuzzMapUndo undo;
static int map_mode;     // the mode whose snapshot the live map was last restored to
static bool maps_equal;  // both modes start on the same map
static MapStreamCache* saved_cache;  // the joins' copy as the snapshots left it
static bool verbose;  // ZDR_FUZZ_VERBOSE: say what each input did (for writing seeds)

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_enter_scratch_dir("messages");
  fuzz_server_setup();
  // The live map and the joins' copy are as the last snapshot left them.
  FuzzWorld& w = fuzz_world();
  maps_equal = std::memcmp(w.saved_map[0], w.saved_map[1], sizeof(Map)) == 0;
  undo.attach(*w.s->map, *w.saved_map[0]);
  saved_cache = new MapStreamCache(map_stream_cache());
  map_mode = MODE_CTF;
  verbose = std::getenv("ZDR_FUZZ_VERBOSE") != nullptr;
  return 0;
}

namespace {

// Ticks are what an input spends its time on (movement, objectives): a
// bound keeps every input short enough for a thousand runs a second.
constexpr int TICK_BUDGET = 120;

int ticks_in_second;  // ticks since the wall clock last advanced
int ticks_left;       // of this input's budget

// count ticks, each sixtieths / 60 seconds after the one before.
void run_ticks(Server& s, int count, int sixtieths = 1) {
  for (int t = 0; t < count && ticks_left > 0; t++, ticks_left--) {
    s.prev_tick_time = s.tick.clock_now;
    s.tick.frame_time = static_cast<float>(sixtieths) / 60.0f;
    s.tick.clock_now += s.tick.frame_time;
    ticks_in_second += sixtieths;
    s.tick.now += ticks_in_second / 60;
    ticks_in_second %= 60;
    server_tick(s, s.tick.now);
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

// The live map back to the snapshot of mode: the columns the last input
// touched (or all of it on a mode change or after a whole-map change). The
// joins' compressed copy goes back whole, bands and bookkeeping: a few
// hundred KiB, and exact whatever state the copy keeps.
void restore_map(Server& s, int mode) {
  const Map& saved = *fuzz_world().saved_map[mode == MODE_CTF ? 0 : 1];
  if (mode != map_mode && !maps_equal) {
    undo.attach(*s.map, saved);
    undo.log->all = 1;
  }
  map_mode = mode;
  map_stream_cache() = *saved_cache;
  undo.restore(*s.map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] & 1 ? MODE_TC : MODE_CTF;
  data++;
  size--;
  Server& s = fuzz_server_restore(mode, false);
  restore_map(s, mode);
  static std::vector<SentMessage> sent;
  sent.clear();
  set_send_log(s, &sent);
  ticks_in_second = 0;
  ticks_left = TICK_BUDGET;
  size_t i = 0;
  while (i + 2 <= size) {
    const uint8_t op = data[i];
    size_t len = data[i + 1];
    i += 2;
    if (op == 255) {
      run_ticks(s, static_cast<int>(len % 16));
    } else if (op == 252) {
      run_ticks(s, 1, static_cast<int>(len % 32 + 2));
    } else if (op == 253) {
      s.tick.now += static_cast<int64_t>(len % 8 + 1);
    } else if (op == 254) {
      leave_and_reconnect(s, static_cast<int>(len % 4), static_cast<int>(len / 4 % 3));
    } else {
      if (len > size - i) len = size - i;
      dispatch_client_message(s.net, op % 5, data + i, len);
      i += len;
    }
    fuzz_require(fuzz_players_problem(s));
    fuzz_require(fuzz_sent_problem(sent));
    sent.clear();
  }
  ticks_left = 1;
  run_ticks(s, 1);
  fuzz_require(fuzz_players_problem(s));
  fuzz_require(fuzz_sent_problem(sent));
  if (undo.whole()) {
    for (int y = 0; y < MAP_SIZE; y++)
      for (int x = 0; x < MAP_SIZE; x++)
        if (!map_column_canonical(*s.map, x, y, nullptr)) fuzz_require_column(*s.map, x, y);
  } else {
    fuzz_require_canonical(*s.map, undo.columns());
  }
  const int changed = undo.whole() ? MAP_COLUMNS : static_cast<int>(undo.columns().size());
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
