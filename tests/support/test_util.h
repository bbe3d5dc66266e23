// Shared helpers for tests: a fresh server record with a map and a capture
// of every message the send layer is given.
#pragma once
#include <memory>
#include <vector>

#include "shell/server.h"
#include "tests/support/send_log.h"

struct TestServer {
  std::unique_ptr<Server> server;
  std::vector<SentMessage> sent;
  TestServer();
  ~TestServer();
  Server& s() { return *server; }
  // Messages of one type captured so far.
  std::vector<SentMessage> of_type(uint8_t type) const;
};
