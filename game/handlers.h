// Handlers of client messages. Each gets the sender's slot and the raw bytes.
#pragma once
#include <cstddef>
#include <cstdint>

struct Server;

void handle_position(Server& s, int slot, const uint8_t* data, size_t len);
void handle_orientation(Server& s, int slot, const uint8_t* data, size_t len);
void handle_input(Server& s, int slot, const uint8_t* data, size_t len);
void handle_grenade(Server& s, int slot, const uint8_t* data, size_t len);
void handle_tool(Server& s, int slot, const uint8_t* data, size_t len);
void handle_colour(Server& s, int slot, const uint8_t* data, size_t len);  // types 7 and 24
void handle_join(Server& s, int slot, const uint8_t* data, size_t len);
void handle_block_action(Server& s, int slot, const uint8_t* data, size_t len);
void handle_reload(Server& s, int slot, const uint8_t* data, size_t len);
void handle_team_change(Server& s, int slot, const uint8_t* data, size_t len);
void handle_weapon_change(Server& s, int slot, const uint8_t* data, size_t len);
