// Grenade flight over the map and the blast's reach and strength: pure
// functions over a grenade record and the map. What an explosion does to
// players and the match is the game's (game/grenades.cpp).
#pragma once
#include <cstdint>

#include "sim/vec.h"

struct Map;

struct Grenade {
  Vec3 position;
  Vec3 velocity;
  float fuse_end;
  int32_t thrower;
};

struct Voxel {
  int x, y, z;
};

// The voxel a point lies in (coordinates clamped to +-2^30, NaN low).
Voxel voxel_of(Vec3 p);
// One frame of flight: gravity, then a bounce off the voxel it would enter.
void fly_grenade(const Map& m, Grenade& g, float frame_time);
// The blast's damage at an offset from the grenade (4096 / d^2, truncated;
// any amount this size kills at the grenade itself).
int blast_damage(float dx, float dy, float dz);
// Whether one coordinate of the offset lies within the blast's reach.
bool within_reach(float d);
