/*
 * Counts client messages against per-type allowances that decay_sender_budgets pays down, and
 * holds back the newest message of types where only the latest matters. A record filled by
 * newest_take is emptied by newest_release, which also reopens that record's bound for the next
 * tick.
 */
#include "net/sender_budget.h"

#include <cstring>

#include "net/slot.h"

bool budget_take(SenderBudget& b, const ClientRules& rules, uint8_t type) {
  const ClientRule& r = rules.by_type[type];
  if (r.budget < 0) return true;
  // The test comes before the count: with a burst of 5 and nothing paid off, six messages pass and
  // the seventh is refused uncounted.
  if (b.used[r.budget] > r.burst) return false;
  b.used[r.budget]++;
  return true;
}

bool newest_take(SenderBudget& b, const ClientRule& rule, const uint8_t* data, size_t len) {
  uint16_t& handled = b.this_tick[rule.newest];
  if (handled < rule.per_tick) {
    handled++;
    return true;
  }
  HeldMessage& h = b.held[rule.newest];
  h.length = static_cast<uint8_t>(len < NEWEST_MAX_LENGTH ? len : NEWEST_MAX_LENGTH);
  std::memcpy(h.data, data, h.length);
  return false;
}

bool newest_release(SenderBudget& b, int record, HeldMessage& out) {
  b.this_tick[record] = 0;
  HeldMessage& h = b.held[record];
  if (h.length == 0) return false;
  out = h;
  h.length = 0;
  return true;
}

void decay_sender_budgets(Slot* slots, const ClientRules& rules) {
  for (int s = 0; s < MAX_PLAYERS; s++) {
    SenderBudget& b = slots[s].budget;
    for (int i = 0; i < BUDGET_TYPES; i++)
      b.used[i] = b.used[i] > rules.per_second[i] ? static_cast<uint16_t>(b.used[i] - rules.per_second[i]) : 0;
  }
}

void take_slot(Slot& slot, int id, _ENetPeer* peer, uint32_t address) {
  slot = Slot{};
  slot.id = id;
  slot.peer = peer;
  slot.address = address;
}
