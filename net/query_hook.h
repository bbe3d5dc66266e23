// Datagrams on the game port that ENet does not own (status queries): the
// game host's intercept hands each one to the answerer registered for that
// host, with the answerer's own context (ENet's callback carries none).
#pragma once
#include <cstddef>
#include <cstdint>

struct _ENetHost;

// Returns 1 when the datagram was the answerer's (ENet then skips it), 0 when
// it is ENet's. Runs inside enet_host_service: it may only read its context
// and send on the host's socket. Outside the game host's service (the
// farewell's last services, say) the context is null: such datagrams are
// taken and not answered.
using DatagramAnswerer = int (*)(void* context, _ENetHost* host, const uint8_t* data, size_t len,
                                 uint32_t from_address);

struct DatagramHook {
  DatagramAnswerer answer;  // null: every datagram is ENet's
  void* context;
  // Called before every receive of the host, so that what the answerer reads
  // is brought up to date first (never during one).
  void (*refresh)(void* refresh_context);
  void* refresh_context;
  // Nonzero while a datagram arriving now could still be answered (with the
  // answerer's context); null: always. When it says no, whatever waits is
  // worth nothing and may be dropped unread.
  int (*room)(void* context);
};

// Registers the hook for a host (replacing any earlier one) and installs the
// intercept; unregister when the host is destroyed.
void datagram_hook_register(_ENetHost* host, const DatagramHook& hook);
void datagram_hook_unregister(_ENetHost* host);
// Before each receive of service_game_host: the hook's refresh, and its
// answers are on; after the service, datagram_hook_idle turns them off.
void datagram_hook_refresh(_ENetHost* host);
void datagram_hook_idle(_ENetHost* host);
// The hook's room, inside the host's service; true without a hook.
bool datagram_hook_room(_ENetHost* host);
// Sends a reply to the sender of the datagram being intercepted (or
// answered by datagram_hook_answer).
void datagram_reply(_ENetHost* host, const char* data, size_t len);
// Hands a datagram read from a socket of its own that shares the host's
// port to the host's answerer, as the intercept does; its replies go back
// from that socket (and so from the game port). Only inside the host's
// service (after datagram_hook_refresh).
void datagram_hook_answer(_ENetHost* host, int fd, const uint8_t* data, size_t len, uint32_t from_address,
                          uint16_t from_port);
