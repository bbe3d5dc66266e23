// Shared helpers for tests: a fresh server record with a map and a capture
// of every message the send layer is given.
#pragma once
#include <memory>
#include <vector>

#include "shell/server.h"
#include "tests/support/send_log.h"

// The same messages in the same order, to the same recipients with the same
// flags (a gtest failure names the first difference).
void expect_same_sent(const std::vector<SentMessage>& got, const std::vector<SentMessage>& want);

struct TestServer {
  std::unique_ptr<Server> server;
  std::vector<SentMessage> sent;
  TestServer();
  ~TestServer();
  Server& s() { return *server; }
  // Messages of one type captured so far.
  std::vector<SentMessage> of_type(uint8_t type) const;
};
