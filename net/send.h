// The only way game code reaches the network: one peer by slot, or every
// connected peer. With Server::send_log set, each message is also recorded.
#pragma once
#include <cstddef>
#include <cstdint>

struct Server;

void send_to_slot(Server& s, int slot, const uint8_t* data, size_t len, uint32_t flags);
void send_to_all(Server& s, const uint8_t* data, size_t len, uint32_t flags);

// Peer services game code needs without touching ENet itself.
uint32_t net_round_trip_time(const Server& s, int slot);  // milliseconds, 0 without a peer
void net_reset_peer(Server& s, int slot);        // drops the connection at once
void net_clear_peer_slot(Server& s, int slot);   // the peer no longer leads to the slot
// Asks the client to disconnect (it is told, reason 0), after what was sent to it.
void net_disconnect_peer(Server& s, int slot);
