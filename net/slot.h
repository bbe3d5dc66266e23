// Lifetime: one connection, from its connect event to its disconnect. The
// network side owns the slots and fills one when it admits a connection; the
// game reads and writes the occupant's name, admin right and flood counter
// through its view. A new connection always starts from a fresh slot.
#pragma once
#include <cstdint>

#include "net/sender_budget.h"

struct _ENetPeer;

constexpr int MAX_PLAYERS = 32;

struct Slot {
  int32_t id;  // the slot's own number; the peer's user data points here
  _ENetPeer* peer;
  // The peer's IPv4 address in network byte order (as ENet stores it), kept
  // with the slot so game code never needs the peer for it.
  uint32_t address;
  SenderBudget budget;  // messages per type against their bounds
  int32_t admin;
  int32_t flood_count;
  char name[16];
  // Wall-clock second by which a connected, not joined client must have sent
  // its Join (0: no limit running); set when its first state data is sent.
  int64_t join_deadline;
  uint8_t join_clock;  // JoinClock
};

// The time limit for joining applies to a connection's first join only: it
// starts with the connection's first map and state data and ends for good
// once the occupant has joined, whatever map changes follow.
enum JoinClock : uint8_t {
  JOIN_CLOCK_IDLE = 0,     // no state data sent yet
  JOIN_CLOCK_FIRST_SENT,   // counts from when the first map and state data have gone out
  JOIN_CLOCK_RUNNING,      // they have: join_deadline holds
  JOIN_CLOCK_OVER,         // joined once, or no limit: never dropped for it
};

// The slot as a new connection takes it: nothing of any previous occupant
// left (rights, flood and message counters, name, time limit).
void take_slot(Slot& slot, int id, _ENetPeer* peer, uint32_t address);
// Pays off one second of every type's budget, for every slot.
void decay_sender_budgets(Slot* slots, const ClientRules& rules);
