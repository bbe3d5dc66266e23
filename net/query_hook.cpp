#include "net/query_hook.h"

#include <enet/enet.h>

#include "platform/udp.h"

namespace {

// A handful of hosts at most live in one process (tests run several servers
// side by side); the intercept finds its host's hook by a short walk.
constexpr int MAX_HOOKED_HOSTS = 16;

struct Hooked {
  _ENetHost* host;
  DatagramHook hook;
  bool serving;  // inside service_game_host: the context is up to date
};
Hooked hooked[MAX_HOOKED_HOSTS];

// Where datagram_reply sends while datagram_hook_answer runs (fd -1: to the
// sender of ENet's datagram, from ENet's socket).
struct ReplyTarget {
  int fd;
  uint32_t address;
  uint16_t port;
};
ReplyTarget reply_target{-1, 0, 0};

Hooked* find(_ENetHost* host) {
  for (Hooked& h : hooked)
    if (h.host == host) return &h;
  return nullptr;
}

int intercept(ENetHost* host, ENetEvent*) {
  Hooked* h = find(reinterpret_cast<_ENetHost*>(host));
  if (h == nullptr || h->hook.answer == nullptr) return 0;
  return h->hook.answer(h->serving ? h->hook.context : nullptr, reinterpret_cast<_ENetHost*>(host),
                        host->receivedData,
                        host->receivedDataLength, host->receivedAddress.host);
}

}  // namespace

void datagram_hook_register(_ENetHost* host, const DatagramHook& hook) {
  if (host == nullptr) return;
  Hooked* h = find(host);
  if (h == nullptr) h = find(nullptr);
  if (h == nullptr) return;  // more hosts than any process makes: no answers
  h->host = host;
  h->hook = hook;
  reinterpret_cast<ENetHost*>(host)->intercept = intercept;
}

void datagram_hook_unregister(_ENetHost* host) {
  if (host == nullptr) return;
  Hooked* h = find(host);
  if (h != nullptr) *h = Hooked{};
  reinterpret_cast<ENetHost*>(host)->intercept = nullptr;
}

void datagram_hook_refresh(_ENetHost* host) {
  Hooked* h = host != nullptr ? find(host) : nullptr;
  if (h == nullptr) return;
  if (h->hook.refresh != nullptr) h->hook.refresh(h->hook.refresh_context);
  h->serving = true;
}

void datagram_hook_idle(_ENetHost* host) {
  Hooked* h = host != nullptr ? find(host) : nullptr;
  if (h != nullptr) h->serving = false;
}

bool datagram_hook_room(_ENetHost* host) {
  Hooked* h = host != nullptr ? find(host) : nullptr;
  if (h == nullptr || !h->serving || h->hook.room == nullptr) return true;
  return h->hook.room(h->hook.context) != 0;
}

void datagram_hook_answer(_ENetHost* host, int fd, const uint8_t* data, size_t len, uint32_t from_address,
                          uint16_t from_port) {
  Hooked* h = host != nullptr ? find(host) : nullptr;
  if (h == nullptr || h->hook.answer == nullptr) return;
  reply_target = ReplyTarget{fd, from_address, from_port};
  h->hook.answer(h->serving ? h->hook.context : nullptr, host, data, len, from_address);
  reply_target = ReplyTarget{-1, 0, 0};
}

void datagram_reply(_ENetHost* h, const char* data, size_t len) {
  if (reply_target.fd >= 0) {
    platform_udp_send(reply_target.fd, reply_target.address, reply_target.port, data, len);
    return;
  }
  ENetHost* host = reinterpret_cast<ENetHost*>(h);
  ENetBuffer b;
  b.data = const_cast<char*>(data);
  b.dataLength = len;
  enet_socket_send(host->socket, &host->receivedAddress, &b, 1);
}
