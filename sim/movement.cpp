// Player movement against the voxel map. Clients predict their own movement
// with exactly these steps, so every quantity is a 32-bit float and every
// literal is a float literal: a double anywhere in an expression would round
// differently from the clients and let positions drift apart.
#include "sim/movement.h"

#include <climits>

#include "sim/displacement.h"
#include "world/map.h"

namespace {

constexpr float JUMP_VELOCITY = -0.36f;
constexpr float AIR_CONTROL = 0.1f;
constexpr float CROUCH_FACTOR = 0.3f;
constexpr float SNEAK_FACTOR = 0.5f;
constexpr float DIAGONAL_FACTOR = 0.70710677f;
constexpr float GROUND_FRICTION = 4.0f;
constexpr float WATER_FRICTION = 6.0f;
constexpr float HALF_WIDTH = 0.45f;
constexpr float PROBE_SPACING = 0.9f;
constexpr float LADDER_STOP = -1.36f;
constexpr float STEP_LADDER_TOP = 0.35f;
constexpr float STEP_LADDER_STOP = -2.36f;
constexpr float HARD_LANDING = 0.24f;
constexpr float DAMAGE_THRESHOLD = 0.58f;
constexpr float DAMAGE_SCALE = 4096.0f;
constexpr float EYE_RECOVERY = 0.25f;
constexpr float WADING_DEPTH = 61.0f;

// True when a probe of the ladder (offsets top, top - 0.9, ... while >= stop
// below nz) is solid at either of the two corner points (x0, y0), (x1, y1).
bool ladder_blocked(const Map& m, float x0, float y0, float x1, float y1, float nz, float top,
                    float stop) {
  for (float k = top; k >= stop; k -= PROBE_SPACING) {
    float z = nz + k;
    if (clip_is_solid(m, x0, y0, z) || clip_is_solid(m, x1, y1, z)) return true;
  }
  return false;
}

}  // namespace

bool clip_is_solid(const Map& m, float x, float y, float z) {
  // Written so that NaN lands on the solid side: the sides are walls.
  if (!(x >= 0.0f && x < 512.0f && y >= 0.0f && y < 512.0f)) return true;
  if (z < 0.0f) return false;  // open sky above the map
  // Every level from 64 down is solid; testing that here also keeps the
  // conversion below in range for any float.
  if (!(z < 64.0f)) return true;
  int iz = static_cast<int>(z);
  if (iz == 63) iz = 62;  // players sink into the bottom layer and stand on 64
  uint32_t w = m.column_table[column_index(static_cast<int>(x), static_cast<int>(y))];
  while (iz >= span_top_start(m, w)) {
    uint8_t length = span_length(m, w);
    if (length == 0) return true;
    w += length;
    if (iz < span_air_start(m, w)) return true;
  }
  return false;
}

void set_player_position(Body& p, Vec3 position, float clock_now) {
  p.position = position;
  p.eye = position;
  // After a step-up the eye starts one voxel below the new head point and
  // rises to it over the recovery time.
  float t = p.step_up_time - clock_now;
  if (t > -EYE_RECOVERY) p.eye.z += (t + EYE_RECOVERY) / EYE_RECOVERY;
}

void clip_box_move(const Map& m, Body& p, float frame_time, float clock_now) {
  bool climbed = false;
  Vec3 pos = p.position;
  Vec3& vel = p.velocity;
  float s = frame_time * DISPLACEMENT_SCALE;
  float nx = pos.x + vel.x * s;
  float ny = pos.y + vel.y * s;
  float o = p.crouching ? 0.45f : 0.9f;  // eye to the lowest probe of the ladder
  float top = p.crouching ? 0.9f : 1.35f;
  float nz = pos.z + o;
  bool may_step = !p.crouching && p.forward.z < 0.5f;

  float ex = nx + (vel.x < 0.0f ? -HALF_WIDTH : HALF_WIDTH);
  float y0 = pos.y - HALF_WIDTH, y1 = pos.y + HALF_WIDTH;
  if (!ladder_blocked(m, ex, y0, ex, y1, nz, top, LADDER_STOP)) {
    pos.x = nx;
  } else if (may_step &&
             !ladder_blocked(m, ex, y0, ex, y1, nz, STEP_LADDER_TOP, STEP_LADDER_STOP)) {
    pos.x = nx;
    climbed = true;
  } else {
    vel.x = 0.0f;
  }

  float ey = ny + (vel.y < 0.0f ? -HALF_WIDTH : HALF_WIDTH);
  float x0 = pos.x - HALF_WIDTH, x1 = pos.x + HALF_WIDTH;
  if (!ladder_blocked(m, x0, ey, x1, ey, nz, top, LADDER_STOP)) {
    pos.y = ny;
  } else if (may_step && !climbed &&
             !ladder_blocked(m, x0, ey, x1, ey, nz, STEP_LADDER_TOP, STEP_LADDER_STOP)) {
    pos.y = ny;
    climbed = true;
  } else if (!climbed) {
    vel.y = 0.0f;
  }

  float offset;
  if (climbed) {
    vel.x *= 0.5f;
    vel.y *= 0.5f;
    p.step_up_time = clock_now;
    nz -= 1.0f;
    offset = -1.35f;
  } else {
    offset = vel.z < 0.0f ? -top : top;
    nz += vel.z * frame_time * DISPLACEMENT_SCALE;
  }

  p.airborne = 1;
  float z = nz + offset;
  x0 = pos.x - HALF_WIDTH;
  x1 = pos.x + HALF_WIDTH;
  y0 = pos.y - HALF_WIDTH;
  y1 = pos.y + HALF_WIDTH;
  if (clip_is_solid(m, x0, y0, z) || clip_is_solid(m, x0, y1, z) ||
      clip_is_solid(m, x1, y0, z) || clip_is_solid(m, x1, y1, z)) {
    if (vel.z >= 0.0f) {
      p.wading = pos.z > WADING_DEPTH;
      p.airborne = 0;
    }
    vel.z = 0.0f;
  } else {
    pos.z = nz - o;
  }
  set_player_position(p, pos, clock_now);
}

int move_player(const Map& m, Body& p, float frame_time, float clock_now) {
  Vec3& vel = p.velocity;
  if (p.input_jump) {
    p.input_jump = 0;
    vel.z = JUMP_VELOCITY;
  }

  float a = frame_time;
  if (p.airborne)
    a *= AIR_CONTROL;
  else if (p.crouching)
    a *= CROUCH_FACTOR;
  else if (p.input_sneak)
    a *= SNEAK_FACTOR;
  if ((p.input_forward || p.input_back) && (p.input_left || p.input_right)) a *= DIAGONAL_FACTOR;

  if (p.input_forward) {
    vel.x += p.forward.x * a;
    vel.y += p.forward.y * a;
  } else if (p.input_back) {
    vel.x -= p.forward.x * a;
    vel.y -= p.forward.y * a;
  }
  if (p.input_left) {
    vel.x -= p.side.x * a;
    vel.y -= p.side.y * a;
  } else if (p.input_right) {
    vel.x += p.side.x * a;
    vel.y += p.side.y * a;
  }

  vel.z = (vel.z + frame_time) / (frame_time + 1.0f);
  float d;
  if (p.wading)
    d = frame_time * WATER_FRICTION + 1.0f;
  else if (!p.airborne)
    d = frame_time * GROUND_FRICTION + 1.0f;
  else
    d = frame_time + 1.0f;
  vel.x /= d;
  vel.y /= d;

  float v = vel.z;
  clip_box_move(m, p, frame_time, clock_now);

  if (vel.z == 0.0f && v > HARD_LANDING) {
    vel.x *= 0.5f;
    vel.y *= 0.5f;
    if (!(v > DAMAGE_THRESHOLD)) return -1;
    float excess = v - DAMAGE_THRESHOLD;
    float damage = excess * excess * DAMAGE_SCALE;
    // Any damage this large kills; the cap keeps the conversion defined.
    if (!(damage < 2147483520.0f)) return INT_MAX;
    return static_cast<int>(damage);
  }
  return 0;
}
