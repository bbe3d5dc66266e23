// The outbox's operations: what game code may do to the network. One peer
// by slot, or every connected peer; the tap, when set, sees each message.
#pragma once
#include <cstddef>
#include <cstdint>

struct Outbox;

void send_to_slot(Outbox& out, int slot, const uint8_t* data, size_t len, uint32_t flags);
void send_to_all(Outbox& out, const uint8_t* data, size_t len, uint32_t flags);
// One message to each slot whose bit is set (bit i: slot i), in slot order,
// as send_to_slot would send it to each; the peers share one ENet packet.
void send_to_slots(Outbox& out, uint32_t slots, const uint8_t* data, size_t len, uint32_t flags);
// Shows the tap a message that went out by another way (map chunks).
void send_tap(const Outbox& out, int to, const uint8_t* data, size_t len, uint32_t flags);

// Peer services game code needs without touching ENet itself.
uint32_t net_round_trip_time(const Outbox& out, int slot);  // milliseconds, 0 without a peer
void net_reset_peer(Outbox& out, int slot);        // drops the connection at once
void net_clear_peer_slot(Outbox& out, int slot);   // the peer no longer leads to the slot
// Asks the client to disconnect (it is told, reason 0), after what was sent to it.
void net_disconnect_peer(Outbox& out, int slot);
// The kicked-address rule: this slot's address may not come back until the
// next kick, nor for ten minutes (net/kick_memory.h).
void net_remember_kick(Outbox& out, int slot);
