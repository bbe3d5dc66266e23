// Per-sender message budgets. The flood rule covers only chat and building
// by hand; every other message a client sends is relayed, broadcast or makes
// work, so each type has a budget too: a sustained rate per second and an
// allowance for bursts. The bounds come from the one table of client
// messages (game/client_messages.cpp), handed to the network side as rules;
// a sender beyond them is a flooder and is kicked like one. Fixed counters
// per slot, no allocation.
#pragma once
#include <cstddef>
#include <cstdint>

// The client message types, one counter each.
constexpr int BUDGET_TYPES = 14;

struct SenderBudget {
  uint16_t used[BUDGET_TYPES];  // messages counted and not yet paid off
};

// How the game passes a client message on, as its table row says.
enum ClientRelay : uint8_t {
  RELAY_NONE = 0,      // nothing is relayed: it changes the sender's own record or asks for an answer
  RELAY_RELIABLE = 1,  // relayed or broadcast reliably to other players
};

// What the network side checks of one client message type.
struct ClientRule {
  uint8_t max_length;   // the longest message of the type; 0: clients may not send it
  uint8_t relay;        // ClientRelay
  int8_t budget;        // the sender's counter for it, -1: none
  uint16_t per_second;  // paid off once a second
  uint16_t burst;       // counted messages a sender may have outstanding
};

// Every type's rule (indexed by type) and each counter's rate.
struct ClientRules {
  ClientRule by_type[256];
  uint16_t per_second[BUDGET_TYPES];
};

// Counts one message of a type; false when the sender was already beyond the
// type's allowance before it (the sender is to be kicked). Types without a
// budget (no client sends them) always pass.
bool budget_take(SenderBudget& b, const ClientRules& rules, uint8_t type);
