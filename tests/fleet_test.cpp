// The Agones SDK link against a fake sidecar on loopback: what is said in
// which order, the players label, the pings following the main loop, a
// sidecar that is down, and the real server speaking to it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fleet/fleet.h"
#include "ops/config_keys.h"
#include "ops/version.h"
#include "ops/config.h"
#include "tests/support/fake_sidecar.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"

namespace {

constexpr int SHORT_TIMEOUT_MS = 300;
constexpr int SHORT_RETRY_MS = 100;


// A fleet link for the sidecar on port, begun at time 0 with no players.
void begin_on(FleetState& f, int port, int after_win = 0) {
  const std::string var = "AGONES_SDK_HTTP_PORT=" + std::to_string(port);
  const char* env[] = {var.c_str(), nullptr};
  fleet_configure(f, 0, after_win, env);
  ASSERT_TRUE(f.enabled);
  fleet_begin(f, 0, 0, 0, SHORT_TIMEOUT_MS, SHORT_RETRY_MS);
}

// The main loop's passes at 60 Hz of simulated time, from..to milliseconds.
unsigned passes(FleetState& f, uint64_t from, uint64_t to, int players = 0, int wins = 0) {
  unsigned events = 0;
  for (uint64_t t = from; t <= to; t += 16) events |= fleet_step(f, t, players, wins);
  return events;
}

TEST(Fleet, OnWithTheSidecarPortOrTheKey) {
  struct Case {
    const char* env;
    int agones;
    bool enabled;
    int port;
  } cases[] = {
      {nullptr, 0, false, FLEET_DEFAULT_SDK_PORT},
      {nullptr, 1, true, FLEET_DEFAULT_SDK_PORT},
      {"AGONES_SDK_HTTP_PORT=35651", 0, true, 35651},
      {"AGONES_SDK_HTTP_PORT=35652", 1, true, 35652},
      {"AGONES_SDK_HTTP_PORT=none", 0, true, FLEET_DEFAULT_SDK_PORT},
      {"AGONES_SDK_GRPC_PORT=9357", 0, false, FLEET_DEFAULT_SDK_PORT},
  };
  for (const Case& c : cases) {
    const char* env[] = {"PATH=/bin", c.env, nullptr};
    FleetState f{};
    fleet_configure(f, c.agones, 0, env);
    EXPECT_EQ(f.enabled, c.enabled) << (c.env ? c.env : "-") << " agones=" << c.agones;
    EXPECT_EQ(f.sdk_port, c.port) << (c.env ? c.env : "-");
  }
}

TEST(Fleet, ReadyThenHealthPingsThenShutdownAtExit) {
  FakeSidecar sidecar(35653);
  ASSERT_TRUE(sidecar.listening());
  FleetState f{};
  begin_on(f, 35653);
  // One ping per 2 s of the loop's time, each one waited for.
  for (int i = 0; i < 3; i++) {
    passes(f, static_cast<uint64_t>(i) * FLEET_HEALTH_MS, static_cast<uint64_t>(i) * FLEET_HEALTH_MS);
    ASSERT_TRUE(sidecar.wait_for([&] { return sidecar.count("POST /health") >= size_t(i) + 1; }));
  }
  fleet_end(f);
  const std::vector<std::string> r = sidecar.requests();
  const std::vector<std::string> want = {
      "POST /ready {}", "PUT /metadata/label {\"key\": \"players\", \"value\": \"0\"}",
      "POST /health {}", "POST /health {}", "POST /health {}", "POST /shutdown {}"};
  EXPECT_EQ(r, want);
}

TEST(Fleet, PlayerCountLabelFollowsChanges) {
  FakeSidecar sidecar(35654);
  FleetState f{};
  begin_on(f, 35654);
  ASSERT_TRUE(sidecar.wait_for([&] { return sidecar.count("PUT /metadata/label") == 1; }));
  passes(f, 0, 100, 3);
  ASSERT_TRUE(sidecar.wait_for([&] { return sidecar.count("PUT /metadata/label {\"key\": \"players\", \"value\": \"3\"}") == 1; }));
  passes(f, 116, 300, 3);  // unchanged: nothing more
  passes(f, 316, 400, 12);
  ASSERT_TRUE(sidecar.wait_for([&] { return sidecar.count("PUT /metadata/label {\"key\": \"players\", \"value\": \"12\"}") == 1; }));
  fleet_end(f);
  EXPECT_EQ(sidecar.count("PUT /metadata/label"), 3u);  // 0 at ready, 3, 12
}

TEST(Fleet, AStuckLoopStopsTheHealthPings) {
  FakeSidecar sidecar(35655);
  FleetState f{};
  begin_on(f, 35655);
  passes(f, 0, 0);
  ASSERT_TRUE(sidecar.wait_for([&] { return sidecar.count("POST /health") == 1; }));
  // The loop is stuck: no pass for longer than two ping periods. The link's
  // thread is alive, yet pings only what the loop asked for.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * FLEET_HEALTH_MS + 500));
  EXPECT_EQ(sidecar.count("POST /health"), 1u);
  // The loop runs again: the overdue ping goes out at its first pass.
  fleet_step(f, 10 * FLEET_HEALTH_MS, 0, 0);
  EXPECT_TRUE(sidecar.wait_for([&] { return sidecar.count("POST /health") == 2; }));
  fleet_end(f);
}

TEST(Fleet, ASidecarThatIsDownIsReportedOnceAndTriedAgain) {
  FleetState f{};
  begin_on(f, 35656);  // nothing listens there yet
  unsigned downs = 0, backs = 0;
  uint64_t t = 0;
  const auto run_for = [&](int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      const unsigned e = fleet_step(f, t, 0, 0);
      downs += (e & FLEET_SIDECAR_DOWN) != 0;
      backs += (e & FLEET_SIDECAR_BACK) != 0;
      t += 16;
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  };
  run_for(1500);  // ready and pings fail again and again
  EXPECT_EQ(downs, 1u);
  EXPECT_EQ(backs, 0u);
  FakeSidecar sidecar(35656);
  ASSERT_TRUE(sidecar.listening());
  ASSERT_TRUE(sidecar.wait_for([&] {
    run_for(50);
    return sidecar.count("POST /ready") == 1 && sidecar.count("POST /health") > 0;
  }));
  run_for(100);
  EXPECT_EQ(downs, 1u);
  EXPECT_EQ(backs, 1u);
  fleet_end(f);
}

TEST(Fleet, ASidecarThatHangsTimesOutAndIsReportedOnce) {
  FakeSidecar silent(35661, false);
  ASSERT_TRUE(silent.listening());
  FleetState f{};
  begin_on(f, 35661);
  unsigned downs = 0;
  uint64_t t = 0;
  // The loop goes on while every call waits for its time-out.
  ASSERT_TRUE(silent.wait_for([&] {
    downs += (fleet_step(f, t += 16, 0, 0) & FLEET_SIDECAR_DOWN) != 0;
    return silent.count("POST /ready") >= 2;  // timed out and tried again
  }));
  EXPECT_EQ(downs, 1u);
  fleet_end(f, 200);  // returns: the exit is bounded by the time-outs
  EXPECT_EQ(f.link, nullptr);
}

TEST(Fleet, TheEndIsBoundedWhenNobodyAnswers) {
  FleetState f{};
  begin_on(f, 35657);
  const auto start = std::chrono::steady_clock::now();
  fleet_end(f, 500);
  // A generous bound: the point is that the exit does not hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(f.link, nullptr);
}

TEST(Fleet, ShutdownAfterAWinOnlyWhenConfigured) {
  for (int after_win : {0, 1}) {
    FakeSidecar sidecar(35658);
    FleetState f{};
    begin_on(f, 35658, after_win);
    passes(f, 0, 0);
    ASSERT_TRUE(sidecar.wait_for([&] { return sidecar.count("POST /health") == 1; }));
    const unsigned e = passes(f, 16, 100, 0, 1);  // a team won the match
    EXPECT_EQ((e & FLEET_SHUTDOWN_AFTER_WIN) != 0, after_win == 1);
    if (after_win == 1) {
      ASSERT_TRUE(sidecar.wait_for([&] { return sidecar.count("POST /shutdown") == 1; }));
      passes(f, 116, 3 * FLEET_HEALTH_MS, 5, 1);  // nothing follows the shutdown
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(sidecar.requests().back(), "POST /shutdown {}");
      EXPECT_EQ(sidecar.count("POST /health"), 1u);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(sidecar.count("POST /shutdown"), 0u);
    }
    fleet_end(f);
    EXPECT_EQ(sidecar.count("POST /shutdown"), 1u) << "at exit";
  }
}

TEST(Fleet, CheckSaysWhatTheServerWouldTellAgones) {
  RunFolder run;
  run.write("client.exe", "client build");
  run.write("server_config.ini", "[server]\nport = 35602\nagones_shutdown_after_win = 1\n");
  const ProgramResult off = run_program(run.path + "/zdr_server", {"--check"}, run.path);
  EXPECT_EQ(off.out.find("agones:"), std::string::npos) << off.out;
  setenv("AGONES_SDK_HTTP_PORT", "35660", 1);
  const ProgramResult on = run_program(run.path + "/zdr_server", {"--check"}, run.path);
  unsetenv("AGONES_SDK_HTTP_PORT");
  EXPECT_NE(on.out.find("\nagones: SDK sidecar at 127.0.0.1:35660, shutdown after a won match and at exit\n"),
            std::string::npos) << on.out;
}

// The real server with Agones' variable set: ready after the ready line, a
// label per join, health pings, and the shutdown last when it quits.
TEST(Fleet, TheServerSpeaksToTheSidecar) {
  FakeSidecar sidecar(35659);
  ASSERT_TRUE(sidecar.listening());
  RunFolder run;
  const std::string client_file = "client build";
  run.write("client.exe", client_file);
  run.write("server_config.ini", "[server]\nport = 35600\n");
  setenv("AGONES_SDK_HTTP_PORT", "35659", 1);
  ServerProcess p;
  ASSERT_TRUE(p.start(run));
  unsetenv("AGONES_SDK_HTTP_PORT");
  ASSERT_TRUE(p.wait_for(std::string(" version=") + zdr_version() + "\n")) << p.output;
  ASSERT_TRUE(p.wait_for(en_report(160, 35659))) << p.output;
  ASSERT_TRUE(sidecar.wait_for([&] { return sidecar.count("POST /health") >= 1; }));
  EXPECT_EQ(sidecar.requests().front(), "POST /ready {}");

  TestClient c;
  ASSERT_TRUE(c.join_server(35600, client_file, 0, "fleet"));
  EXPECT_TRUE(sidecar.wait_for(
      [&] { return sidecar.count("PUT /metadata/label {\"key\": \"players\", \"value\": \"1\"}") == 1; }));
  EXPECT_TRUE(sidecar.wait_for([&] { return sidecar.count("POST /health") >= 2; }));

  p.send("quit\n");
  EXPECT_EQ(p.wait_exit(), 0) << p.output;
  const std::vector<std::string> r = sidecar.requests();
  EXPECT_EQ(r.back(), "POST /shutdown {}");
  EXPECT_EQ(sidecar.count("POST /shutdown"), 1u);
  EXPECT_EQ(sidecar.count("POST /ready"), 1u);
}

}  // namespace
