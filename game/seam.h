// The game's side of the seam the network side calls (net/seam.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/seam.h"

struct Game;

// The seam entries bound to one game view.
GameSeam game_seam(Game& g);
