// The four entries of the seam, and the handler of every client message type.
#include "game/seam.h"

#include <array>

#include "game/chat.h"
#include "game/combat.h"
#include "game/game.h"
#include "game/handlers.h"
#include "game/join_messages.h"
#include "net/messages.h"

namespace {

using Handler = void (*)(Game&, int, const uint8_t*, size_t);

// Types clients may not send land here. A named function rather than null
// keeps the table check below a constant expression in builds that check
// null pointers (there "function != nullptr" is not a constant).
void ignore_message(Game&, int, const uint8_t*, size_t) {}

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

// The table and the reader's limits name the same set of client types.
constexpr bool table_matches_limits() {
  for (int t = 0; t < 256; t++)
    if ((HANDLERS[t] != ignore_message) != (client_max_length(static_cast<uint8_t>(t)) != 0)) return false;
  return true;
}
static_assert(table_matches_limits());

Game& game_of(void* g) { return *static_cast<Game*>(g); }
const Game& game_of(const void* g) { return *static_cast<const Game*>(g); }
bool valid(int slot) { return slot >= 0 && slot < MAX_PLAYERS; }

bool in_use(const void* g, int slot) {
  return valid(slot) && game_of(g).match.players[slot].connected != 0;
}

void entered(void* g, int slot) {
  Game& s = game_of(g);
  s.match.player_count += 1;
  s.player_count_changed = 1;
  enter_player(s.match.players[slot], slot);
}

void introduce(void* g, int slot) { send_existing_players(game_of(g), slot); }

void message(void* g, int slot, const uint8_t* data, size_t len) {
  handle_client_message(game_of(g), slot, data, len);
}

void left(void* g, int slot, int how) {
  Game& s = game_of(g);
  // Leaving while a vote to kick you runs counts as the kick.
  if (how == REMOVE_LEFT && slot == s.match.vote_target) how = REMOVE_KICK;
  remove_player(s, slot, how);
}

bool joined(const void* g, int slot) {
  return valid(slot) && game_of(g).match.players[slot].team >= 0;
}

}  // namespace

void handle_client_message(Game& g, int slot, const uint8_t* data, size_t len) {
  HANDLERS[message_type(data, len)](g, slot, data, len);
}

GameSeam game_seam(Game& g) {
  GameSeam seam{};
  seam.game = &g;
  seam.in_use = in_use;
  seam.entered = entered;
  seam.introduce = introduce;
  seam.message = message;
  seam.left = left;
  seam.joined = joined;
  return seam;
}
