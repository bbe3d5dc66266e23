#include "net/query_port.h"

#include "net/connection.h"
#include "net/net.h"
#include "net/query_hook.h"
#include "platform/platform.h"
#include "platform/udp.h"

namespace {

// One batch at a time, on the tick's thread: read into the same storage
// every time.
UdpBatch batch;

// What may wait on the queries' socket: some 600 small datagrams, far more
// than the limit for all addresses lets be answered in a tick (honest
// browsers send a handful). A flood beyond it is dropped by the system as
// it arrives, at no cost to the server.
constexpr size_t QUERY_SOCKET_RECEIVE_BUFFER = 256 * 1024;

}  // namespace

bool query_port_open(Net& s, uint16_t port, uint32_t peer_limit) {
  query_port_close(s);
  const int fd = platform_udp_open_shared(port, QUERY_SOCKET_RECEIVE_BUFFER);
  if (fd < 0) return false;
  if (!platform_udp_steer(fd, peer_limit)) {
    // Without steering the system would share the datagrams out between
    // the two sockets by their senders: ENet keeps them all.
    platform_udp_close(fd);
    return false;
  }
  s.query_socket = fd;
  s.has_query_socket = true;
  return true;
}

void query_port_close(Net& s) {
  if (s.has_query_socket) platform_udp_close(s.query_socket);
  s.has_query_socket = false;
  s.query_socket = -1;
}

uint32_t query_port_serve(Net& s, uint32_t most, uint64_t until) {
  if (!s.has_query_socket) return 0;
  uint32_t read = 0;
  while (read < most) {
    if (!datagram_hook_room(s.game_host)) {
      // Nothing more can be answered until the limit for all addresses
      // drains, so whatever waits is dropped unread, all of it at once:
      // the socket is closed and opened again (meanwhile ENet's socket
      // takes the port's datagrams, and its intercept drops the queries).
      // A flood then costs a batch or two a tick, not a read each.
      const uint16_t port = platform_udp_local_port(s.query_socket);
      s.counters.query_discards++;
      if (port == 0 || !query_port_open(s, port, GAME_HOST_PEERS)) query_port_close(s);
      break;
    }
    if (platform_udp_receive(s.query_socket, batch) == 0) break;
    for (int i = 0; i < batch.count; i++)
      datagram_hook_answer(s.game_host, s.query_socket, batch.data[i], batch.length[i], batch.from_address[i],
                           batch.from_port[i]);
    read += static_cast<uint32_t>(batch.count);
    if (batch.count < UDP_BATCH || platform_counter() >= until) break;
  }
  s.counters.query_datagrams += read;
  return read;
}

int query_port_socket(const Net& s) { return s.has_query_socket ? s.query_socket : -1; }
