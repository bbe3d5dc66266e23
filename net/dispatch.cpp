// Every client message passes here: a type clients may not send, or one
// longer than its type allows, is dropped before anything counts it; a
// sender beyond its type's budget is kicked; the rest go to the game.
#include <cstddef>
#include <cstdint>

#include "net/connection.h"
#include "net/messages.h"
#include "net/net.h"
#include "net/sender_budget.h"

void dispatch_client_message(Net& s, int slot, const uint8_t* data, size_t len) {
  if (slot < 0 || slot >= MAX_PLAYERS || !s.seam.in_use(s.seam.game, slot)) return;
  const uint8_t type = message_type(data, len);
  const size_t most = s.seam.rules->by_type[type].max_length;
  if (len > most) return;
  count_message(s.counters, type);
  if (!budget_take(s.slots[slot].budget, *s.seam.rules, type)) {
    s.seam.left(s.seam.game, slot, REMOVE_KICK);
    return;
  }
  if (most != 0) s.seam.message(s.seam.game, slot, data, len);
}
