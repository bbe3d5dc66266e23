// Send groups over the player table.
#include <cmath>

#include "game/player.h"
#include "net/send.h"
#include "game/game.h"

void send_to_joined(Game& s, const uint8_t* data, size_t len, uint32_t flags) {
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = s.match.players[i];
    if (p.connected && p.team >= 0) send_to_slot(s, i, data, len, flags);
  }
}

void send_to_others(Game& s, const uint8_t* data, size_t len, uint32_t flags, int player) {
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = s.match.players[i];
    if (i != player && p.connected && p.team >= 0) send_to_slot(s, i, data, len, flags);
  }
}

void send_to_team(Game& s, const uint8_t* data, size_t len, uint32_t flags, int player) {
  if (player < 0 || player >= MAX_PLAYERS) return;
  const int team = s.match.players[player].team;
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = s.match.players[i];
    if (p.connected && p.team >= 0 && p.team == team) send_to_slot(s, i, data, len, flags);
  }
}

void send_to_nearby(Game& s, int player, const uint8_t* data, size_t len, uint32_t flags) {
  if (player < 0 || player >= MAX_PLAYERS) return;
  const Vec3 eye = s.match.players[player].eye;
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = s.match.players[i];
    if (i == player || !p.connected || p.team < 0) continue;
    if (std::fabs(p.eye.x - eye.x) <= 32.0f && std::fabs(p.eye.y - eye.y) <= 32.0f)
      send_to_slot(s, i, data, len, flags);
  }
}
