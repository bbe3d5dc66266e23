// The outside view of the real server binary: the status query on its game
// port, the HTTP endpoint started from the configuration and announced on
// the console, and a second server whose address is taken going on without
// its endpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/observe_util.h"
#include "tests/support/server_process.h"

namespace {

std::string ask(uint16_t port, const std::string& text) {
  QuerySocket sock;
  sock.send(port, query_datagram(text));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    std::vector<std::string> got = sock.drain();
    if (!got.empty()) return got[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "";
}

TEST(ObserveProcessTest, QueryAndEndpointOfTheRealServer) {
  RunFolder run;
  run.write("server_config.ini",
            "[server]\nname = Process View\nport = 34254\nhttp = 127.0.0.1:34254\ngamemode = tc\n");
  run.write("client.exe", "client build");
  ServerProcess p;
  ASSERT_TRUE(p.start(run));
  ASSERT_TRUE(p.wait_for(en_report(150, "127.0.0.1:34254"))) << p.output;
  ASSERT_TRUE(p.wait_for("ready ")) << p.output;

  const QueryReply r = parse_query_reply(ask(34254, "getinfo proc"));
  ASSERT_TRUE(r.well_formed);
  EXPECT_EQ(r.get("challenge"), "proc");
  EXPECT_EQ(r.get("hostname"), "Process View");
  EXPECT_EQ(r.get("mapname"), "lastgen");
  EXPECT_EQ(r.get("gametype"), "tc");
  EXPECT_EQ(r.get("clients"), "0");

  const HttpResponse status = http_get(34254, "/status.json");
  ASSERT_EQ(status.status, 200);
  const nlohmann::json j = nlohmann::json::parse(status.body);
  EXPECT_EQ(j["name"], "Process View");
  EXPECT_EQ(j["mode"], "tc");
  EXPECT_GE(j["state"]["territories"].size(), 3u);
  EXPECT_EQ(http_get(34254, "/map.png").headers["content-type"], "image/png");

  // A second server on another game port finds the HTTP address taken.
  RunFolder run2;
  run2.write("server_config.ini", "[server]\nport = 34253\nhttp = 127.0.0.1:34254\n");
  run2.write("client.exe", "client build");
  ServerProcess p2;
  ASSERT_TRUE(p2.start(run2));
  EXPECT_TRUE(p2.wait_for(en_report(151, "127.0.0.1:34254"))) << p2.output;
  EXPECT_TRUE(p2.wait_for("ready ")) << p2.output;
  EXPECT_TRUE(parse_query_reply(ask(34253, "getstatus two")).well_formed);
  p2.send("quit\n");
  EXPECT_EQ(p2.wait_exit(), 0);

  p.send("quit\n");
  EXPECT_EQ(p.wait_exit(), 0);
}

}  // namespace
