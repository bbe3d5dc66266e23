// The game's side of the seam the network side calls (net/seam.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/seam.h"

struct Game;

// The seam entries bound to one game view.
GameSeam game_seam(Game& g);

// Runs the game's handler of a client message (the network side has checked
// its type, length and the sender's budget).
void handle_client_message(Game& g, int slot, const uint8_t* data, size_t len);
