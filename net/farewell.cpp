/*
 * Ends the host's connections in three steps. Each peer still there is asked to disconnect, then
 * the host is serviced until none is left or the deadline passes, and whoever remains is cut off.
 * Disconnects that complete during the wait clear the peer's queue and pass through
 * handle_disconnect; the last step raises no events.
 */
#include "net/farewell.h"

#include <enet/enet.h>

#include "net/connection.h"
#include "net/peer_queue.h"
#include "platform/platform.h"
#include "net/net.h"

namespace {

bool still_there(const ENetPeer& p) {
  return p.state != ENET_PEER_STATE_DISCONNECTED && p.state != ENET_PEER_STATE_ZOMBIE;
}

int peers_still_there(const ENetHost* host) {
  int n = 0;
  for (const ENetPeer* p = host->peers; p < &host->peers[host->peerCount]; p++) n += still_there(*p);
  return n;
}

}  // namespace

void disconnect_everybody(Net& s, int max_wait_ms) {
  ENetHost* host = reinterpret_cast<ENetHost*>(s.game_host);
  if (host == nullptr) return;
  for (ENetPeer* p = host->peers; p < &host->peers[host->peerCount]; p++) {
    if (p->state != ENET_PEER_STATE_CONNECTED) {
      if (still_there(*p)) enet_peer_disconnect(p, 0);
      continue;
    }
    if (peer_queue_busy(s.peer_queues, host, p)) {
      peer_queue_clear(s.peer_queues, host, p);
      enet_peer_disconnect(p, 0);
    } else {
      enet_peer_disconnect_later(p, 0);  // after the chat line was acknowledged
    }
  }
  // Multiplying before dividing keeps parts of a second: 1500 ms at 1,000,000 ticks per second
  // adds 1,500,000 ticks.
  const uint64_t deadline =
      platform_counter() + platform_counter_frequency() * static_cast<uint64_t>(max_wait_ms) / 1000u;
  while (peers_still_there(host) > 0 && platform_counter() < deadline) {
    ENetEvent e;
    if (enet_host_service(host, &e, 5) <= 0) continue;
    switch (e.type) {
      case ENET_EVENT_TYPE_DISCONNECT:
        peer_queue_clear(s.peer_queues, host, e.peer);
        handle_disconnect(s, e.peer);
        break;
      case ENET_EVENT_TYPE_RECEIVE: enet_packet_destroy(e.packet); break;
      // A handshake that completes during the wait is ended at once; the call resets the peer, so
      // the count above falls without another event.
      case ENET_EVENT_TYPE_CONNECT: enet_peer_disconnect_now(e.peer, 0); break;
      default: break;
    }
  }
  for (ENetPeer* p = host->peers; p < &host->peers[host->peerCount]; p++)
    if (still_there(*p)) enet_peer_disconnect_now(p, 0);
  enet_host_flush(host);
}
