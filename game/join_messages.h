// The players already in the match and the match state, sent to a newcomer
// after its map (slot -1: to everybody, after a map change).
#pragma once

struct Game;

void send_existing_players(Game& s, int slot);
// Also starts the time limit for joining of each recipient not yet joined.
void send_state_data(Game& s, int slot);
