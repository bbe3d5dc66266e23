// Player movement and collision against the map.
#pragma once

#include "game/player.h"
#include "game/vec.h"

struct Map;

bool clip_is_solid(const Map& m, float x, float y, float z);
// One movement step: >0 fall damage, -1 hard landing without damage, 0 neither.
int move_player(const Map& m, Player& p, float frame_time, float clock_now);
void clip_box_move(const Map& m, Player& p, float frame_time, float clock_now);
void set_player_position(Player& p, Vec3 position, float clock_now);
