// ENet walks its whole peer array (host->peerCount records) in every
// service, flush and broadcast, and its send loop walks it again for every
// round of datagrams; the game host has 1024 peers for a few dozen in use.
// So the host's peer count is kept just past the highest peer in use, and
// grown the moment a connect request arrives that would find no free peer
// within it: ENet then takes exactly the peer it would have taken from the
// whole array (the lowest free one), every peer in use is inside, and every
// walk skips the free tail.
//
// Depends on ENet 1.3.17's handling of peerCount (net/enet_fields.h pins the
// version): walks stop at it, a datagram naming a peer at or past it is
// dropped (never a peer in use), and a connect request takes the first free
// peer below it.
#pragma once
#include <cstddef>

struct _ENetHost;

// Takes over the host's intercept (calling the one installed before it for
// every datagram) and remembers the host's full peer count.
void peer_walk_install(_ENetHost* host);
// Gives the host its whole peer array back (before it is destroyed) and the
// intercept it had.
void peer_walk_uninstall(_ENetHost* host);
// Lowers the peer count to just past the highest peer in use; returns the
// count before, so that the caller can forget state of the peers cut off
// (all of them free).
size_t peer_walk_shrink(_ENetHost* host);
