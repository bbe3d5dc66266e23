/*
 * Runs a small HTTP server on its own thread so that a test can see what a client asked. The
 * constructor listens before it starts the thread, so a client may connect as soon as the object
 * exists. The thread serves one connection at a time and records each complete request before it
 * replies. The recorded list is shared with the test's thread under lock_, and stop_ ends the
 * thread's loops.
 */
#include "tests/support/fake_sidecar.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

FakeSidecar::FakeSidecar(int port, bool answers) : answers_(answers) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

FakeSidecar::~FakeSidecar() {
  // The flag goes first, then the join, then the close, because the thread polls fd_ until it
  // ends. An idle server notices the flag within about 50 ms.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

void FakeSidecar::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) continue;
    answer(client);
    close(client);
  }
}

// One request per connection: the answer says the connection closes.
void FakeSidecar::answer(int client) {
  std::string in;
  char buf[1024];
  size_t body_at = std::string::npos, length = 0;
  // Reads until the headers and the announced body are both in. With headers of 80 bytes and a
  // length of 2, it goes on until in holds 82 bytes.
  while (body_at == std::string::npos || in.size() < body_at + length) {
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return;
    const ssize_t n = recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    in.append(buf, static_cast<size_t>(n));
    if (body_at == std::string::npos && in.find("\r\n\r\n") != std::string::npos) {
      body_at = in.find("\r\n\r\n") + 4;
      const size_t cl = in.find("Content-Length: ");
      // 16 is the length of "Content-Length: ". The cl < body_at test keeps the same text inside a
      // body from counting, and without the header the length stays 0.
      if (cl != std::string::npos && cl < body_at) length = std::strtoul(in.c_str() + cl + 16, nullptr, 10);
    }
  }
  const size_t first_space = in.find(' ');
  const size_t second_space = in.find(' ', first_space + 1);
  // "POST /health HTTP/1.1" with the body {} is kept as "POST /health {}"; a request without a
  // body keeps the trailing space.
  const std::string line = in.substr(0, second_space) + " " + in.substr(body_at, length);
  {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(line);
  }
  if (!answers_) {  // held until the caller gives up
    while (!stop_) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && recv(client, buf, sizeof buf, 0) <= 0) return;
    }
    return;
  }
  const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                       "Connection: close\r\n\r\n{}";
  // MSG_NOSIGNAL makes a client that has already gone an error here instead of a SIGPIPE that
  // would end the test process.
  send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
}

std::vector<std::string> FakeSidecar::requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

size_t FakeSidecar::count(const std::string& prefix) const {
  size_t n = 0;
  // requests() returns a copy, so lock_ is not held while the entries are compared.
  for (const std::string& r : requests())
    if (r.compare(0, prefix.size(), prefix) == 0) n++;
  return n;
}

bool FakeSidecar::wait_for(const std::function<bool()>& done, double timeout_s) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
