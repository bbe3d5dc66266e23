// Messages for a peer that wait behind its map transfer.
//
// Handing a whole map (a thousand chunks) to ENet at once makes every later
// service of the host walk that peer's long queue, and with several joins at
// once the tick stalls for seconds. So a transfer hands ENet only as many
// chunks as keep the connection busy, and tops them up every tick. Whatever
// else is sent to that peer meanwhile waits in this queue behind the rest of
// the map, so each peer still receives exactly the messages, in exactly the
// order, that handing everything over at once would have given it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <enet/enet.h>

#include "net/map_stream.h"

struct PeerQueues;

PeerQueues* peer_queues_create(size_t peer_count);
void peer_queues_destroy(PeerQueues* q);

// True when messages for this peer must wait behind a transfer.
bool peer_queue_busy(const PeerQueues* q, const ENetHost* host, const ENetPeer* peer);
void peer_queue_push_message(PeerQueues* q, const ENetHost* host, const ENetPeer* peer,
                             const uint8_t* data, size_t len, uint32_t flags);
void peer_queue_push_map(PeerQueues* q, const ENetHost* host, const ENetPeer* peer,
                         MapSnapshot map);
// Forgets what waits for a peer that is gone.
void peer_queue_clear(PeerQueues* q, const ENetHost* host, const ENetPeer* peer);
// Hands waiting chunks and messages to ENet while each peer has fewer than
// the in-flight bound outstanding; flushes the host after every 32nd chunk
// of a transfer.
void peer_queues_pump(PeerQueues* q, ENetHost* host);

// Chunks or messages a peer may have handed to ENet and not yet acknowledged.
constexpr size_t PEER_IN_FLIGHT = 32;
// Map chunks handed to ENet per pump (one pump per tick) over all peers, so
// that many joins at once spread their sending over ticks instead of
// stalling one; about 2.8 MiB a second at 60 ticks, a map in about a third
// of a second.
constexpr size_t PUMP_CHUNKS_PER_TICK = 48;
