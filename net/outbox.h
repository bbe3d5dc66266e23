// The only way game code reaches the network: one copy of a message to a
// slot's peer, or one to every connected peer. Reliable messages for a peer
// whose map is still being handed to ENet wait behind it.
#pragma once
#include <cstddef>
#include <cstdint>

struct Net;

// Sees every message as it is sent (to = slot, or -1 for every connected
// peer): the seam tests and tools record traffic through.
struct SendTap {
  void (*sent)(void* context, int to, uint32_t flags, const uint8_t* data, size_t len);
  void* context;
};

// Lifetime: the process; part of the network side's record (net/net.h),
// lent to the game as its only way out.
struct Outbox {
  Net* net;     // the host, its queues and the slots' peers
  SendTap tap;  // none: sent is null
};
