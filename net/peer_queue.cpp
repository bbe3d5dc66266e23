#include "net/peer_queue.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "net/enet_fields.h"
#include "net/map_chunks.h"
#include "net/messages.h"

namespace {

constexpr unsigned FLUSH_EVERY_CHUNKS = 32;
// A message in the ring: its length (two bytes), its ENet flags, its bytes.
constexpr size_t RECORD_HEADER = 3;
constexpr size_t RECORD_MAX = 0xFFFF;
// The ring never needs to be larger than this, whatever the waiting bound.
constexpr size_t RING_MAX = 1u << 20;
// Cost of a chunk before any was measured, and the fewest chunks a pump may
// hand over, so that transfers always move.
constexpr double FIRST_SECONDS_PER_CHUNK = 12e-6;
constexpr size_t MIN_CHUNKS_PER_PUMP = 16;
// Ticks with fewer chunks say little about the cost of one.
constexpr size_t MIN_CHUNKS_MEASURED = 8;

struct MapTransfer {
  MapTicket map;
  bool started = false;           // MapStart handed over
  size_t next_chunk = 0;          // next chunk to hand over
  unsigned chunks = 0;            // chunks of this transfer handed over
  uint64_t messages_before = 0;   // messages queued before the transfer began
};

struct PeerQueue {
  std::deque<MapTransfer> maps;   // transfers in order; the front one is being handed over
  std::unique_ptr<uint8_t[]> ring;  // waiting messages, allocated once when first needed
  size_t ring_size = 0;
  size_t head = 0;                // ring offset of the oldest record
  size_t used = 0;                // ring bytes in use
  uint64_t pushed = 0;            // messages queued so far
  uint64_t sent = 0;              // of them handed to ENet
  bool over = false;              // a message did not fit: over the waiting bound

  void reset() {
    maps.clear();
    head = used = 0;
    sent = pushed;
    over = false;
  }
};

bool send_bytes(ENetPeer* peer, const uint8_t* data, size_t len, uint32_t flags) {
  ENetPacket* packet = enet_packet_create(data, len, flags);
  if (packet == nullptr) return false;
  if (enet_peer_send(peer, 0, packet) < 0) {
    enet_packet_destroy(packet);
    return false;
  }
  return true;
}

void ring_write(PeerQueue& pq, const uint8_t* data, size_t len) {
  const size_t cap = pq.ring_size;
  size_t at = (pq.head + pq.used) % cap;
  const size_t first = len < cap - at ? len : cap - at;
  std::memcpy(pq.ring.get() + at, data, first);
  std::memcpy(pq.ring.get(), data + first, len - first);
  pq.used += len;
}

void ring_read(PeerQueue& pq, uint8_t* out, size_t len) {
  const size_t cap = pq.ring_size;
  const size_t first = len < cap - pq.head ? len : cap - pq.head;
  std::memcpy(out, pq.ring.get() + pq.head, first);
  std::memcpy(out + first, pq.ring.get(), len - first);
  pq.head = (pq.head + len) % cap;
  pq.used -= len;
}

}  // namespace

struct PeerQueues {
  DeliveryLimits limits;
  std::vector<PeerQueue> peers;
  std::vector<uint8_t> scratch = std::vector<uint8_t>(RECORD_MAX);  // one message taken from a ring
  size_t next_first = 0;  // the peer served first by the next pump, in rotation
  size_t ring_capacity = 0;
  double seconds_per_chunk = FIRST_SECONDS_PER_CHUNK;
  double tick_seconds = 0;  // sending time since the last pump
  double service_seconds = 0;  // of it, in this tick's service of the host
  size_t chunks_last = 0;   // handed over by the last pump
  size_t chunk_budget = 0;
  size_t slow_dropped = 0;
};

namespace {

// Hands the peer's waiting messages to ENet up to message number `until`.
void send_messages_until(PeerQueues* q, PeerQueue& pq, ENetPeer* peer, uint64_t until) {
  uint8_t* m = q->scratch.data();
  while (pq.sent < until && pq.used >= RECORD_HEADER) {
    uint8_t header[RECORD_HEADER];
    ring_read(pq, header, RECORD_HEADER);
    const size_t len = header[0] | static_cast<size_t>(header[1]) << 8;
    ring_read(pq, m, len);
    send_bytes(peer, m, len, header[2]);
    pq.sent++;
  }
}

size_t packet_length_of(const MapChunks& chunks, size_t i) {
  size_t len = 0;
  map_chunks_chunk(chunks, i, len);
  return len;
}

size_t saturating_multiply(size_t a, size_t b) {
  if (a != 0 && b > SIZE_MAX / a) return SIZE_MAX;
  return a * b;
}

// Tops up the peer's transfers; held = what ENet holds for it now.
void advance_transfers(PeerQueues* q, PeerQueue& pq, ENetHost* host, ENetPeer* peer, size_t held,
                       size_t& chunks_left) {
  const size_t target = saturating_multiply(q->limits.map_windows, peer_window_bytes(peer));
  while (!pq.maps.empty()) {
    MapTransfer& t = pq.maps.front();
    send_messages_until(q, pq, peer, t.messages_before);
    // A map whose changed bands are still being compressed holds back
    // everything sent after it.
    if (!t.map->ready()) return;
    MapChunks& chunks = *t.map->chunks;
    if (!t.started) {
      size_t len = 0;
      const uint8_t* start = map_chunks_start(chunks, len);
      send_bytes(peer, start, len, SEND_RELIABLE);
      t.started = true;
    }
    const size_t count = map_chunks_count(chunks);
    while (t.next_chunk < count && held < target && chunks_left > 0) {
      // The packet points into the stream's own chunk layout: no copy, and
      // the layout lives until ENet has freed the last such packet.
      ENetPacket* packet = map_chunks_packet(chunks, t.next_chunk);
      if (packet == nullptr) return;
      if (enet_peer_send(peer, 0, packet) < 0) enet_packet_destroy(packet);
      held += packet_length_of(chunks, t.next_chunk) + ENET_COMMAND_COST;
      t.next_chunk++;
      t.chunks++;
      chunks_left--;
      q->chunks_last++;
      if (t.chunks % FLUSH_EVERY_CHUNKS == 0) enet_host_flush(host);
    }
    if (t.next_chunk < count) return;  // ENet has enough of it for now
    pq.maps.pop_front();
  }
  send_messages_until(q, pq, peer, pq.pushed);  // the map is with ENet: the rest follows
}

// The chunk count this pump may hand over, from the measured cost.
void size_budget(PeerQueues* q, double tick_elapsed) {
  if (q->chunks_last >= MIN_CHUNKS_MEASURED && q->tick_seconds > 0) {
    // A dearer chunk is believed at once (the tick must not run long), a
    // cheaper one only gradually.
    const double measured = q->tick_seconds / static_cast<double>(q->chunks_last);
    q->seconds_per_chunk = measured > q->seconds_per_chunk
                               ? measured
                               : 0.8 * q->seconds_per_chunk + 0.2 * measured;
  }
  // The cost per chunk includes ENet's sending and acknowledging in this
  // tick's service, so only the rest of the tick's work is taken off.
  const double other_work = tick_elapsed - q->service_seconds;
  q->tick_seconds = 0;
  q->service_seconds = 0;
  q->chunks_last = 0;
  const double chunks = (q->limits.tick_seconds_with_chunks - other_work) / q->seconds_per_chunk;
  if (!(chunks > static_cast<double>(MIN_CHUNKS_PER_PUMP)))
    q->chunk_budget = MIN_CHUNKS_PER_PUMP;
  else
    q->chunk_budget = chunks >= static_cast<double>(SIZE_MAX / 2) ? SIZE_MAX : static_cast<size_t>(chunks);
}

}  // namespace

PeerQueues* peer_queues_create(size_t peer_count, const DeliveryLimits& limits) {
  PeerQueues* q = new PeerQueues;
  q->limits = limits;
  q->peers.resize(peer_count);
  q->ring_capacity = limits.peer_waiting_bytes < RING_MAX ? limits.peer_waiting_bytes : RING_MAX;
  size_budget(q, 0);
  return q;
}

void peer_queues_destroy(PeerQueues* q) { delete q; }

bool peer_queue_busy(const PeerQueues* q, const ENetHost* host, const ENetPeer* peer) {
  if (q == nullptr) return false;
  const size_t i = host_peer_index(host, peer);
  return i < q->peers.size() && !q->peers[i].maps.empty();
}

void peer_queue_push_message(PeerQueues* q, const ENetHost* host, const ENetPeer* peer,
                             const uint8_t* data, size_t len, uint32_t flags) {
  const size_t i = host_peer_index(host, peer);
  if (q == nullptr || i >= q->peers.size()) return;
  PeerQueue& pq = q->peers[i];
  if (pq.over) return;
  if (!pq.ring) {
    // Not zeroed: its pages are only touched as messages come.
    pq.ring.reset(new uint8_t[q->ring_capacity]);
    pq.ring_size = q->ring_capacity;
  }
  if (len > RECORD_MAX || pq.used + RECORD_HEADER + len > pq.ring_size) {
    pq.over = true;  // the next pump disconnects the peer
    return;
  }
  const uint8_t header[RECORD_HEADER] = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
                                         static_cast<uint8_t>(flags)};
  ring_write(pq, header, RECORD_HEADER);
  ring_write(pq, data, len);
  pq.pushed++;
}

void peer_queue_push_map(PeerQueues* q, const ENetHost* host, const ENetPeer* peer,
                         MapTicket map) {
  const size_t i = host_peer_index(host, peer);
  if (q == nullptr || i >= q->peers.size() || !map) return;
  PeerQueue& pq = q->peers[i];
  MapTransfer t;
  t.map = std::move(map);
  t.messages_before = pq.pushed;
  pq.maps.push_back(std::move(t));
}

void peer_queue_clear(PeerQueues* q, const ENetHost* host, const ENetPeer* peer) {
  const size_t i = host_peer_index(host, peer);
  if (q != nullptr && i < q->peers.size()) q->peers[i].reset();
}

void peer_queues_pump(PeerQueues* q, ENetHost* host, double tick_elapsed, SlowPeerHandler slow,
                      void* context) {
  if (q == nullptr || host == nullptr) return;
  size_budget(q, tick_elapsed);
  const size_t peers = host_peer_count(host);
  const size_t count = q->peers.size() < peers ? q->peers.size() : peers;
  if (count == 0) return;
  const size_t bound = q->limits.peer_waiting_bytes;
  size_t chunks_left = q->chunk_budget;
  const size_t first = q->next_first++ % count;
  for (size_t k = 0; k < count; k++) {
    const size_t i = first + k < count ? first + k : first + k - count;
    PeerQueue& pq = q->peers[i];
    ENetPeer* peer = host_peer_at(host, i);
    if (!peer_is_connected(peer)) {
      if (!pq.maps.empty() || pq.used != 0) pq.reset();  // nothing waiting can reach it
      continue;
    }
    // Without a bound or a transfer to pace, ENet's lists need no walk.
    const bool paced = !pq.maps.empty() && q->limits.map_windows != SIZE_MAX;
    const size_t held = bound != SIZE_MAX || paced ? peer_held_bytes(peer, bound) : 0;
    if (pq.over || held > bound || pq.used > bound - held) {
      pq.reset();
      q->slow_dropped++;
      if (slow != nullptr) slow(context, peer);
      continue;
    }
    if (!pq.maps.empty()) advance_transfers(q, pq, host, peer, held, chunks_left);
  }
}

void peer_queues_account(PeerQueues* q, double seconds, bool in_service) {
  if (q == nullptr) return;
  q->tick_seconds += seconds;
  if (in_service) q->service_seconds += seconds;
}

PeerQueueFigures peer_queues_figures(const PeerQueues* q) {
  PeerQueueFigures f{};
  if (q == nullptr) return f;
  f.chunks_last_pump = q->chunks_last;
  f.chunk_budget = q->chunk_budget;
  f.seconds_per_chunk = q->seconds_per_chunk;
  f.slow_peers_dropped = q->slow_dropped;
  return f;
}

size_t peer_queue_waiting_bytes(const PeerQueues* q, const ENetHost* host, const ENetPeer* peer) {
  const size_t i = host_peer_index(host, peer);
  if (q == nullptr || i >= q->peers.size()) return 0;
  return q->peers[i].used;
}
