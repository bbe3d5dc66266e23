#include "platform/udp.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

sockaddr_in any_address(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  return a;
}

}  // namespace

bool platform_udp_port_free(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  const bool free = platform_udp_bind_any(fd, port);
  close(fd);
  return free;
}

bool platform_udp_share(int fd) {
  const int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
}

bool platform_udp_bind_any(int fd, uint16_t port) {
  const sockaddr_in a = any_address(port);
  return bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

int platform_udp_open_shared(uint16_t port, size_t receive_bytes) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int size = receive_bytes > (1u << 30) ? (1 << 30) : static_cast<int>(receive_bytes);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (!platform_udp_share(fd) || !platform_udp_bind_any(fd, port)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool platform_udp_steer(int fd, uint32_t peer_limit) {
  // A classic BPF program over the UDP payload, run by the system for every
  // datagram before it is queued; it returns the index of the socket (in
  // the order they were bound). A datagram too short for a load ends the
  // program with 0: the first socket.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0),                 // the first four bytes
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xFFFFFFFFu, 5, 0),  // the query mark
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 0),                 // ENet's peer word
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0FFF),           // the peer number
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x0FFF, 1, 0),     // no peer yet: a connect request
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, peer_limit, 1, 0),  // past every peer
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 1),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) == 0;
}

uint16_t platform_udp_local_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

void platform_udp_close(int fd) {
  if (fd >= 0) close(fd);
}

int platform_udp_receive(int fd, UdpBatch& b) {
  mmsghdr msgs[UDP_BATCH];
  iovec iov[UDP_BATCH];
  sockaddr_in from[UDP_BATCH];
  std::memset(msgs, 0, sizeof msgs);
  for (int i = 0; i < UDP_BATCH; i++) {
    iov[i].iov_base = b.data[i];
    iov[i].iov_len = UDP_BATCH_DATAGRAM;
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = &from[i];
    msgs[i].msg_hdr.msg_namelen = sizeof from[i];
  }
  const int n = recvmmsg(fd, msgs, UDP_BATCH, MSG_DONTWAIT, nullptr);
  b.count = n > 0 ? n : 0;
  for (int i = 0; i < b.count; i++) {
    b.from_address[i] = from[i].sin_addr.s_addr;
    b.from_port[i] = from[i].sin_port;
    b.length[i] = msgs[i].msg_len;
  }
  return b.count;
}

void platform_udp_send(int fd, uint32_t address, uint16_t port, const void* data, size_t len) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = port;
  sendto(fd, data, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}
