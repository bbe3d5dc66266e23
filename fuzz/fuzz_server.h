// An in-process server for the fuzz targets: a flat map, capture the flag,
// four connected players of whom three have joined. No network host exists,
// so every message goes only to the send layer.
#pragma once
#include <cmath>
#include <cstring>

#include "game/handlers.h"
#include "game/match.h"
#include "net/messages.h"
#include "shell/server.h"
#include "world/map.h"

inline void fuzz_connect_players(Server& s) {
  for (int i = 0; i < 4; i++) {
    Player& p = s.match.players[i];
    p.connected = 1;
    p.team = -1;
    p.id = i;
    p.address = 0x0100007Fu + (static_cast<uint32_t>(i) << 24);
    s.match.player_count++;
  }
  for (int i = 0; i < 3; i++) {
    uint8_t join[LEN_JOIN_MAX] = {MSG_JOIN};
    join[2] = static_cast<uint8_t>(i % 3);
    join[11] = static_cast<uint8_t>(i % 2);
    std::memcpy(join + 12, "fuzz", 5);
    handle_join(s, i, join, 17);
  }
}

inline void fuzz_reset_server(Server& s) {
  reset_server_state(s);
  map_fill_flat(*s.map, 40, 0x507050);
  install_game_mode(s.match, MODE_CTF);
  s.match.cap_limit = 3;
  s.match.ops.place_objectives(s);
  s.clock_now = 1.0f;
  s.frame_time = 1.0f / 60.0f;
  s.prev_tick_time = 1.0f;
  s.now = 1000000;
  s.last_second = s.now;
  fuzz_connect_players(s);
}

inline bool fuzz_finite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Every player record finite and in range after any message stream.
inline bool fuzz_players_sane(const Server& s) {
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = s.match.players[i];
    if (!p.connected) continue;
    if (!fuzz_finite(p.position) || !fuzz_finite(p.eye) || !fuzz_finite(p.velocity) ||
        !fuzz_finite(p.forward) || !fuzz_finite(p.side) || !fuzz_finite(p.up))
      return false;
    if (p.team < -1 || p.team > 1) return false;
    if (p.weapon < 0 || p.weapon > 2) return false;
    if (p.name[15] != 0) return false;
  }
  return s.match.grenade_count >= 0 && s.match.grenade_count <= MAX_GRENADES;
}
