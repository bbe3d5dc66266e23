// What the outbox sent, recorded through its tap: the tests' view of traffic.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct Server;

struct SentMessage {
  int to;  // slot number, or -1 for a broadcast to every connected peer
  uint32_t flags;
  std::vector<uint8_t> data;
};

// Records every message the server's outbox sends into log (null: stops).
void set_send_log(Server& s, std::vector<SentMessage>* log);
