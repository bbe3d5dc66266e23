// Messages for a peer that wait behind its map transfer, and the pacing of
// the transfer itself.
//
// Handing a whole map (a thousand chunks) to ENet at once makes every later
// service of the host walk that peer's long queue, and with many joins at
// once the tick stalls. So a transfer keeps only as much of the map with
// ENet as fills the peer's reliable window twice over (ENet's window and
// throttle then set the rate, however fast or far the client is), and tops
// it up every tick, within a per-tick amount of work sized by the measured
// cost of a chunk. Reliable messages sent to that peer meanwhile wait in its
// queue; the moment the last chunk is with ENet they follow in order, in
// the same tick, and later ones go to ENet directly. So each peer receives
// exactly the reliable messages, in exactly the order, that handing
// everything over at once would have given it, and only its own map ever
// holds a message back. Unsequenced messages (world updates, position
// corrections) never wait: ENet sends them ahead of queued reliable data
// anyway, and a late one is worse than none.
//
// Waiting messages live in one byte ring per peer, allocated once for the
// peer record and never per message.
#pragma once
#include <cstddef>
#include <cstdint>

#include <enet/enet.h>

#include "net/delivery.h"
#include "net/map_stream.h"

struct PeerQueues;

PeerQueues* peer_queues_create(size_t peer_count, const DeliveryLimits& limits);
void peer_queues_destroy(PeerQueues* q);

// True while this peer's map is still being handed to ENet, so that reliable
// messages for it must wait.
bool peer_queue_busy(const PeerQueues* q, const ENetHost* host, const ENetPeer* peer);
// Queues a message behind the peer's map. A peer whose queue cannot take it
// is over its waiting bound and is dropped by the next pump.
void peer_queue_push_message(PeerQueues* q, const ENetHost* host, const ENetPeer* peer,
                             const uint8_t* data, size_t len, uint32_t flags);
// Queues a map transfer: MapStart and the chunks of the ticket's stream,
// handed over once the ticket is ready.
void peer_queue_push_map(PeerQueues* q, const ENetHost* host, const ENetPeer* peer,
                         MapTicket map);
// Forgets what waits for a peer that is gone.
void peer_queue_clear(PeerQueues* q, const ENetHost* host, const ENetPeer* peer);

// Called for a connected peer over its waiting bound; it must end the
// connection (the pump has already forgotten the peer's queue).
using SlowPeerHandler = void (*)(void* context, ENetPeer* peer);

// Once per tick, after the host was serviced: drops peers over their bound,
// tops up map transfers (flushing the host after every 32nd chunk of a
// transfer) and hands on the messages of transfers that completed. The
// chunks handed over fill the rest of the tick's time for chunks;
// tick_elapsed is the work time the tick has used so far.
void peer_queues_pump(PeerQueues* q, ENetHost* host, double tick_elapsed, SlowPeerHandler slow,
                      void* context);
// Time spent in ENet's sending and receiving (in_service: while servicing
// the host) and in the pump, so that later pumps know what a chunk costs.
void peer_queues_account(PeerQueues* q, double seconds, bool in_service);

// Figures for benchmarks and tests.
struct PeerQueueFigures {
  size_t chunks_last_pump;    // map chunks handed to ENet by the last pump
  size_t chunk_budget;        // chunks the next pump may hand over
  double seconds_per_chunk;   // the measured cost behind that budget
  size_t slow_peers_dropped;  // since creation
};
PeerQueueFigures peer_queues_figures(const PeerQueues* q);
size_t peer_queue_waiting_bytes(const PeerQueues* q, const ENetHost* host, const ENetPeer* peer);
