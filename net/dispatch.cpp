// Every client message passes here: a type clients may not send, or one
// longer than its type allows, is dropped before anything counts it; a
// sender beyond its type's budget is kicked; of the types where only the
// newest message counts, what a tick brings beyond its bound waits as the
// newest; the rest go to the game.
#include <cstddef>
#include <cstdint>

#include "net/connection.h"
#include "net/join.h"
#include "net/messages.h"
#include "net/net.h"
#include "net/sender_budget.h"

namespace {

void hand_to_game(Net& s, int slot, const uint8_t* data, size_t len) {
  s.seam.message(s.seam.game, slot, data, len);
  note_joined(s, slot);
}

}  // namespace

void dispatch_client_message(Net& s, int slot, const uint8_t* data, size_t len) {
  if (slot < 0 || slot >= MAX_PLAYERS || !s.seam.in_use(s.seam.game, slot)) return;
  const uint8_t type = message_type(data, len);
  const ClientRule& rule = s.seam.rules->by_type[type];
  const size_t most = rule.max_length;
  if (len > most) return;
  count_message(s.counters, type);
  SenderBudget& budget = s.slots[slot].budget;
  if (rule.newest >= 0) {
    if (newest_take(budget, rule, data, len)) hand_to_game(s, slot, data, len);
    return;
  }
  if (!budget_take(budget, *s.seam.rules, type)) {
    s.seam.left(s.seam.game, slot, REMOVE_KICK);
    return;
  }
  if (most != 0) hand_to_game(s, slot, data, len);
}

void dispatch_held_messages(Net& s) {
  for (int slot = 0; slot < MAX_PLAYERS; slot++) {
    for (int record = 0; record < NEWEST_TYPES; record++) {
      HeldMessage m;
      if (!newest_release(s.slots[slot].budget, record, m)) continue;
      // An occupant who went this tick takes its held messages with it.
      if (s.seam.in_use(s.seam.game, slot)) hand_to_game(s, slot, m.data, m.length);
    }
  }
}
