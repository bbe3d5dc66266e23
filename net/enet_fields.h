// Everything the server reads of ENet's own bookkeeping, in one place.
//
// ENet 1.3 has no functions for what is queued for a peer, what is in
// flight or how large its reliable window is; the answers are fields and
// lists inside ENetHost and ENetPeer whose meaning has changed between
// releases (1.3.18 split the outgoing list in two, for one). The code below
// was written against 1.3.17, and the build refuses any other version, so a
// distribution upgrade stops the build here instead of quietly pacing by a
// list that no longer holds what it did.
#pragma once
#include <cstddef>
#include <cstdint>

#include <enet/enet.h>

static_assert(ENET_VERSION == ENET_VERSION_CREATE(1, 3, 17),
              "net/enet_fields.cpp reads ENet 1.3.17's peer lists and window fields; "
              "check them against this ENet version and update the version here");

// What one queued or unacknowledged command costs besides its data: ENet's
// record of it. Counted in what waits for a peer, so that a flood of tiny
// messages is bounded by the memory it really takes.
constexpr size_t ENET_COMMAND_COST = sizeof(ENetOutgoingCommand);

// enet_host_service reads at most this many datagrams from the socket in
// one call (enet_protocol_receive_incoming_commands); a call that read
// fewer found the socket empty.
constexpr uint32_t ENET_DATAGRAMS_PER_SERVICE = 256;
// Datagrams the host has read from its socket (every one, whoever it was
// for); wraps around.
uint32_t host_datagrams_read(const ENetHost* host);

size_t host_peer_count(const ENetHost* host);
ENetPeer* host_peer_at(ENetHost* host, size_t index);
size_t host_peer_index(const ENetHost* host, const ENetPeer* peer);
bool peer_is_connected(const ENetPeer* peer);

// Bytes ENet holds for the peer: commands queued and not yet sent, and
// reliable commands sent and not yet acknowledged, each with its data and
// ENET_COMMAND_COST. Counting stops once it passes stop_at (the lists of a
// peer that does not acknowledge grow, and only "over the bound" matters).
size_t peer_held_bytes(const ENetPeer* peer, size_t stop_at);
// The reliable data ENet lets be in flight to the peer right now: its window
// as the packet throttle scales it, never less than one datagram.
size_t peer_window_bytes(const ENetPeer* peer);

// The limits ENet applies to what peers send us: the longest packet it
// reassembles and accepts, and the received data a peer may have waiting
// for the application before ENet drops more.
void host_set_receive_limits(ENetHost* host, size_t max_packet, size_t max_waiting);
