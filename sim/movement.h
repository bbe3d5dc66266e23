// Player movement and collision against the map.
#pragma once

#include <cstdint>

#include "sim/vec.h"

struct Map;

// What movement reads and writes of a player: where it is, where it looks,
// which movement keys it holds and how it stands. The player record of the
// game is built on it, so the same functions move any such body.
struct Body {
  Vec3 position;
  Vec3 eye;
  Vec3 velocity;
  Vec3 side;
  Vec3 up;
  Vec3 forward;
  int32_t input_forward;
  int32_t input_back;
  int32_t input_left;
  int32_t input_right;
  int32_t input_jump;
  int32_t crouching;
  int32_t input_sneak;
  int32_t airborne;
  int32_t wading;
  float step_up_time;
};

bool clip_is_solid(const Map& m, float x, float y, float z);
// One movement step: >0 fall damage, -1 hard landing without damage, 0 neither.
int move_player(const Map& m, Body& p, float frame_time, float clock_now);
void clip_box_move(const Map& m, Body& p, float frame_time, float clock_now);
void set_player_position(Body& p, Vec3 position, float clock_now);
