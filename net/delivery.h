// The limits of delivery to peers, in one record the server owns and a test
// or benchmark can set.
#pragma once
#include <cstddef>

struct DeliveryLimits {
  // What may wait for one peer: bytes in its queue behind a map, plus what
  // ENet holds for it queued or unacknowledged (with ENet's per-command
  // record). A peer over it cannot keep up with what it is sent and is
  // disconnected, so one stalled client can neither grow the server's
  // memory nor make ENet's walk over its lists long.
  size_t peer_waiting_bytes;
  // ENet events handled in one tick; the rest wait for the next tick, so a
  // burst of messages cannot stretch one tick without end.
  int events_per_tick;
  // Map data kept with ENet for a peer in transfer, in reliable windows: one
  // window in flight and one ready to follow the moment acknowledgements
  // arrive, so ENet's own window and throttle set the rate.
  size_t map_windows;
  // The tick's work time up to which map chunks are handed to ENet: they
  // fill what the rest of the tick left, at the measured cost of handing
  // over and sending one chunk.
  double tick_seconds_with_chunks;
  // Time a tick spends at most reading the game port: ENet's socket, and
  // the status queries' own socket (0: no bound but the count). What is
  // left waits for the next tick, so a flood costs at most their sum.
  double enet_socket_seconds;
  double query_socket_seconds;
};

constexpr DeliveryLimits DELIVERY_DEFAULTS{
    256 * 1024,  // far above what a player needs (a map window and a second of a busy match)
    512,         // about ten times what 32 playing clients send in a tick
    2,
    0.006,       // leaves room within 8 ms for the error of the estimate
    0.006,       // some 2,500 datagrams ENet cannot use; 32 clients of 1,000 frames a second send 533
    0.004,       // some 8,000 queries, read 64 a system call
};
