// The game's part of the join sequence: the players already in the match
// and the match state, after the map.
#include "game/join_messages.h"

#include <cstring>

#include "game/game.h"
#include "net/net.h"
#include "net/join.h"
#include "net/messages.h"

namespace {

// slot -1 = every connected peer of the game host.
void send_reliable(Game& s, int slot, const uint8_t* data, size_t len) {
  if (slot < 0)
    send_to_all(s, data, len, SEND_RELIABLE);
  else
    send_to_slot(s, slot, data, len, SEND_RELIABLE);
}

void put_colour(uint8_t* m, int off, const uint8_t bgr[3]) {
  m[off] = bgr[0];
  m[off + 1] = bgr[1];
  m[off + 2] = bgr[2];
}

void put_team_name(uint8_t* m, int off, const char* name) {
  // Nine characters at most; the tenth byte stays zero.
  for (int i = 0; i < 9 && name[i] != 0; i++) m[off + i] = static_cast<uint8_t>(name[i]);
}

}  // namespace

void send_existing_players(Game& s, int slot) {
  uint8_t m[LEN_JOIN_MAX];
  for (int b = 0; b < MAX_PLAYERS; b++) {
    const Player& p = s.match.players[b];
    if (b == slot || !p.connected || p.team < 0) continue;
    const size_t len =
        build_existing_player(m, b, p.weapon, p.tool, p.score, p.colour, p.team, s.slots[b].name);
    send_to_slot(s, slot, m, len, SEND_RELIABLE);
  }
  send_state_data(s, slot);
}

void send_state_data(Game& s, int slot) {
  uint8_t m[LEN_STATE_DATA];
  std::memset(m, 0, sizeof m);
  m[0] = MSG_STATE_DATA;
  if (s.match.ops.write_mode_state != nullptr) s.match.ops.write_mode_state(s, m);
  put_colour(m, 2, s.settings->fog_colour);
  put_colour(m, 5, s.settings->teams[0].colour);
  put_colour(m, 8, s.settings->teams[1].colour);
  put_team_name(m, STATE_TEAM0_NAME, s.settings->teams[0].name);
  put_team_name(m, STATE_TEAM1_NAME, s.settings->teams[1].name);
  // The copy for everybody (after a map change) names no recipient.
  m[1] = slot >= 0 ? static_cast<uint8_t>(slot) : NO_PLAYER;
  send_reliable(s, slot, m, sizeof m);
  // From now on the client has its time to join.
  for (int b = 0; b < MAX_PLAYERS; b++) {
    const Player& p = s.match.players[b];
    if ((slot < 0 || b == slot) && p.connected && p.team < 0) start_join_deadline(*s.out->net, b, s.tick.now);
  }
}

