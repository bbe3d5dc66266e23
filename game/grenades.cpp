// Grenades in the match: every tick each one flies a frame or, when its fuse
// has burnt down, explodes, hurting players in line of sight and blowing a
// 3 x 3 x 3 hole.
#include "game/grenades.h"

#include "game/combat.h"
#include "game/game.h"
#include "net/messages.h"
#include "net/send.h"
#include "sim/grenade.h"
#include "world/map.h"

namespace {

constexpr int TEAM_HALF_X = 256;
constexpr int GRENADE_ACTION = 3;

void explode_grenade(Game& s, const Grenade& g) {
  Match& match = s.match;
  Map& m = *s.map;
  const int thrower = g.thrower;
  const bool thrower_valid = thrower >= 0 && thrower < MAX_PLAYERS;
  // The thrower's team now, not at the throw.
  const int team = thrower_valid ? match.players[thrower].team : -1;
  Vec3 at = g.position;

  for (int j = 0; j < MAX_PLAYERS; ++j) {
    const Player& p = match.players[j];
    // A freed or not yet joined slot keeps stale fields; only joined, live
    // players can be hurt.
    if (!p.connected || p.team < 0 || !p.alive) continue;
    if (j != thrower && p.team == team) continue;
    float dx = p.eye.x - at.x;
    float dy = p.eye.y - at.y;
    float dz = p.eye.z - at.z;
    if (!within_reach(dx) || !within_reach(dy) || !within_reach(dz)) continue;
    if (!map_line_clear(m, p.eye.x, p.eye.y, p.eye.z, at.x, at.y, at.z)) continue;
    damage_player(s, j, blast_damage(dx, dy, dz), thrower, &at, KILL_GRENADE);
  }

  Voxel b = voxel_of(at);
  if (b.x < 0 || b.x > MAP_SIZE - 1 || b.y < 0 || b.y > MAP_SIZE - 1 || b.z < -1 || b.z > 62)
    return;
  uint8_t msg[LEN_BLOCK_ACTION];
  size_t len = build_block_action(msg, thrower, GRENADE_ACTION, b.x, b.y, b.z);
  send_to_all(s, msg, len, SEND_RELIABLE);
  map_remove_box3(m, b.x, b.y, b.z);
  if (!thrower_valid) return;
  Player& t = match.players[thrower];
  if ((t.team == 0 && b.x < TEAM_HALF_X) || (t.team != 0 && b.x >= TEAM_HALF_X))
    t.own_half_dig_time = s.tick.now;
}

}  // namespace

void world_tick(Game& s) {
  Match& match = s.match;
  int i = 0;
  while (i < match.grenade_count) {
    Grenade& g = match.grenade_list[i];
    if (g.fuse_end < s.tick.clock_now) {
      explode_grenade(s, g);
      // The last live grenade takes slot i and is looked at next, so every
      // grenade is flown or exploded exactly once per tick.
      match.grenade_count -= 1;
      g = match.grenade_list[match.grenade_count];
    } else {
      fly_grenade(*s.map, g, s.tick.frame_time);
      ++i;
    }
  }
}
