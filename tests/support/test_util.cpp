#include "tests/support/test_util.h"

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
