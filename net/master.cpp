// The link to the master server list: one client ENet host with one peer.
#include "net/master.h"

#include <enet/enet.h>

#include <cstring>

#include "base/language.h"
#include "base/log.h"

namespace {

constexpr enet_uint32 MASTER_CONNECT_DATA = 28;
constexpr enet_uint32 MASTER_WAIT_MS = 2500;
constexpr int MASTER_CLOSED_TEXT = 13;
// Characters only, without the closing zero, so the longest registration is 1 + 31 + 1 = 33 bytes.
constexpr size_t SERVER_NAME_MAX = 31;

ENetHost* host_of(MasterLink& s) { return reinterpret_cast<ENetHost*>(s.host); }
ENetPeer* peer_of(MasterLink& s) { return reinterpret_cast<ENetPeer*>(s.peer); }

// The count packets read this byte when they go out, so it must follow the
// live count before ENet gets a chance to send.
void refresh_count_byte(MasterLink& s, int player_count) {
  // Only the low eight bits go out: 32 is sent as 32, 256 would be sent as 0.
  s.count_byte = static_cast<uint8_t>(player_count & 0xFF);
}

}  // namespace

// Blocks for up to MASTER_WAIT_MS. Host and peer are stored as soon as they exist, so after a
// failed later step the other functions still find them in s.
int master_connect(MasterLink& s, const char* master_host, int master_port) {
  ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
  if (host == nullptr) return 1;
  s.host = reinterpret_cast<_ENetHost*>(host);
  if (enet_host_compress_with_range_coder(host) != 0) return 1;

  ENetAddress address{};
  if (master_host[0] == 0) return 1;
  if (enet_address_set_host(&address, master_host) != 0) return 1;
  address.port = static_cast<enet_uint16>(master_port);

  ENetPeer* peer = enet_host_connect(host, &address, 1, MASTER_CONNECT_DATA);
  if (peer == nullptr) return 1;
  s.peer = reinterpret_cast<_ENetPeer*>(peer);

  ENetEvent event;
  // Zero means the wait ran out and a negative value a socket error. Only the first event is
  // looked at, and anything but a completed connection counts as failure.
  if (enet_host_service(host, &event, MASTER_WAIT_MS) <= 0) return 1;
  if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
  return event.type == ENET_EVENT_TYPE_CONNECT ? 0 : 1;
}

// Sends the capacity byte, then the name and its zero. A name of "Abc" gives 5 bytes; one longer
// than SERVER_NAME_MAX is cut there.
int master_register(MasterLink& s, uint32_t max_players, const char* server_name) {
  ENetPeer* peer = peer_of(s);
  if (peer == nullptr) return 1;
  uint8_t message[2 + SERVER_NAME_MAX];
  message[0] = static_cast<uint8_t>(max_players);
  const size_t n = strnlen(server_name, SERVER_NAME_MAX);
  std::memcpy(message + 1, server_name, n);
  message[1 + n] = 0;
  ENetPacket* packet = enet_packet_create(message, 2 + n, ENET_PACKET_FLAG_RELIABLE);
  if (packet == nullptr) return 1;
  if (enet_peer_send(peer, 0, packet) != 0) {
    // ENet takes ownership of a packet only when the send succeeds, so a refused one is freed
    // here.
    enet_packet_destroy(packet);
    return 1;
  }
  return 0;
}

void master_report_count(MasterLink& s, int player_count) {
  ENetPeer* peer = peer_of(s);
  if (peer == nullptr) return;
  refresh_count_byte(s, player_count);
  // The packet points at s.count_byte, so s must outlive it. Reports of 5 and then 6 queued before
  // ENet sends both carry 6.
  ENetPacket* packet = enet_packet_create(&s.count_byte, 1,
                                          ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_NO_ALLOCATE);
  if (packet == nullptr) return;
  // A peer still connecting (or closed by the master) refuses the packet.
  if (enet_peer_send(peer, 0, packet) != 0) enet_packet_destroy(packet);
}

void service_master_link(MasterLink& s, int player_count) {
  ENetHost* host = host_of(s);
  if (host == nullptr) return;
  refresh_count_byte(s, player_count);
  ENetEvent event;
  // A timeout of 0 handles what has already arrived and returns without waiting.
  while (enet_host_service(host, &event, 0) > 0) {
    switch (event.type) {
      case ENET_EVENT_TYPE_DISCONNECT: print_line(format_text(MASTER_CLOSED_TEXT)); break;
      case ENET_EVENT_TYPE_RECEIVE: enet_packet_destroy(event.packet); break;
      default: break;
    }
  }
}

void master_disconnect(MasterLink& s, int player_count) {
  ENetHost* host = host_of(s);
  ENetPeer* peer = peer_of(s);
  if (host == nullptr || peer == nullptr) return;
  refresh_count_byte(s, player_count);
  enet_peer_disconnect(peer, 0);
  ENetEvent event;
  for (;;) {
    // The wait starts afresh after each event, so the total can exceed one MASTER_WAIT_MS.
    const int got = enet_host_service(host, &event, MASTER_WAIT_MS);
    if (got <= 0) break;  // 2.5 s without an event (or a socket error)
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) return;
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
  }
  // No confirmation came, so the peer is dropped locally without telling the other side.
  enet_peer_reset(peer);
}

int master_socket(const MasterLink& s) {
  const ENetHost* host = reinterpret_cast<const ENetHost*>(s.host);
  return host != nullptr ? static_cast<int>(host->socket) : -1;
}
