/*
 * Defines a plain three-float vector without default values for its members.
 */
#pragma once

struct Vec3 {
  float x, y, z;
};
