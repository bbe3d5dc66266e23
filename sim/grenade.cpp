// Grenades: flight with bouncing off voxels, and explosions that hurt players
// in line of sight and blow a 3 x 3 x 3 hole.
#include "sim/grenade.h"

#include <cmath>

#include "game/combat.h"
#include "net/messages.h"
#include "net/send.h"
#include "shell/server.h"
#include "world/map.h"

namespace {

constexpr float GRAVITY = 1.0f;
constexpr float DISPLACEMENT_SCALE = 32.0f;
constexpr float BOUNCE_DAMPING = 0.36f;
constexpr float BLAST_REACH = 16.0f;
constexpr float BLAST_STRENGTH = 4096.0f;
constexpr int TEAM_HALF_X = 256;
constexpr int GRENADE_ACTION = 3;

struct Voxel {
  int x, y, z;
};

// floor() as an int. A grenade thrown with an absurd view vector may fly far
// off; the clamp keeps the conversion defined (such a grenade only ever
// meets the wrapped solid test and the map bounds check).
int floor_index(float v) {
  constexpr float LIMIT = 1073741824.0f;  // 2^30
  float f = std::floor(v);
  if (!(f > -LIMIT)) return -(1 << 30);  // NaN lands here too
  if (f > LIMIT) return 1 << 30;
  return static_cast<int>(f);
}

Voxel voxel_of(Vec3 p) { return Voxel{floor_index(p.x), floor_index(p.y), floor_index(p.z)}; }

void fly_grenade(const Map& m, Grenade& g, float frame_time) {
  Vec3 old = g.position;
  Vec3& v = g.velocity;
  v.z += frame_time * GRAVITY;
  float s = frame_time * DISPLACEMENT_SCALE;
  g.position.x += v.x * s;
  g.position.y += v.y * s;
  g.position.z += v.z * s;
  Voxel n = voxel_of(g.position);
  if (!map_is_solid_wrap62(m, n.x, n.y, n.z)) return;

  // Reverse the one component whose crossing explains the hit; the first
  // that applies wins.
  Voxel o = voxel_of(old);
  if (n.z != o.z && ((n.x == o.x && n.y == o.y) || !map_is_solid_wrap62(m, n.x, n.y, o.z)))
    v.z = -v.z;
  else if (n.x != o.x && ((n.y == o.y && n.z == o.z) || !map_is_solid_wrap62(m, o.x, n.y, n.z)))
    v.x = -v.x;
  else if (n.y != o.y && ((n.x == o.x && n.z == o.z) || !map_is_solid_wrap62(m, n.x, o.y, n.z)))
    v.y = -v.y;
  g.position = old;
  v.x *= BOUNCE_DAMPING;
  v.y *= BOUNCE_DAMPING;
  v.z *= BOUNCE_DAMPING;
}

// 4096 / d^2 truncated. At (or numerically at) the grenade itself the
// quotient has no bound; any amount this size kills.
int blast_damage(float dx, float dy, float dz) {
  constexpr float LETHAL = 16777216.0f;  // 2^24
  float d2 = dx * dx + dy * dy + dz * dz;
  if (!(d2 > 0.0f)) return static_cast<int>(LETHAL);
  float q = BLAST_STRENGTH / d2;
  if (!(q < LETHAL)) return static_cast<int>(LETHAL);
  return static_cast<int>(q);
}

bool within_reach(float d) { return -BLAST_REACH < d && d < BLAST_REACH; }

void explode_grenade(Server& s, const Grenade& g) {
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
    t.own_half_dig_time = s.now;
}

}  // namespace

void world_tick(Server& s) {
  Match& match = s.match;
  int i = 0;
  while (i < match.grenade_count) {
    Grenade& g = match.grenade_list[i];
    if (g.fuse_end < s.clock_now) {
      explode_grenade(s, g);
      // The last live grenade takes slot i and is looked at next, so every
      // grenade is flown or exploded exactly once per tick.
      match.grenade_count -= 1;
      g = match.grenade_list[match.grenade_count];
    } else {
      fly_grenade(*s.map, g, s.frame_time);
      ++i;
    }
  }
}
