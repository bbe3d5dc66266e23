// Per-sender message budgets. The flood rule covers only chat and building
// by hand; every other message a client sends is relayed, broadcast or makes
// work, so each type has a budget too: a sustained rate per second and an
// allowance for bursts. The bounds come from the one table of client
// messages (game/client_messages.cpp), handed to the network side as rules;
// a sender beyond them is a flooder and is kicked like one.
//
// Types whose message only overwrites the sender's own state (position,
// view) have no budget: however many come, the newest is all that counts.
// A few a tick are handled as they come; beyond that the newest one is held
// and handled once the tick's events are through, the others are dropped.
// Fixed counters and records per slot, no allocation.
#pragma once
#include <cstddef>
#include <cstdint>

// The client message types, one counter each.
constexpr int BUDGET_TYPES = 14;
// Types where only the newest message counts, and their longest message.
constexpr int NEWEST_TYPES = 2;
constexpr size_t NEWEST_MAX_LENGTH = 16;

// The newest message of a type beyond the tick's bound (length 0: none).
struct HeldMessage {
  uint8_t length;
  uint8_t data[NEWEST_MAX_LENGTH];
};

struct SenderBudget {
  uint16_t used[BUDGET_TYPES];  // messages counted and not yet paid off
  uint16_t this_tick[NEWEST_TYPES];  // newest-wins messages handled as they came this tick
  HeldMessage held[NEWEST_TYPES];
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
  int8_t newest;        // the sender's held record for it (only the newest counts), -1: none
  uint16_t per_tick;    // newest-wins: handled as they come up to this many a tick
};

// Every type's rule (indexed by type) and each counter's rate.
struct ClientRules {
  ClientRule by_type[256];
  uint16_t per_second[BUDGET_TYPES];
};

// Counts one message of a type; false when the sender was already beyond the
// type's allowance before it (the sender is to be kicked). Types without a
// budget (newest-wins types, and those no client sends) always pass.
bool budget_take(SenderBudget& b, const ClientRules& rules, uint8_t type);
// For a newest-wins type: true when the message is to be handled now (within
// the tick's bound); otherwise it is kept as the sender's newest of its type
// (replacing an older one) and false is returned.
bool newest_take(SenderBudget& b, const ClientRule& rule, const uint8_t* data, size_t len);
// Takes out the held newest message of a record (false: none held) and
// starts the sender's next tick.
bool newest_release(SenderBudget& b, int record, HeldMessage& out);
