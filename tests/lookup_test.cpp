/*
 * Tests the client that asks an HTTP service for an address, and the parser behind it. Each socket
 * test uses its own loopback port, calls lookup_public_address, and checks the return code and
 * often the result text. The fake service answers one connection from its own thread, and joining
 * that thread is what makes the recorded request readable. The parser tests need no socket: they
 * feed response text straight in.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/lookup.h"

namespace {

// A one-connection HTTP service on loopback: reads the request, then sends
// the given pieces (pausing between them so they travel as separate
// segments), or stays silent until the client gives up.
class FakeLookupService {
 public:
  // The thread starts only after listen succeeds, so a lookup made once ok() holds finds the port
  // open. accept then waits without limit, so a test must connect once or the destructor's join
  // never returns.
  FakeLookupService(int port, std::vector<std::string> pieces, bool silent = false)
      : pieces_(std::move(pieces)), silent_(silent) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // When the service closes first, the port can stay in TIME_WAIT; without this option a quick
    // rerun could fail to bind it.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          listen(listener_, 1) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~FakeLookupService() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  bool ok() const { return ok_; }
  // Waits for serve() to end before reading request_, which has no lock. Call it after the lookup;
  // the destructor then finds nothing left to join.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve() {
    const int c = accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[1024];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<size_t>(n));
    }
    if (silent_) {
      while (recv(c, buf, sizeof buf, 0) > 0) {  // until the client closes
      }
    } else {
      for (const std::string& piece : pieces_) {
        // The client may hang up before the last piece; without MSG_NOSIGNAL that could raise
        // SIGPIPE and end the whole test program.
        send(c, piece.data(), piece.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    }
    close(c);
  }

  std::vector<std::string> pieces_;
  bool silent_;
  int listener_ = -1;
  bool ok_ = false;
  std::string request_;
  std::thread thread_;
};

const std::string GOOD = "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\n1.2.3.4";

}  // namespace

TEST(Lookup, SendsTheExactRequestAndReturnsTheBody) {
  FakeLookupService service(33350, {GOOD});
  ASSERT_TRUE(service.ok());
  char result[260];
  ASSERT_EQ(lookup_public_address("127.0.0.1", 33350, result), 0);
  EXPECT_STREQ(result, "1.2.3.4");
  // The first octet lands in the lowest byte: 1 + 2*256 + 3*65536 + 4*16777216 = 67305985.
  EXPECT_EQ(address_number(result), 67305985u);
  EXPECT_EQ(service.request(),
            "GET /n09230945.asp HTTP/1.0\r\nAccept: */*\r\nHost: 127.0.0.1\r\n"
            "User-Agent: MSIE\r\n\r\n");
}

TEST(Lookup, ResponseSplitOverSeveralSegmentsIsReadWhole) {
  // The cuts fall inside the header name, the blank line and the body, so parsing before the last
  // piece would miss something.
  FakeLookupService service(33351,
                            {"HTTP/1.0 200 OK\r\nContent-Le", "ngth: 7\r\n", "\r", "\n1.2.", "3.4"});
  ASSERT_TRUE(service.ok());
  char result[260];
  ASSERT_EQ(lookup_public_address("127.0.0.1", 33351, result), 0);
  EXPECT_STREQ(result, "1.2.3.4");
}

TEST(Lookup, ResponseWithoutContentLengthFails) {
  FakeLookupService service(33352, {"HTTP/1.0 200 OK\r\n\r\n1.2.3.4"});
  ASSERT_TRUE(service.ok());
  char result[260];
  EXPECT_EQ(lookup_public_address("127.0.0.1", 33352, result), 1);
}

TEST(Lookup, OnlyTheFirst511BytesAreKept) {
  // Header padding pushes the blank line past byte 511: it is never seen.
  const std::string pad = "X-Pad: " + std::string(600, 'p') + "\r\n";
  // The first two lines take 36 bytes and the padding 609, so the blank line starts at offset 645.
  FakeLookupService late(33353, {"HTTP/1.0 200 OK\r\nContent-Length: 7\r\n" + pad + "\r\n1.2.3.4"});
  ASSERT_TRUE(late.ok());
  char result[260];
  EXPECT_EQ(lookup_public_address("127.0.0.1", 33353, result), 1);

  // A long body is cut at what the buffer held (and at the result's size).
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 900\r\n\r\n";
  // The head takes 40 bytes, leaving 471 of the 511 for the body; the 260-byte result then holds
  // 259 characters and the terminator.
  FakeLookupService big(33354, {head + std::string(900, '9')});
  ASSERT_TRUE(big.ok());
  ASSERT_EQ(lookup_public_address("127.0.0.1", 33354, result), 0);
  EXPECT_EQ(std::string(result), std::string(259, '9'));
}

TEST(Lookup, SilentServiceEndsAfterTheReceiveTimeOut) {
  FakeLookupService service(33355, {}, true);
  ASSERT_TRUE(service.ok());
  char result[260];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lookup_public_address("127.0.0.1", 33355, result), 1);
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST(Lookup, UnreachableOrUnnamedServiceFails) {
  char result[260];
  EXPECT_EQ(lookup_public_address("", 80, result), 1);
  EXPECT_EQ(lookup_public_address("127.0.0.1", 33356, result), 1);  // nothing listens
  EXPECT_EQ(lookup_public_address("no-such-host.invalid", 80, result), 1);
}

TEST(LookupParse, HeaderRulesAndBounds) {
  // A null body marks a row that must fail, and its result text is not compared. On success the
  // stated length cuts the body: 3 gives "1.2".
  struct Case {
    const char* response;
    int rc;
    const char* body;
  } cases[] = {
      {"Content-Length: 7\r\n\r\n1.2.3.4", 0, "1.2.3.4"},
      {"Content-Length: 3\r\n\r\n1.2.3.4", 0, "1.2"},
      {"Content-Length: 99\r\n\r\n1.2.3.4", 0, "1.2.3.4"},  // no more than held
      {"Content-Length: 010\r\n\r\n123456789", 0, "12345678"},  // %i reads octal
      {"Content-Length: 0x3\r\n\r\n123456789", 0, "123"},
      // One character is skipped whatever it is; %i then skips the line
      // breaks and reads the body's first number.
      {"Content-Length:7\r\n\r\n1.2.3.4", 0, "1"},
      {"Content-Length: 7\r\n1.2.3.4", 1, nullptr},       // no blank line
      {"Content-Length: x\r\n\r\n1.2.3.4", 1, nullptr},
      {"Content-Length: -5\r\n\r\n1.2.3.4", 1, nullptr},
      {"Content-Length:", 1, nullptr},  // ends right after the field name
      {"Content-Length: ", 1, nullptr},
      {"content-length: 7\r\n\r\n1.2.3.4", 1, nullptr},
      {"", 1, nullptr},
  };
  for (const Case& c : cases) {
    char result[260] = "unchanged";
    EXPECT_EQ(parse_lookup_response(c.response, result, sizeof result), c.rc) << c.response;
    if (c.body != nullptr) {
      EXPECT_STREQ(result, c.body) << c.response;
    }
  }
  char small[4];
  // Seven characters do not fit in four bytes: three and the terminator are kept, and the call
  // still returns 0.
  ASSERT_EQ(parse_lookup_response("Content-Length: 7\r\n\r\n1.2.3.4", small, sizeof small), 0);
  EXPECT_STREQ(small, "1.2");
}

TEST(LookupParse, AddressNumberFollowsTheInetAddrRule) {
  EXPECT_EQ(address_number("1.2.3.4"), 67305985u);
  EXPECT_EQ(address_number("127.0.0.1"), 0x0100007Fu);
  EXPECT_EQ(address_number("not an address"), 0xFFFFFFFFu);
  EXPECT_EQ(address_number(""), 0xFFFFFFFFu);
}
