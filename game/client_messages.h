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
  // Nonzero: only the sender's newest message of the type counts, and the
  // type has no budget: this many a tick are handled as they come, of the
  // rest only the newest (after the tick's other messages). Never a kick.
  uint16_t newest_per_tick;
  ClientHandler handler;
};

// What an honest client sends at most, and the bound. A client sends a
// message when something changes (a key, the view, a round fired), at most
// once per frame of its own game loop, and a fast one runs at 1,000 frames
// a second. After a stall (a frozen connection or game, up to STALL_SECONDS)
// its backlog arrives at once, on top of the second's own messages; the
// counter of a second ago may not be paid off yet. So with an honest rate r
// a counter reaches at most r * (STALL_SECONDS + 2); where a row names r,
// its burst is at least twice that and its rate at least twice r (checked
// where the rules are made).
//
// Position and view only overwrite the sender's own record: whatever their
// rate, the newest wins and nothing is counted. Every other type keeps a
// budget, and those the game relays to every player bound what a flooder
// can make the server send: the burst and rate times the players.
inline constexpr int STALL_SECONDS = 8;
// A client's steps delivered together (a backlog after a stall, as ENet
// hands it over within the tick's bound of events, 512 for all senders) are
// handled in order, so each is a step from the one before and the walk
// stands; beyond half the tick's events of one type from one sender only the
// newest counts. This also bounds the corrections a refused position makes.
inline constexpr uint16_t NEWEST_PER_TICK = 256;

inline constexpr ClientMessage CLIENT_MESSAGES[BUDGET_TYPES] = {
    // every frame; refused ones are answered (to the sender only)
    {MSG_POSITION_DATA, LEN_POSITION_DATA, RELAY_NONE, 0, 0, NEWEST_PER_TICK, handle_position},
    // every frame
    {MSG_ORIENTATION_DATA, LEN_ORIENTATION_DATA, RELAY_NONE, 0, 0, NEWEST_PER_TICK, handle_orientation},
    // key changes, 60 a second at most; relayed to all
    {MSG_INPUT_DATA, LEN_INPUT_DATA, RELAY_RELIABLE, 120, 1200, 0, handle_input},
    // per round that hits: the fastest weapon fires 10 a second, the
    // shotgun 8 pellets once a second: 10 a second
    {MSG_HIT, LEN_HIT, RELAY_NONE, 60, 240, 0, handle_hit},
    // three in stock
    {MSG_GRENADE_THROWN, LEN_GRENADE_THROWN, RELAY_RELIABLE, 4, 16, 0, handle_grenade},
    // a spinning wheel: 120 a second; relayed
    {MSG_TOOL_CHANGE, LEN_TOOL_CHANGE, RELAY_RELIABLE, 240, 2400, 0, handle_tool},
    // a drag across the palette: 120 a second; relayed
    {MSG_BLOCK_COLOUR, LEN_BLOCK_COLOUR, RELAY_RELIABLE, 240, 2400, 0, handle_colour},
    // once per map, re-sent every 100 ms while waiting: 10 a second
    {MSG_JOIN, LEN_JOIN_MAX, RELAY_NONE, 20, 200, 0, handle_join},
    // gunfire at blocks, 10 a second, and building by hand within the
    // flood rule, 3 a second: 13 a second; map edits, broadcast
    {MSG_BLOCK_ACTION, LEN_BLOCK_ACTION, RELAY_RELIABLE, 30, 300, 0, handle_block_action},
    // the flood rule kicks far earlier
    {MSG_CHAT_MESSAGE, LEN_CHAT_MAX, RELAY_RELIABLE, 10, 40, 0, handle_chat},
    // admins only; broadcast (one handler with the block colour: the type decides)
    {MSG_FOG_COLOUR, LEN_FOG_COLOUR, RELAY_RELIABLE, 30, 120, 0, handle_colour},
    // one per magazine
    {MSG_WEAPON_RELOAD, LEN_WEAPON_RELOAD, RELAY_RELIABLE, 10, 40, 0, handle_reload},
    // rare; each kills the sender
    {MSG_CHANGE_TEAM, LEN_CHANGE_TEAM, RELAY_NONE, 4, 16, 0, handle_team_change},
    // rare; each kills the sender
    {MSG_CHANGE_WEAPON, LEN_CHANGE_WEAPON, RELAY_NONE, 4, 16, 0, handle_weapon_change},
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
