// The real server's HTTP endpoint against clients that never finish: a
// request must arrive whole within a few seconds however slowly it
// trickles, a full endpoint makes room for a scraper, and a path is served
// only by its exact name. Raw sockets over loopback; the slow ones come from
// other loopback addresses than the scraper, as an attacker's would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "observe/http.h"
#include "observe/http_guard.h"
#include "tests/support/observe_util.h"
#include "tests/support/server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct HttpServer {
  RunFolder run;
  ServerProcess p;
  uint16_t port;
  explicit HttpServer(uint16_t port_) : port(port_) {
    const std::string address = "127.0.0.1:" + std::to_string(port);
    run.write("server_config.ini", "[server]\nport = " + std::to_string(port) + "\nhttp = " + address + "\n");
    run.write("client.exe", "client build");
    EXPECT_TRUE(p.start(run));
    EXPECT_TRUE(p.wait_for(en_report(150, address.c_str()))) << p.output;
    EXPECT_TRUE(p.wait_for("\nready ")) << p.output;
  }
  ~HttpServer() {
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(), 0);
  }
};

// A connection to the endpoint from 127.0.0.<host>; -1 when refused.
int connect_from(int host, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(host));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_text(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

enum Seen { STILL_OPEN, ENDED, ANSWERED };

// What the server did with the connection within wait_ms: nothing, ended it
// without a word, or sent something.
Seen seen(int fd, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return STILL_OPEN;
  char b[256];
  const ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
  return n > 0 ? ANSWERED : ENDED;
}

const std::string PART = "GET /status.json HTTP/1.1\r\nHost: slow\r\n";

TEST(SlowHttp, OnlyTheExactNameIsServed) {
  HttpServer s(41550);
  struct Case {
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"/metrics", 200},          {"/metrics?format=text", 200}, {"/met%72ics", 200},
      {"/metrics%00x", 404},      {"/metrics%00", 404},          {"/status.json%00.html", 404},
      {"/map.png%00", 404},       {"/metrics/", 404},            {"/metricsx", 404},
      {"/metrics%3fx", 404},      {"/%00", 404},
  };
  for (const Case& c : cases) EXPECT_EQ(http_get(s.port, c.path).status, c.status) << c.path;
}

TEST(SlowHttp, ARequestTricklingInIsEndedWithinItsTime) {
  HttpServer s(41551);
  const int fd = connect_from(2, s.port);
  ASSERT_GE(fd, 0);
  // One byte every half second: far inside the idle limit, so only a limit
  // on the whole request ends it. The request would take 30 s to finish.
  const std::string trickle = PART + "X-Slow: " + std::string(PART.size(), 'x');
  const auto began = Clock::now();
  Seen result = STILL_OPEN;
  size_t sent = 0;
  for (; sent < trickle.size() && result == STILL_OPEN; sent++) {
    if (!send_text(fd, trickle.substr(sent, 1))) result = ENDED;
    else result = seen(fd, 500);
  }
  const double lived = std::chrono::duration<double>(Clock::now() - began).count();
  EXPECT_EQ(result, ENDED) << "after " << sent << " of " << trickle.size() << " bytes";
  EXPECT_LT(sent, trickle.size());
  EXPECT_GE(lived, HTTP_REQUEST_SECONDS - 0.5);  // never before its time
  ::close(fd);
  // The endpoint serves the next client as before.
  EXPECT_EQ(http_get(s.port, "/metrics").status, 200);
}

TEST(SlowHttp, AFullEndpointMakesRoomForAScrape) {
  HttpServer s(41552);
  // Every connection taken by requests that never finish, eight from each
  // of eight addresses (the per-address limit), opened one after another.
  std::vector<int> slow;
  for (unsigned i = 0; i < HTTP_CONNECTIONS; i++) {
    const int fd = connect_from(2 + static_cast<int>(i / HTTP_CONNECTIONS_PER_ADDRESS), s.port);
    ASSERT_GE(fd, 0) << i;
    ASSERT_TRUE(send_text(fd, PART)) << i;
    slow.push_back(fd);
  }
  // The server takes connections in in the order they came, so the
  // scraper's is the newest whenever it is taken in.
  const HttpResponse r = http_get(s.port, "/metrics");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("zdr_"), std::string::npos);
  // The oldest made room; the newest is still there, well inside its time.
  EXPECT_EQ(seen(slow.front(), 3000), ENDED);
  EXPECT_EQ(seen(slow.back(), 0), STILL_OPEN);
  unsigned open = 0;
  for (int fd : slow) open += seen(fd, 0) == STILL_OPEN ? 1 : 0;
  EXPECT_EQ(open, HTTP_CONNECTIONS - 1);
  for (int fd : slow) ::close(fd);
}

}  // namespace
