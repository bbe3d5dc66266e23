// Hit validation, damage and kills.
#pragma once
#include <cstddef>
#include <cstdint>

#include "game/player.h"
#include "sim/vec.h"

struct Game;

// damage_player takes the range KILL_BODY to KILL_GRENADE as attacks, the only causes that can
// score or report a source, so a new cause's place in the order matters.
enum KillCause {
  KILL_BODY = 0,
  KILL_HEAD = 1,
  KILL_MELEE = 2,
  KILL_GRENADE = 3,
  KILL_FALL = 4,
  KILL_TEAM_CHANGE = 5,
  KILL_WEAPON_CHANGE = 6,
};

// HIT_MELEE must stay the highest value: handle_hit refuses any larger byte.
enum HitType { HIT_TORSO = 0, HIT_HEAD = 1, HIT_ARMS = 2, HIT_LEGS = 3, HIT_MELEE = 4 };

void handle_hit(Game& s, int slot, const uint8_t* data, size_t len);
bool hit_plausible(const Game& s, int shooter, int target, int hit_type);
bool aim_box_test(const Game& s, int shooter, Vec3 point, float half_width);
float distance3(Vec3 a, Vec3 b);
// source may be null (causes 4..6).
void damage_player(Game& s, int victim, int amount, int attacker, const Vec3* source,
                   int cause);
