// One handler per client message type; every other type is ignored.
#include <cstddef>
#include <cstdint>

#include "game/chat.h"
#include "game/combat.h"
#include "game/handlers.h"
#include "net/connection.h"
#include "net/messages.h"
#include "shell/server.h"

namespace {

using Handler = void (*)(Server&, int, const uint8_t*, size_t);

// Indexed by message type; a null entry is a type clients may not send.
constexpr Handler HANDLERS[256] = {
    /*  0 PositionData    */ handle_position,
    /*  1 OrientationData */ handle_orientation,
    /*  2 WorldUpdate     */ nullptr,
    /*  3 InputData       */ handle_input,
    /*  4 Hit             */ handle_hit,
    /*  5 GrenadeThrown   */ handle_grenade,
    /*  6 ToolChange      */ handle_tool,
    /*  7 BlockColour     */ handle_colour,
    /*  8 Join            */ handle_join,
    /*  9                 */ nullptr,
    /* 10                 */ nullptr,
    /* 11 BlockAction     */ handle_block_action,
    /* 12                 */ nullptr,
    /* 13                 */ nullptr,
    /* 14 ChatMessage     */ handle_chat,
    /* 15..23             */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
    /* 24 FogColour       */ handle_colour,
    /* 25 WeaponReload    */ handle_reload,
    /* 26 ChangeTeam      */ handle_team_change,
    /* 27 ChangeWeapon    */ handle_weapon_change,
};

}  // namespace

void dispatch_client_message(Server& s, int slot, const uint8_t* data, size_t len) {
  if (slot < 0 || slot >= MAX_PLAYERS || !s.match.players[slot].connected) return;
  const uint8_t type = message_type(data, len);
  const Handler handler = HANDLERS[type];
  if (handler != nullptr) handler(s, slot, data, len);
}

namespace {
// The table and the reader's limits name the same set of client types.
constexpr bool table_matches_limits() {
  for (int t = 0; t < 256; t++)
    if ((HANDLERS[t] != nullptr) != (client_max_length(static_cast<uint8_t>(t)) != 0)) return false;
  return true;
}
static_assert(table_matches_limits());
}  // namespace
