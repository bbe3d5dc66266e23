#include "net/peer_queue.h"

#include <deque>

#include "net/messages.h"

namespace {

constexpr unsigned FLUSH_EVERY_CHUNKS = 32;

struct QueueItem {
  MapSnapshot map;              // a transfer, or
  std::vector<uint8_t> bytes;   // one message
  uint32_t flags = 0;
  size_t offset = 0;            // next map byte to send
  unsigned chunks = 0;          // chunks of this transfer handed over
};

struct PeerQueue {
  std::deque<QueueItem> items;
};

size_t index_of(const ENetHost* host, const ENetPeer* peer) {
  return static_cast<size_t>(peer - host->peers);
}

size_t list_size(ENetList* list) {
  size_t n = 0;
  for (ENetListIterator i = enet_list_begin(list); i != enet_list_end(list); i = enet_list_next(i))
    n++;
  return n;
}

// Bounded by the pump itself, so counting the lists stays cheap.
size_t in_flight(ENetPeer* peer) {
  return list_size(&peer->outgoingCommands) + list_size(&peer->sentReliableCommands);
}

bool send_bytes(ENetPeer* peer, const uint8_t* data, size_t len, uint32_t flags) {
  ENetPacket* packet = enet_packet_create(data, len, flags);
  if (packet == nullptr) return false;
  if (enet_peer_send(peer, 0, packet) < 0) {
    enet_packet_destroy(packet);
    return false;
  }
  return true;
}

}  // namespace

struct PeerQueues {
  std::vector<PeerQueue> peers;
  size_t next_first = 0;  // the peer served first by the next pump, in rotation
};

PeerQueues* peer_queues_create(size_t peer_count) {
  PeerQueues* q = new PeerQueues;
  q->peers.resize(peer_count);
  return q;
}

void peer_queues_destroy(PeerQueues* q) { delete q; }

bool peer_queue_busy(const PeerQueues* q, const ENetHost* host, const ENetPeer* peer) {
  if (q == nullptr) return false;
  const size_t i = index_of(host, peer);
  return i < q->peers.size() && !q->peers[i].items.empty();
}

void peer_queue_push_message(PeerQueues* q, const ENetHost* host, const ENetPeer* peer,
                             const uint8_t* data, size_t len, uint32_t flags) {
  const size_t i = index_of(host, peer);
  if (q == nullptr || i >= q->peers.size()) return;
  QueueItem item;
  item.bytes.assign(data, data + len);
  item.flags = flags;
  q->peers[i].items.push_back(std::move(item));
}

void peer_queue_push_map(PeerQueues* q, const ENetHost* host, const ENetPeer* peer,
                         MapSnapshot map) {
  const size_t i = index_of(host, peer);
  if (q == nullptr || i >= q->peers.size() || !map) return;
  QueueItem item;
  item.map = std::move(map);
  q->peers[i].items.push_back(std::move(item));
}

void peer_queue_clear(PeerQueues* q, const ENetHost* host, const ENetPeer* peer) {
  const size_t i = index_of(host, peer);
  if (q != nullptr && i < q->peers.size()) q->peers[i].items.clear();
}

void peer_queues_pump(PeerQueues* q, ENetHost* host) {
  if (q == nullptr || host == nullptr) return;
  const size_t count = q->peers.size() < host->peerCount ? q->peers.size() : host->peerCount;
  if (count == 0) return;
  size_t chunks_left = PUMP_CHUNKS_PER_TICK;
  const size_t first = q->next_first++ % count;
  for (size_t k = 0; k < count; k++) {
    const size_t i = (first + k) % count;
    PeerQueue& pq = q->peers[i];
    if (pq.items.empty()) continue;
    ENetPeer* peer = &host->peers[i];
    if (peer->state != ENET_PEER_STATE_CONNECTED) {
      pq.items.clear();  // nothing waiting can reach a peer that is not connected
      continue;
    }
    size_t budget = PEER_IN_FLIGHT;
    const size_t used = in_flight(peer);
    budget = used >= budget ? 0 : budget - used;
    while (budget > 0 && !pq.items.empty()) {
      QueueItem& item = pq.items.front();
      if (!item.map) {
        send_bytes(peer, item.bytes.data(), item.bytes.size(), item.flags);
        pq.items.pop_front();
        budget--;
        continue;
      }
      const std::vector<uint8_t>& map = *item.map;
      uint8_t chunk[1 + MAP_CHUNK_BYTES];
      while (budget > 0 && chunks_left > 0 && item.offset < map.size()) {
        const size_t n = build_map_chunk(chunk, map.data() + item.offset, map.size() - item.offset);
        send_bytes(peer, chunk, n, SEND_RELIABLE);
        item.offset += MAP_CHUNK_BYTES;
        item.chunks++;
        budget--;
        chunks_left--;
        if (item.chunks % FLUSH_EVERY_CHUNKS == 0) enet_host_flush(host);
      }
      if (item.offset < map.size()) break;  // this tick's share is used up
      pq.items.pop_front();
    }
  }
}
