// One handler per client message type; every other type is ignored.
#include <array>
#include <cstddef>
#include <cstdint>

#include "game/chat.h"
#include "game/combat.h"
#include "game/handlers.h"
#include "net/connection.h"
#include "net/messages.h"
#include "net/sender_budget.h"
#include "shell/server.h"

namespace {

using Handler = void (*)(Server&, int, const uint8_t*, size_t);

// Types clients may not send land here. A named function rather than null
// keeps the table check below a constant expression in builds that check
// null pointers (there "function != nullptr" is not a constant).
void ignore_message(Server&, int, const uint8_t*, size_t) {}

constexpr std::array<Handler, 256> make_handlers() {
  std::array<Handler, 256> t{};
  for (Handler& h : t) h = ignore_message;
  t[MSG_POSITION_DATA] = handle_position;
  t[MSG_ORIENTATION_DATA] = handle_orientation;
  t[MSG_INPUT_DATA] = handle_input;
  t[MSG_HIT] = handle_hit;
  t[MSG_GRENADE_THROWN] = handle_grenade;
  t[MSG_TOOL_CHANGE] = handle_tool;
  t[MSG_BLOCK_COLOUR] = handle_colour;
  t[MSG_JOIN] = handle_join;
  t[MSG_BLOCK_ACTION] = handle_block_action;
  t[MSG_CHAT_MESSAGE] = handle_chat;
  t[MSG_FOG_COLOUR] = handle_colour;
  t[MSG_WEAPON_RELOAD] = handle_reload;
  t[MSG_CHANGE_TEAM] = handle_team_change;
  t[MSG_CHANGE_WEAPON] = handle_weapon_change;
  return t;
}

// Indexed by message type.
constexpr std::array<Handler, 256> HANDLERS = make_handlers();

}  // namespace

void dispatch_client_message(Server& s, int slot, const uint8_t* data, size_t len) {
  if (slot < 0 || slot >= MAX_PLAYERS || !s.match.players[slot].connected) return;
  const uint8_t type = message_type(data, len);
  // Longer than its type allows: dropped here, before any handler or budget counts it.
  if (len > client_max_length(type)) return;
  count_message(s.counters, type);
  if (!budget_take(s.match.players[slot].budget, type)) {
    remove_player(s, slot, REMOVE_KICK);
    return;
  }
  HANDLERS[type](s, slot, data, len);
}

namespace {
// The table and the reader's limits name the same set of client types.
constexpr bool table_matches_limits() {
  for (int t = 0; t < 256; t++)
    if ((HANDLERS[t] != ignore_message) != (client_max_length(static_cast<uint8_t>(t)) != 0)) return false;
  return true;
}
static_assert(table_matches_limits());
}  // namespace
