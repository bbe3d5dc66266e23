// Lifetime: the process. The configured values the game reads while it
// runs: colours and team names (the fog colour also changes at run time).
#pragma once
#include <cstdint>

struct Team {
  char name[10];      // up to 9 characters and a zero
  uint8_t colour[3];  // blue, green, red
};

struct GameSettings {
  uint8_t fog_colour[3];  // blue, green, red
  Team teams[2];
};
