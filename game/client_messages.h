// The one table of client messages: per type the longest message its layout
// allows, how the game passes it on, the sender's budget and the handler.
// The network side checks length and budget from the rules made of it
// (client_rules) before the handler runs, so a handler only ever sees a
// message it can read from a sender within its budget.
#pragma once
#include <cstddef>
#include <cstdint>

#include "game/chat.h"
#include "game/combat.h"
#include "game/handlers.h"
#include "net/messages.h"
#include "net/sender_budget.h"

struct Game;

using ClientHandler = void (*)(Game& g, int slot, const uint8_t* data, size_t len);

struct ClientMessage {
  uint8_t type;
  uint8_t max_length;
  uint8_t relay;        // ClientRelay
  uint16_t per_second;  // budget: paid off once a second
  uint16_t burst;       // budget: counted messages a sender may have outstanding
  ClientHandler handler;
};

// What a client sends at most, and the bound. A client sends a message when
// something changes (a key, the view, a round fired), at most once per frame
// of its own game loop. Each rate is several times a real client's most,
// the burst about four seconds of it, so a connection that stalled and then
// delivers its backlog at once is not taken for a flooder. Messages that
// only change the sender's own record (position, view) may come more often
// than those the server relays to every player or that edit the map.
inline constexpr ClientMessage CLIENT_MESSAGES[BUDGET_TYPES] = {
    // about one a second; refused ones are answered
    {MSG_POSITION_DATA, LEN_POSITION_DATA, RELAY_NONE, 120, 480, handle_position},
    // at most one per frame
    {MSG_ORIENTATION_DATA, LEN_ORIENTATION_DATA, RELAY_NONE, 240, 960, handle_orientation},
    // on key changes: a few a second; relayed to all
    {MSG_INPUT_DATA, LEN_INPUT_DATA, RELAY_RELIABLE, 30, 120, handle_input},
    // per round that hits: 10 a second, 8 pellets a shot
    {MSG_HIT, LEN_HIT, RELAY_NONE, 60, 240, handle_hit},
    // three in stock
    {MSG_GRENADE_THROWN, LEN_GRENADE_THROWN, RELAY_RELIABLE, 4, 16, handle_grenade},
    // a turn of the wheel; relayed
    {MSG_TOOL_CHANGE, LEN_TOOL_CHANGE, RELAY_RELIABLE, 30, 120, handle_tool},
    // picking a colour; relayed
    {MSG_BLOCK_COLOUR, LEN_BLOCK_COLOUR, RELAY_RELIABLE, 30, 120, handle_colour},
    // once per map
    {MSG_JOIN, LEN_JOIN_MAX, RELAY_NONE, 2, 8, handle_join},
    // gunfire at blocks: 10 a second; map edits, broadcast
    {MSG_BLOCK_ACTION, LEN_BLOCK_ACTION, RELAY_RELIABLE, 30, 120, handle_block_action},
    // the flood rule kicks far earlier
    {MSG_CHAT_MESSAGE, LEN_CHAT_MAX, RELAY_RELIABLE, 10, 40, handle_chat},
    // admins only; broadcast (one handler with the block colour: the type decides)
    {MSG_FOG_COLOUR, LEN_FOG_COLOUR, RELAY_RELIABLE, 30, 120, handle_colour},
    // one per magazine
    {MSG_WEAPON_RELOAD, LEN_WEAPON_RELOAD, RELAY_RELIABLE, 10, 40, handle_reload},
    // rare; each kills the sender
    {MSG_CHANGE_TEAM, LEN_CHANGE_TEAM, RELAY_NONE, 4, 16, handle_team_change},
    // rare; each kills the sender
    {MSG_CHANGE_WEAPON, LEN_CHANGE_WEAPON, RELAY_NONE, 4, 16, handle_weapon_change},
};

// The longest message a client may send of a type; 0 = the server ignores
// that type from clients.
constexpr size_t client_max_length(uint8_t type) {
  for (const ClientMessage& m : CLIENT_MESSAGES)
    if (m.type == type) return m.max_length;
  return 0;
}

// The table's rows, for walking them.
inline const ClientMessage* client_messages() { return CLIENT_MESSAGES; }
constexpr size_t client_message_count() { return BUDGET_TYPES; }

// The table as the network side checks it (made once, at compile time).
const ClientRules& client_rules();

// Runs the handler of a client message the rules have admitted; types
// outside the table are ignored.
void handle_client_message(Game& g, int slot, const uint8_t* data, size_t len);
// The same as the seam's message entry (the game behind the pointer).
void client_message_entry(void* game, int slot, const uint8_t* data, size_t len);
