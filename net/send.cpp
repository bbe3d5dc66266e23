#include "net/send.h"

#include <enet/enet.h>

#include "net/enet_fields.h"
#include "net/messages.h"
#include "net/peer_queue.h"
#include "net/net.h"
#include "net/outbox.h"
#include "net/slot.h"

namespace {

ENetHost* host_of(const Outbox& out) { return reinterpret_cast<ENetHost*>(out.net->game_host); }
ENetPeer* peer_of(const Outbox& out, int slot) {
  return reinterpret_cast<ENetPeer*>(out.net->slots[slot].peer);
}

// Reliable messages for a peer whose map is still being handed to ENet wait
// behind it; unsequenced ones (world updates, corrections) go at once, as
// ENet would send them past a queued map anyway.
bool waits_behind_map(const Outbox& out, const ENetHost* host, const ENetPeer* peer, uint32_t flags) {
  return (flags & SEND_RELIABLE) != 0 && peer_queue_busy(out.net->peer_queues, host, peer);
}

}  // namespace

void send_tap(const Outbox& out, int to, const uint8_t* data, size_t len, uint32_t flags) {
  if (out.tap.sent != nullptr) out.tap.sent(out.tap.context, to, flags, data, len);
}

void send_to_slot(Outbox& out, int slot, const uint8_t* data, size_t len, uint32_t flags) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  send_tap(out, slot, data, len, flags);
  ENetPeer* peer = peer_of(out, slot);
  if (peer == nullptr) return;
  ENetHost* host = host_of(out);
  if (host != nullptr && waits_behind_map(out, host, peer, flags)) {
    peer_queue_push_message(out.net->peer_queues, host, peer, data, len, flags);
    return;
  }
  ENetPacket* packet = enet_packet_create(data, len, flags);
  if (packet == nullptr) return;
  if (enet_peer_send(peer, 0, packet) < 0) enet_packet_destroy(packet);
}

void send_to_slots(Outbox& out, uint32_t slots, const uint8_t* data, size_t len, uint32_t flags) {
  static_assert(MAX_PLAYERS <= 32, "a slot is a bit of the mask");
  ENetHost* host = host_of(out);
  // A relay goes to up to 31 peers: one packet that ENet counts references
  // to, instead of an allocation and a copy for each.
  ENetPacket* packet = nullptr;
  for (int slot = 0; slot < MAX_PLAYERS; slot++) {
    if ((slots & (1u << slot)) == 0) continue;
    send_tap(out, slot, data, len, flags);
    ENetPeer* peer = peer_of(out, slot);
    if (peer == nullptr) continue;
    if (host != nullptr && waits_behind_map(out, host, peer, flags)) {
      peer_queue_push_message(out.net->peer_queues, host, peer, data, len, flags);
      continue;
    }
    if (packet == nullptr) packet = enet_packet_create(data, len, flags);
    if (packet == nullptr) return;
    enet_peer_send(peer, 0, packet);
  }
  if (packet != nullptr && packet->referenceCount == 0) enet_packet_destroy(packet);
}

void send_to_all(Outbox& out, const uint8_t* data, size_t len, uint32_t flags) {
  send_tap(out, -1, data, len, flags);
  ENetHost* host = host_of(out);
  if (host == nullptr) return;
  ENetPacket* packet = enet_packet_create(data, len, flags);
  if (packet == nullptr) return;
  // What enet_host_broadcast does, except that a peer still receiving its map
  // gets a reliable message queued behind the map.
  for (size_t i = 0; i < host_peer_count(host); i++) {
    ENetPeer* peer = host_peer_at(host, i);
    if (!peer_is_connected(peer)) continue;
    if (waits_behind_map(out, host, peer, flags))
      peer_queue_push_message(out.net->peer_queues, host, peer, data, len, flags);
    else
      enet_peer_send(peer, 0, packet);
  }
  if (packet->referenceCount == 0) enet_packet_destroy(packet);
}

uint32_t net_round_trip_time(const Outbox& out, int slot) {
  if (slot < 0 || slot >= MAX_PLAYERS) return 0;
  const ENetPeer* peer = peer_of(out, slot);
  return peer != nullptr ? peer->roundTripTime : 0;
}

void net_reset_peer(Outbox& out, int slot) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  ENetPeer* peer = peer_of(out, slot);
  if (peer == nullptr) return;
  // A reset peer gets no disconnect event, so forget the slot link first.
  peer->data = nullptr;
  if (host_of(out) != nullptr) peer_queue_clear(out.net->peer_queues, host_of(out), peer);
  enet_peer_reset(peer);
  out.net->slots[slot].peer = nullptr;
}

void net_disconnect_peer(Outbox& out, int slot) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  ENetPeer* peer = peer_of(out, slot);
  if (peer == nullptr) return;
  peer->data = nullptr;  // its disconnect event then leads nowhere
  enet_peer_disconnect(peer, 0);
  out.net->slots[slot].peer = nullptr;
}

void net_clear_peer_slot(Outbox& out, int slot) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  ENetPeer* peer = peer_of(out, slot);
  if (peer != nullptr) peer->data = nullptr;
  // ENet reuses peer records: a stale link would hand a later connection this slot.
  out.net->slots[slot].peer = nullptr;
}

void net_remember_kick(Outbox& out, int slot) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  Admission& a = out.net->admission;
  a.last_kicked_address = out.net->slots[slot].address;
  kick_memory_add(a.recent_kicks, a.last_kicked_address, kick_memory_now_ms());
}
