/*
 * Gives tests a bare Server record, with no network host created here, whose outgoing messages are
 * logged in sent, and compares two such logs.
 */
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstring>

#include "world/map.h"

TestServer::TestServer() : server(new Server) {
  server_init_record(*server);
  set_send_log(*server, &sent);
}

TestServer::~TestServer() { server_free_record(*server); }

std::vector<SentMessage> TestServer::of_type(uint8_t type) const {
  std::vector<SentMessage> out;
  for (const auto& m : sent)
    if (!m.data.empty() && m.data[0] == type) out.push_back(m);
  return out;
}

void expect_same_sent(const std::vector<SentMessage>& got, const std::vector<SentMessage>& want) {
  // A size mismatch returns from this helper at once, which keeps got[i] in range below; the
  // calling test itself carries on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(got[i].to, want[i].to) << "message " << i;
    EXPECT_EQ(got[i].flags, want[i].flags) << "message " << i;
    EXPECT_TRUE(got[i].data == want[i].data) << "message " << i;
  }
}
