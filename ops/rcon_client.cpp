/*
 * Blocking calls built on a non-blocking socket: waits go through poll with a time limit, so a
 * silent server cannot hang the caller. Login and command each send their packets, then read
 * replies until the one carrying the awaited type or id arrives. Received bytes collect in the
 * reader inside the client, which keeps what follows one packet for the next read. Connecting
 * comes first, since without a socket sends and reads fail at once.
 */
#include "ops/rcon_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Turns a deadline into a poll time-out, rounded up so that a last fraction of a millisecond does
// not become a busy loop of zero waits: 0.25 s left gives 251, 0.0004 s gives 1, a passed deadline
// gives 0.
int wait_ms(double until) {
  const double left = until - now_seconds();
  return left <= 0.0 ? 0 : static_cast<int>(left * 1000.0) + 1;
}

// A non-blocking connect bounded by timeout_s; the socket, or -1.
int connect_within(const addrinfo* ai, const char* from_address, double timeout_s) {
  const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (from_address != nullptr) {
    // The local address must be of the same family as the target or bind fails; with no service
    // given the port is 0, so the system picks one.
    addrinfo hints{}, *from = nullptr;
    hints.ai_family = ai->ai_family;
    hints.ai_flags = AI_NUMERICHOST;
    if (getaddrinfo(from_address, nullptr, &hints, &from) != 0 ||
        ::bind(fd, from->ai_addr, from->ai_addrlen) != 0) {
      // Still null when the lookup itself failed, set when only bind did.
      if (from != nullptr) freeaddrinfo(from);
      ::close(fd);
      return -1;
    }
    freeaddrinfo(from);
  }
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  // A socket turns writable when connecting fails as well as when it succeeds; SO_ERROR tells the
  // two apart.
  if (::poll(&p, 1, static_cast<int>(timeout_s * 1000.0)) != 1 ||
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RconClientResult rcon_client_connect(RconClient& c, const char* host, uint16_t port,
                                     const char* from_address) {
  // Also lets a client be reused: the loop below tries addresses only while fd is negative.
  rcon_client_close(c);
  addrinfo hints{}, *list = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  if (getaddrinfo(host, service, &hints, &list) != 0) return RCON_CLIENT_UNREACHED;
  // Each address gets the full time-out, so a host with two silent ones can take twice as long.
  for (const addrinfo* ai = list; ai != nullptr && c.fd < 0; ai = ai->ai_next)
    c.fd = connect_within(ai, from_address, c.timeout_s);
  freeaddrinfo(list);
  // Bytes left from an earlier connection would be read as the start of this one's first packet.
  rcon_reader_clear(c.in);
  return c.fd >= 0 ? RCON_CLIENT_OK : RCON_CLIENT_UNREACHED;
}

RconClient::~RconClient() { rcon_client_close(*this); }

void rcon_client_close(RconClient& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
}

bool rcon_client_send(RconClient& c, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  // One deadline covers the whole buffer, however many partial sends it takes.
  const double until = now_seconds() + c.timeout_s;
  while (len > 0 && c.fd >= 0) {
    const ssize_t n = ::send(c.fd, p, len, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd w{c.fd, POLLOUT, 0};
      if (::poll(&w, 1, wait_ms(until)) <= 0) return false;
      continue;
    }
    return false;
  }
  return len == 0;
}

bool rcon_client_send_packet(RconClient& c, int32_t id, int32_t type, const std::string& body) {
  std::string out;
  rcon_append_packet(out, id, type, body.data(), body.size());
  return rcon_client_send(c, out.data(), out.size());
}

bool rcon_client_read(RconClient& c, RconReply& out, double timeout_s, bool* closed) {
  if (closed != nullptr) *closed = false;
  const double until = now_seconds() + timeout_s;
  while (c.fd >= 0) {
    RconPacket p;
    // The reader is asked before the socket: one recv may have brought several packets, and
    // polling first would wait for bytes already here.
    const RconRead got = rcon_reader_next(c.in, RCON_PACKET_MAX - 4, p);
    if (got == RCON_READ_PACKET) {
      out.id = p.id;
      out.type = p.type;
      out.body.assign(p.body, p.body_len);
      return true;
    }
    if (got != RCON_READ_MORE) break;  // not a server we can follow
    pollfd r{c.fd, POLLIN, 0};
    if (::poll(&r, 1, wait_ms(until)) <= 0) return false;
    size_t room = 0;
    uint8_t* at = rcon_reader_space(c.in, room);
    const ssize_t n = ::recv(c.fd, at, room, 0);
    if (n > 0) {
      rcon_reader_wrote(c.in, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  // Reached on end of stream, a hard error, unreadable bytes or no socket; a time-out has returned
  // above with closed still false.
  if (closed != nullptr) *closed = true;
  return false;
}

bool rcon_client_wait_closed(RconClient& c, double timeout_s) {
  const double until = now_seconds() + timeout_s;
  char buf[4096];
  while (c.fd >= 0) {
    pollfd r{c.fd, POLLIN, 0};
    if (::poll(&r, 1, wait_ms(until)) <= 0) return false;
    // Pending bytes are read and thrown away, because the end of the stream shows only after them.
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return true;
}

RconClientResult rcon_client_login(RconClient& c, const std::string& password) {
  const int32_t id = c.next_id++;
  if (!rcon_client_send_packet(c, id, RCON_AUTH, password)) return RCON_CLIENT_REFUSED;
  // Whatever comes before the verdict (an empty value packet) is skipped.
  RconReply r;
  bool closed = false;
  while (rcon_client_read(c, r, c.timeout_s, &closed)) {
    if (r.type != RCON_AUTH_RESPONSE) continue;
    // The server echoes the login's id for a right password and sends a different one for a wrong
    // one.
    return r.id == id ? RCON_CLIENT_OK : RCON_CLIENT_REFUSED;
  }
  return closed ? RCON_CLIENT_REFUSED : RCON_CLIENT_TIMEOUT;
}

RconClientResult rcon_client_command(RconClient& c, const std::string& command, std::string& answer,
                                     int* packets) {
  answer.clear();
  if (packets != nullptr) *packets = 0;
  // On a fresh client login takes id 1, so the first command gets 2 and its end mark 3.
  const int32_t id = c.next_id++;
  const int32_t end = c.next_id++;
  // In one write, so the end mark is there with the command even when the
  // command stops the server.
  std::string both;
  rcon_append_packet(both, id, RCON_EXEC_COMMAND, command.data(), command.size());
  rcon_append_packet(both, end, RCON_RESPONSE_VALUE, "", 0);
  if (!rcon_client_send(c, both.data(), both.size())) return RCON_CLIENT_REFUSED;
  RconReply r;
  bool closed = false;
  while (rcon_client_read(c, r, c.timeout_s, &closed)) {
    if (r.id == end) return RCON_CLIENT_OK;
    // Late packets of an earlier command that timed out carry older ids and are skipped here.
    if (r.id != id || r.type != RCON_RESPONSE_VALUE) continue;
    answer += r.body;
    if (packets != nullptr) ++*packets;
  }
  return closed ? RCON_CLIENT_REFUSED : RCON_CLIENT_TIMEOUT;
}
