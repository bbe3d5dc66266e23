// Send groups over the player table.
#include <cmath>

#include "game/player.h"
#include "net/send.h"
#include "game/game.h"

namespace {

// The joined players' slots, one bit each.
uint32_t joined_slots(const Game& s) {
  // One bit per slot: players 0 and 3 joined give 9. The 32 slots just fill the word, and the
  // unsigned 1u keeps the shift to bit 31 well defined.
  uint32_t slots = 0;
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = s.match.players[i];
    if (p.connected && p.team >= 0) slots |= 1u << i;
  }
  return slots;
}

}  // namespace

void send_to_joined(Game& s, const uint8_t* data, size_t len, uint32_t flags) {
  send_to_slots(s, joined_slots(s), data, len, flags);
}

void send_to_others(Game& s, const uint8_t* data, size_t len, uint32_t flags, int player) {
  uint32_t slots = joined_slots(s);
  // The range check guards the shift; a number outside the table leaves nobody out.
  if (player >= 0 && player < MAX_PLAYERS) slots &= ~(1u << player);
  send_to_slots(s, slots, data, len, flags);
}

void send_to_team(Game& s, const uint8_t* data, size_t len, uint32_t flags, int player) {
  if (player < 0 || player >= MAX_PLAYERS) return;
  // The named player is a recipient too. If it has not joined, its team is negative and matches no
  // one, so the set stays empty.
  const int team = s.match.players[player].team;
  uint32_t slots = 0;
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = s.match.players[i];
    if (p.connected && p.team >= 0 && p.team == team) slots |= 1u << i;
  }
  send_to_slots(s, slots, data, len, flags);
}

void send_to_nearby(Game& s, int player, const uint8_t* data, size_t len, uint32_t flags) {
  if (player < 0 || player >= MAX_PLAYERS) return;
  const Vec3 eye = s.match.players[player].eye;
  uint32_t slots = 0;
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = s.match.players[i];
    if (i == player || !p.connected || p.team < 0) continue;
    // A square of 32 to each side, edges included, around the player's eye; height is ignored, so
    // someone far below still receives it.
    if (std::fabs(p.eye.x - eye.x) <= 32.0f && std::fabs(p.eye.y - eye.y) <= 32.0f) slots |= 1u << i;
  }
  send_to_slots(s, slots, data, len, flags);
}
