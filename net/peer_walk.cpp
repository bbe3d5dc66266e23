#include "net/peer_walk.h"

#include <enet/enet.h>

namespace {

// A handful of hosts at most live in one process (tests run several
// servers side by side).
constexpr int MAX_HOSTS = 16;

struct Walked {
  ENetHost* host;
  size_t capacity;
  ENetInterceptCallback next;
};
Walked walked[MAX_HOSTS];

Walked* find(const ENetHost* host) {
  for (Walked& w : walked)
    if (w.host == host) return &w;
  return nullptr;
}

bool in_use(const ENetPeer& p) { return p.state != ENET_PEER_STATE_DISCONNECTED; }

// A datagram that names no peer (a connect request, or garbage) may make
// ENet look for a free peer: one must be within the count.
void make_room(ENetHost* host, size_t capacity) {
  for (size_t i = 0; i < host->peerCount; i++)
    if (!in_use(host->peers[i])) return;
  size_t n = host->peerCount;
  while (n < capacity && in_use(host->peers[n])) n++;
  host->peerCount = n < capacity ? n + 1 : capacity;
}

int ENET_CALLBACK intercept(ENetHost* host, ENetEvent* event) {
  Walked* w = find(host);
  if (w == nullptr) return 0;
  // Status queries are answered or dropped first: a flood of them then
  // costs no walk over the peers.
  const int taken = w->next != nullptr ? w->next(host, event) : 0;
  if (taken != 0) return taken;
  if (host->receivedDataLength >= 2) {
    const enet_uint16 word = static_cast<enet_uint16>(host->receivedData[0] << 8 | host->receivedData[1]);
    const enet_uint16 peer_id =
        word & static_cast<enet_uint16>(~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK));
    if (peer_id == ENET_PROTOCOL_MAXIMUM_PEER_ID) make_room(host, w->capacity);
  }
  return 0;
}

}  // namespace

void peer_walk_install(_ENetHost* h) {
  ENetHost* host = reinterpret_cast<ENetHost*>(h);
  if (host == nullptr || find(host) != nullptr) return;
  Walked* w = find(nullptr);
  if (w == nullptr) return;  // more hosts than any process makes: ENet walks them all
  w->host = host;
  w->capacity = host->peerCount;
  w->next = host->intercept;
  host->intercept = intercept;
}

void peer_walk_uninstall(_ENetHost* h) {
  ENetHost* host = reinterpret_cast<ENetHost*>(h);
  Walked* w = host != nullptr ? find(host) : nullptr;
  if (w == nullptr) return;
  host->peerCount = w->capacity;
  if (host->intercept == intercept) host->intercept = w->next;
  *w = Walked{};
}

size_t peer_walk_shrink(_ENetHost* h) {
  ENetHost* host = reinterpret_cast<ENetHost*>(h);
  const size_t before = host->peerCount;
  if (find(host) == nullptr) return before;
  size_t n = before;
  while (n > 1 && !in_use(host->peers[n - 1])) n--;
  host->peerCount = n;
  return before;
}
