#include "net/send.h"

#include <enet/enet.h>

#include "net/enet_fields.h"
#include "net/messages.h"
#include "net/peer_queue.h"
#include "shell/server.h"

namespace {

void record(Server& s, int to, const uint8_t* data, size_t len, uint32_t flags) {
  if (s.send_log == nullptr) return;
  s.send_log->push_back(SentMessage{to, flags, std::vector<uint8_t>(data, data + len)});
}

// Reliable messages for a peer whose map is still being handed to ENet wait
// behind it; unsequenced ones (world updates, corrections) go at once, as
// ENet would send them past a queued map anyway.
bool waits_behind_map(const Server& s, const ENetHost* host, const ENetPeer* peer, uint32_t flags) {
  return (flags & SEND_RELIABLE) != 0 && peer_queue_busy(s.peer_queues, host, peer);
}

}  // namespace

void send_to_slot(Server& s, int slot, const uint8_t* data, size_t len, uint32_t flags) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  record(s, slot, data, len, flags);
  ENetPeer* peer = reinterpret_cast<ENetPeer*>(s.match.players[slot].peer);
  if (peer == nullptr) return;
  ENetHost* host = reinterpret_cast<ENetHost*>(s.game_host);
  if (host != nullptr && waits_behind_map(s, host, peer, flags)) {
    peer_queue_push_message(s.peer_queues, host, peer, data, len, flags);
    return;
  }
  ENetPacket* packet = enet_packet_create(data, len, flags);
  if (packet == nullptr) return;
  if (enet_peer_send(peer, 0, packet) < 0) enet_packet_destroy(packet);
}

void send_to_all(Server& s, const uint8_t* data, size_t len, uint32_t flags) {
  record(s, -1, data, len, flags);
  ENetHost* host = reinterpret_cast<ENetHost*>(s.game_host);
  if (host == nullptr) return;
  ENetPacket* packet = enet_packet_create(data, len, flags);
  if (packet == nullptr) return;
  // What enet_host_broadcast does, except that a peer still receiving its map
  // gets a reliable message queued behind the map.
  for (size_t i = 0; i < host_peer_count(host); i++) {
    ENetPeer* peer = host_peer_at(host, i);
    if (!peer_is_connected(peer)) continue;
    if (waits_behind_map(s, host, peer, flags))
      peer_queue_push_message(s.peer_queues, host, peer, data, len, flags);
    else
      enet_peer_send(peer, 0, packet);
  }
  if (packet->referenceCount == 0) enet_packet_destroy(packet);
}

uint32_t net_round_trip_time(const Server& s, int slot) {
  if (slot < 0 || slot >= MAX_PLAYERS) return 0;
  const ENetPeer* peer = reinterpret_cast<const ENetPeer*>(s.match.players[slot].peer);
  return peer != nullptr ? peer->roundTripTime : 0;
}

void net_reset_peer(Server& s, int slot) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  ENetPeer* peer = reinterpret_cast<ENetPeer*>(s.match.players[slot].peer);
  if (peer == nullptr) return;
  // A reset peer gets no disconnect event, so forget the slot link first.
  peer->data = nullptr;
  if (s.game_host != nullptr)
    peer_queue_clear(s.peer_queues, reinterpret_cast<ENetHost*>(s.game_host), peer);
  enet_peer_reset(peer);
  s.match.players[slot].peer = nullptr;
}

void net_disconnect_peer(Server& s, int slot) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  ENetPeer* peer = reinterpret_cast<ENetPeer*>(s.match.players[slot].peer);
  if (peer == nullptr) return;
  peer->data = nullptr;  // its disconnect event then leads nowhere
  enet_peer_disconnect(peer, 0);
  s.match.players[slot].peer = nullptr;
}

void net_clear_peer_slot(Server& s, int slot) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  ENetPeer* peer = reinterpret_cast<ENetPeer*>(s.match.players[slot].peer);
  if (peer != nullptr) peer->data = nullptr;
}
