// Public address lookup: one HTTP/1.0 request to an outside web service.
#include "net/lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t RESPONSE_KEEP = 511;
constexpr size_t RESULT_SIZE = 260;
constexpr int RECEIVE_TIMEOUT_S = 3;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool resolve_ipv4(const char* host, int port, sockaddr_in& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  std::memcpy(&out, found->ai_addr, sizeof out);
  freeaddrinfo(found);
  out.sin_port = htons(static_cast<uint16_t>(port));
  return true;
}

bool send_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Reads until the service closes, an error or the time-out; keeps at most
// 511 bytes. Once the buffer is full the reading stops: anything beyond it
// would be discarded anyway, and an endless response must not hold the start.
size_t receive_response(int fd, char* buffer) {
  size_t held = 0;
  while (held < RESPONSE_KEEP) {
    const ssize_t n = recv(fd, buffer + held, RESPONSE_KEEP - held, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    held += static_cast<size_t>(n);
  }
  buffer[held] = 0;
  return held;
}

}  // namespace

int lookup_public_address(const char* host, int port, char* result) {
  if (host == nullptr || host[0] == 0 || result == nullptr) return 1;
  sockaddr_in address{};
  if (!resolve_ipv4(host, port, address)) return 1;

  Socket sock(socket(AF_INET, SOCK_STREAM, 0));
  if (sock.fd() < 0) return 1;
  timeval timeout{};
  timeout.tv_sec = RECEIVE_TIMEOUT_S;
  setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // The send time-out also bounds the connect, so an unreachable service
  // cannot stall the start for minutes.
  setsockopt(sock.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(sock.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return 1;

  char request[512];
  const int len = std::snprintf(request, sizeof request,
                                "GET /n09230945.asp HTTP/1.0\r\n"
                                "Accept: */*\r\n"
                                "Host: %s\r\n"
                                "User-Agent: MSIE\r\n"
                                "\r\n",
                                host);
  if (len < 0 || static_cast<size_t>(len) >= sizeof request) return 1;
  if (!send_all(sock.fd(), request, static_cast<size_t>(len))) return 1;

  char response[RESPONSE_KEEP + 1];
  receive_response(sock.fd(), response);
  return parse_lookup_response(response, result, RESULT_SIZE);
}

int parse_lookup_response(const char* response, char* result, size_t result_cap) {
  if (response == nullptr || result == nullptr || result_cap == 0) return 1;
  static constexpr char LENGTH_FIELD[] = "Content-Length:";
  const char* field = std::strstr(response, LENGTH_FIELD);
  if (field == nullptr) return 1;
  const char* number = field + sizeof LENGTH_FIELD - 1;
  // One character (the space) is skipped, but never the end of the text.
  if (*number == 0) return 1;
  number++;
  // Read as "%i" reads (decimal, 0x hexadecimal, leading-0 octal), but wide
  // and checked, so a huge or negative length cannot reach the copy.
  char* end = nullptr;
  const long long length = std::strtoll(number, &end, 0);
  if (end == number || length < 0) return 1;

  const char* header_end = std::strstr(response, "\r\n\r\n");
  if (header_end == nullptr) return 1;
  const char* body = header_end + 4;
  size_t n = std::strlen(body);
  if (static_cast<unsigned long long>(length) < n) n = static_cast<size_t>(length);
  if (n > result_cap - 1) n = result_cap - 1;
  std::memcpy(result, body, n);
  result[n] = 0;
  return 0;
}

uint32_t address_number(const char* dotted) {
  const in_addr_t a = inet_addr(dotted != nullptr ? dotted : "");
  uint8_t b[4];
  std::memcpy(b, &a, 4);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}
