// Handlers of client messages. Each gets the sender's slot and the raw bytes.
// A message that fails a check is ignored silently; only the position
// correction and the flood kick answer the sender.
#pragma once
#include <cstddef>
#include <cstdint>

struct Game;
struct Player;

void handle_position(Game& s, int slot, const uint8_t* data, size_t len);
void handle_orientation(Game& s, int slot, const uint8_t* data, size_t len);
void handle_input(Game& s, int slot, const uint8_t* data, size_t len);
void handle_grenade(Game& s, int slot, const uint8_t* data, size_t len);
void handle_tool(Game& s, int slot, const uint8_t* data, size_t len);
void handle_colour(Game& s, int slot, const uint8_t* data, size_t len);  // types 7 and 24
void handle_join(Game& s, int slot, const uint8_t* data, size_t len);
void handle_block_action(Game& s, int slot, const uint8_t* data, size_t len);
void handle_reload(Game& s, int slot, const uint8_t* data, size_t len);
void handle_team_change(Game& s, int slot, const uint8_t* data, size_t len);
void handle_weapon_change(Game& s, int slot, const uint8_t* data, size_t len);

// The sender's record when the slot is in use and has joined a team, else
// null. Every handler but the join starts here: a slot between connection and
// join still holds the previous occupant's fields and must not act on them.
Player* joined_sender(Game& s, int slot);
