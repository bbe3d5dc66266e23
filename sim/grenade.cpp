// Grenade flight with bouncing off voxels, and the blast's reach and strength.
#include "sim/grenade.h"

#include <cmath>

#include "sim/displacement.h"
#include "world/map.h"

namespace {

constexpr float GRAVITY = 1.0f;
constexpr float BOUNCE_DAMPING = 0.36f;
constexpr float BLAST_REACH = 16.0f;
constexpr float BLAST_STRENGTH = 4096.0f;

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

}  // namespace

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
