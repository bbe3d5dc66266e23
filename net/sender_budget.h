// Per-sender message budgets. The flood rule covers only chat and building
// by hand; every other message a client sends is relayed, broadcast or makes
// work, so each type has a budget too: a sustained rate per second and an
// allowance for bursts. The bounds lie far above what a real client sends
// (see the table in sender_budget.cpp); a sender beyond them is a flooder and
// is kicked like one. Fixed counters per slot, no allocation.
#pragma once
#include <cstddef>
#include <cstdint>

// The client message types, one counter each.
constexpr int BUDGET_TYPES = 14;

struct SenderBudget {
  uint16_t used[BUDGET_TYPES];  // messages counted and not yet paid off
};

struct MessageAllowance {
  uint8_t type;
  uint16_t per_second;  // paid off once a second
  uint16_t burst;       // counted messages a sender may have outstanding
};
const MessageAllowance* message_allowances();
size_t message_allowance_count();

// Counts one message of a type; false when the sender was already beyond the
// type's allowance before it (the sender is to be kicked). Types without a
// budget (no client sends them) always pass.
bool budget_take(SenderBudget& b, uint8_t type);
