// A blocking remote-console client with time-outs: the zdr_rcon tool and
// the tests speak to the server through it. A command's answer is collected
// with the usual end mark: an empty value packet with a second id is sent
// right after the command, and since the server answers in order, the
// answer is every packet before that id comes back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "ops/rcon_packet.h"

enum RconClientResult : uint8_t {
  RCON_CLIENT_OK,
  RCON_CLIENT_REFUSED,    // wrong password, or the server closed the connection
  RCON_CLIENT_UNREACHED,  // no connection (host unknown, nobody listening, time-out connecting)
  RCON_CLIENT_TIMEOUT,    // connected, but no answer in time
};

struct RconClient {
  int fd = -1;
  RconReader in;
  int32_t next_id = 1;
  double timeout_s = 10.0;

  RconClient() = default;
  ~RconClient();  // closes the connection
  RconClient(const RconClient&) = delete;
  RconClient& operator=(const RconClient&) = delete;
};

// Connects to host (a name, an IPv4 or IPv6 address) and port; from_address,
// when given, is the local address to send from (tests speak from several
// loopback addresses).
RconClientResult rcon_client_connect(RconClient& c, const char* host, uint16_t port,
                                     const char* from_address = nullptr);
RconClientResult rcon_client_login(RconClient& c, const std::string& password);
// Runs one command; answer is the joined bodies of its answer packets, and
// packets the number of them.
RconClientResult rcon_client_command(RconClient& c, const std::string& command, std::string& answer,
                                     int* packets = nullptr);
void rcon_client_close(RconClient& c);

// The pieces, for tests that break the rules on purpose.
bool rcon_client_send(RconClient& c, const void* data, size_t len);
bool rcon_client_send_packet(RconClient& c, int32_t id, int32_t type, const std::string& body);
// One packet (body copied out); false on time-out or a closed connection
// (closed then says which).
struct RconReply {
  int32_t id;
  int32_t type;
  std::string body;
};
bool rcon_client_read(RconClient& c, RconReply& out, double timeout_s, bool* closed = nullptr);
// Waits until the server closes the connection; false when it is still open after timeout_s.
bool rcon_client_wait_closed(RconClient& c, double timeout_s);
