/*
 * Delays datagrams between one client and a server on loopback, using two sockets and one worker
 * thread. The constructor binds both sockets and starts the thread only if both succeeded. The
 * thread stamps whatever either socket receives with a due time, queues it, and sends it from the
 * other socket once that time has passed. The queue and the client's address are locals of the
 * thread, so the atomic stop flag is all the destructor needs to reach it.
 */
#include "tests/support/udp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
  Clock::time_point due;
  bool to_server;
  std::vector<uint8_t> bytes;
};

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Returns -1 on failure with nothing left open; port 0 asks the kernel for a free port.
int bound_socket(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = loopback(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  // Room for a whole map window in flight either way.
  const int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  return fd;
}

}  // namespace

UdpRelay::UdpRelay(uint16_t listen, uint16_t server, int delay)
    : listen_port(listen), server_port(server), delay_ms(delay) {
  front_fd = bound_socket(listen_port);
  back_fd = bound_socket(0);
  if (ok()) worker = std::thread([this] { run(); });
}

// The join comes before the closes because the thread polls both descriptors until its loop ends.
UdpRelay::~UdpRelay() {
  stop = true;
  if (worker.joinable()) worker.join();
  if (front_fd >= 0) close(front_fd);
  if (back_fd >= 0) close(back_fd);
}

void UdpRelay::run() {
  std::deque<Held> held;  // one delay for all, so arrival order is due order
  sockaddr_in client{};
  bool have_client = false;
  const sockaddr_in server = loopback(server_port);
  std::vector<uint8_t> buf(65536);
  while (!stop) {
    pollfd fds[2] = {{front_fd, POLLIN, 0}, {back_fd, POLLIN, 0}};
    // The 1 ms timeout bounds how late a due datagram leaves and how long a stop goes unnoticed
    // when the sockets are idle.
    poll(fds, 2, 1);
    for (int side = 0; side < 2; side++) {
      if ((fds[side].revents & POLLIN) == 0) continue;
      // Drains the socket until recvfrom would block, so a burst is stamped on arrival and not one
      // datagram per poll.
      for (;;) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = recvfrom(side == 0 ? front_fd : back_fd, buf.data(), buf.size(),
                                   MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) break;
        if (side == 0) {
          // Answers go to whichever address sent last.
          client = from;
          have_client = true;
        }
        held.push_back(Held{Clock::now() + std::chrono::milliseconds(delay_ms), side == 0,
                            std::vector<uint8_t>(buf.data(), buf.data() + n)});
      }
    }
    const auto now = Clock::now();
    while (!held.empty() && held.front().due <= now) {
      const Held& h = held.front();
      if (h.to_server)
        sendto(back_fd, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&server),
               sizeof server);
      else if (have_client)
        sendto(front_fd, h.bytes.data(), h.bytes.size(), 0,
               reinterpret_cast<const sockaddr*>(&client), sizeof client);
      held.pop_front();
    }
  }
}
