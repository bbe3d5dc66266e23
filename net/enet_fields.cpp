#include "net/enet_fields.h"

namespace {

// Adds a list's commands to total; false once total passed stop_at.
bool add_commands(const ENetList* list, size_t& total, size_t stop_at) {
  ENetList* l = const_cast<ENetList*>(list);
  for (ENetListIterator i = enet_list_begin(l); i != enet_list_end(l); i = enet_list_next(i)) {
    const ENetOutgoingCommand* c = reinterpret_cast<const ENetOutgoingCommand*>(i);
    total += ENET_COMMAND_COST + c->fragmentLength;
    if (total > stop_at) return false;
  }
  return true;
}

}  // namespace

size_t host_peer_count(const ENetHost* host) { return host->peerCount; }

uint32_t host_datagrams_read(const ENetHost* host) { return host->totalReceivedPackets; }

ENetPeer* host_peer_at(ENetHost* host, size_t index) { return &host->peers[index]; }

size_t host_peer_index(const ENetHost* host, const ENetPeer* peer) {
  return static_cast<size_t>(peer - host->peers);
}

bool peer_is_connected(const ENetPeer* peer) { return peer->state == ENET_PEER_STATE_CONNECTED; }

size_t peer_held_bytes(const ENetPeer* peer, size_t stop_at) {
  size_t total = 0;
  // In 1.3.17 every command waiting to be sent, reliable or not, is on
  // outgoingCommands; a reliable one moves to sentReliableCommands when sent
  // and leaves it when acknowledged.
  if (add_commands(&peer->outgoingCommands, total, stop_at))
    add_commands(&peer->sentReliableCommands, total, stop_at);
  return total;
}

size_t peer_window_bytes(const ENetPeer* peer) {
  // The same window enet_protocol_check_outgoing_commands compares
  // reliableDataInTransit with before it sends another reliable command.
  const size_t window = static_cast<size_t>(peer->packetThrottle) * peer->windowSize /
                        ENET_PEER_PACKET_THROTTLE_SCALE;
  return window > peer->mtu ? window : peer->mtu;
}

void host_set_receive_limits(ENetHost* host, size_t max_packet, size_t max_waiting) {
  host->maximumPacketSize = max_packet;
  host->maximumWaitingData = max_waiting;
}
