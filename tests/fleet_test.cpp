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

// The calls that change the game server's state, in order (no pings, no labels).
std::vector<std::string> state_calls(const FakeSidecar& sidecar) {
  std::vector<std::string> out;
  for (const std::string& r : sidecar.requests())
    if (r.rfind("POST /health", 0) != 0 && r.rfind("PUT /metadata/label", 0) != 0) out.push_back(r);
  return out;
}

// Players come and go: Allocated at the first join, Ready again (or the
// shutdown, for one match per server) when the last one has left, and
// nothing of it with agones_allocate = 0.
TEST(Fleet, AllocatedWhilePlayedOnThenReadyOrShutdownWhenEmpty) {
  struct Case {
    int allocate, after_win;
    std::vector<std::string> calls;  // after the players 0, 1, 2, 0, 1
    unsigned events;
  } cases[] = {
      {1, 0, {"POST /ready {}", "POST /allocate {}", "POST /ready {}", "POST /allocate {}", "POST /shutdown {}"},
       FLEET_ALLOCATED | FLEET_READY_AGAIN},
      {1, 1, {"POST /ready {}", "POST /allocate {}", "POST /shutdown {}"}, FLEET_ALLOCATED | FLEET_SHUTDOWN_EMPTY},
      {0, 0, {"POST /ready {}", "POST /shutdown {}"}, 0},
  };
  int port = 41420;
  for (const Case& c : cases) {
    FakeSidecar sidecar(port);
    ASSERT_TRUE(sidecar.listening());
    const std::string var = "AGONES_SDK_HTTP_PORT=" + std::to_string(port);
    const char* env[] = {var.c_str(), nullptr};
    FleetState f{};
    fleet_configure(f, 0, c.after_win, env, c.allocate);
    fleet_begin(f, 0, 0, 0, SHORT_TIMEOUT_MS, SHORT_RETRY_MS);
    unsigned events = 0;
    uint64_t t = 0;
    size_t labels = 1;  // the one at ready
    for (int players : {0, 1, 2, 0, 1}) {
      events |= passes(f, t, t + 100, players);
      t += 116;
      if (t > 116) labels++;  // the count changed at every step after the first
      // Each step is heard before the next: its label follows its state call.
      ASSERT_TRUE(sidecar.wait_for([&] {
        return f.wish.shutdown ? sidecar.count("POST /shutdown") == 1
                               : sidecar.count("PUT /metadata/label") == labels;
      })) << "allocate=" << c.allocate << " after_win=" << c.after_win << " players=" << players;
    }
    fleet_end(f);
    EXPECT_EQ(state_calls(sidecar), c.calls) << "allocate=" << c.allocate << " after_win=" << c.after_win;
    EXPECT_EQ(events & (FLEET_ALLOCATED | FLEET_READY_AGAIN | FLEET_SHUTDOWN_EMPTY), c.events);
    port++;
  }
}

// Allocated wished for before ready got through (the sidecar started late):
// ready still goes first.
TEST(Fleet, AllocateWaitsForReady) {
  FleetState f{};
  begin_on(f, 41423);  // nothing listens there yet
  passes(f, 0, 300, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(SHORT_TIMEOUT_MS));
  FakeSidecar sidecar(41423);
  ASSERT_TRUE(sidecar.listening());
  uint64_t t = 316;
  ASSERT_TRUE(sidecar.wait_for([&] {
    passes(f, t, t + 32, 1);
    t += 48;
    return sidecar.count("POST /allocate") == 1;
  }));
  fleet_end(f);
  const std::vector<std::string> want = {"POST /ready {}", "POST /allocate {}", "POST /shutdown {}"};
  EXPECT_EQ(state_calls(sidecar), want);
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

const char* const CLIENT_FILE = "client build";

// Starts the real server in run on port with Agones' variable naming the
// sidecar's port.
bool start_under_agones(ServerProcess& p, RunFolder& run, int port, int sidecar_port) {
  run.write("client.exe", CLIENT_FILE);
  run.write("server_config.ini", "[server]\nport = " + std::to_string(port) + "\n");
  setenv("AGONES_SDK_HTTP_PORT", std::to_string(sidecar_port).c_str(), 1);
  const bool started = p.start(run);
  unsetenv("AGONES_SDK_HTTP_PORT");
  return started;
}

// The real server with Agones' variable set: ready after the ready line, a
// label per join, health pings, and the shutdown last when it quits.
TEST(Fleet, TheServerSpeaksToTheSidecar) {
  FakeSidecar sidecar(35659);
  ASSERT_TRUE(sidecar.listening());
  RunFolder run;
  ServerProcess p;
  ASSERT_TRUE(start_under_agones(p, run, 35600, 35659));
  ASSERT_TRUE(p.wait_for(std::string(" version=") + zdr_version() + "\n")) << p.output;
  ASSERT_TRUE(p.wait_for(en_report(160, 35659))) << p.output;
  ASSERT_TRUE(sidecar.wait_for([&] { return sidecar.count("POST /health") >= 1; }));
  EXPECT_EQ(sidecar.requests().front(), "POST /ready {}");

  TestClient c;
  ASSERT_TRUE(c.join_server(35600, CLIENT_FILE, 0, "fleet"));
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

// The real server: a player's join allocates it, and when the player has
// left it is Ready again; the console says both.
TEST(Fleet, TheServerIsAllocatedWhilePlayedOn) {
  FakeSidecar sidecar(41424);
  ASSERT_TRUE(sidecar.listening());
  RunFolder run;
  ServerProcess p;
  ASSERT_TRUE(start_under_agones(p, run, 41425, 41424));
  ASSERT_TRUE(p.wait_for(en_report(160, 41424))) << p.output;
  ASSERT_TRUE(sidecar.wait_for([&] { return sidecar.count("POST /ready") == 1; }));
  EXPECT_EQ(sidecar.count("POST /allocate"), 0u);

  TestClient c;
  ASSERT_TRUE(c.join_server(41425, CLIENT_FILE, 0, "allocated"));
  ASSERT_TRUE(sidecar.wait_for([&] { return sidecar.count("POST /allocate") == 1; }));
  ASSERT_TRUE(p.wait_for(en_report(320))) << p.output;
  c.disconnect();
  ASSERT_TRUE(sidecar.wait_for([&] { return sidecar.count("POST /ready") == 2; }));
  ASSERT_TRUE(p.wait_for(en_report(321))) << p.output;

  p.send("quit\n");
  EXPECT_EQ(p.wait_exit(), 0) << p.output;
  const std::vector<std::string> want = {"POST /ready {}", "POST /allocate {}", "POST /ready {}", "POST /shutdown {}"};
  EXPECT_EQ(state_calls(sidecar), want);
}

}  // namespace
