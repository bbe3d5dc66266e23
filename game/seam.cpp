// The entries of the seam the network side calls.
#include "game/seam.h"

#include "game/chat.h"
#include "game/client_messages.h"
#include "game/game.h"
#include "game/join_messages.h"
#include "net/messages.h"

namespace {

// The entries get the game back as an untyped pointer; the cast holds only for the address that
// game_seam stored in seam.game.
Game& game_of(void* g) { return *static_cast<Game*>(g); }
const Game& game_of(const void* g) { return *static_cast<const Game*>(g); }
bool valid(int slot) { return slot >= 0 && slot < MAX_PLAYERS; }

// The range test comes first, so a slot outside 0 to MAX_PLAYERS - 1 answers false and never
// indexes players.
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

void left(void* g, int slot, int how) {
  Game& s = game_of(g);
  // Leaving while a vote to kick you runs counts as the kick.
  if (how == REMOVE_LEFT && slot == s.match.vote_target) how = REMOVE_KICK;
  remove_player(s, slot, how);
}

// A connected player whose team is still negative is in_use but not joined.
bool joined(const void* g, int slot) {
  return valid(slot) && game_of(g).match.players[slot].team >= 0;
}

}  // namespace

// The seam keeps g's address, not a copy, so g must outlive it.
GameSeam game_seam(Game& g) {
  GameSeam seam{};
  seam.game = &g;
  seam.rules = &client_rules();
  seam.in_use = in_use;
  seam.entered = entered;
  seam.introduce = introduce;
  seam.message = client_message_entry;
  seam.left = left;
  seam.joined = joined;
  return seam;
}
