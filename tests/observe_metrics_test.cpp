// What a dashboard and a server browser read, against a live server with a
// near and a far player (a delaying relay): every /metrics family through
// the strict text-format parser and promtool check metrics, the alert rules
// through promtool test rules, and the query's per-player round trips,
// game-type key and rules without empty values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "observe/observe.h"
#include "ops/version.h"
#include "shell/console.h"
#include "shell/map_change.h"
#include "tests/support/observe_util.h"
#include "tests/support/prometheus_parse.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "tests/support/udp_relay.h"
#include "world/map.h"

// Ports 41230..41239 are this file's: each test of the fixture takes three
// (game, HTTP, relay), since ctest runs them side by side.

namespace {

const std::string PROMTOOL = ZDR_PROMTOOL;

#define SKIP_WITHOUT_PROMTOOL() \
  if (PROMTOOL.empty()) GTEST_SKIP() << "SKIPPED: promtool is not installed (./setup.sh test fetches it)"

// Joins through 127.0.0.1:port (a relay) instead of the server's own port.
int join_via(LiveServer& live, TestClient& c, uint16_t port, int team, const char* name) {
  if (!c.connect_via(live, port)) return -1;
  JoinSequence js;
  if (!c.collect_join(js)) return -1;
  const int slot = js.state_data.at(1);
  c.join(team, 0, name);
  return live.pump_until([&] { return c.count_of(MSG_CREATE_PLAYER) > 0; }) ? slot : -1;
}

struct Observed : ::testing::Test {
  TempDir dir;
  std::unique_ptr<LiveServer> live;
  std::unique_ptr<UdpRelay> relay;
  TestClient near, far, gone, wrong;
  int near_slot = -1, far_slot = -1;
  uint16_t game_port = 0, http_port = 0;

  void start(uint16_t base) {
    game_port = base;
    http_port = static_cast<uint16_t>(base + 1);
    load_english();
    live = std::make_unique<LiveServer>(game_port, MODE_CTF, 16);
    ASSERT_TRUE(live->ok());
    Server& s = live->s();
    std::snprintf(s.cfg.http, sizeof s.cfg.http, "127.0.0.1:%u", http_port);
    ASSERT_TRUE(observe_start(s));
    live->ticking = true;
    relay = std::make_unique<UdpRelay>(static_cast<uint16_t>(base + 2), game_port, 60);  // 120 ms round trip
    ASSERT_TRUE(relay->ok());
    near_slot = join_live(*live, near, 0, "near");
    far_slot = join_via(*live, far, relay->port(), 1, "far");
    ASSERT_GE(near_slot, 0);
    ASSERT_GE(far_slot, 0);
    // What the counters count: a refusal, a kick by the console, a ban of
    // an address, a map change.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(wrong.connect(*live, 0x1234u));
    ASSERT_TRUE(wrong.wait_disconnect());
    const int g = join_live(*live, gone, 0, "gone");
    ASSERT_GE(g, 0);
    console_run_line(s, ("kick " + std::to_string(g)).c_str());
    console_run_line(s, "banip 203.0.113.0/24 60 abuse");
    s.net.admission.last_kicked_address = 0;
    ASSERT_TRUE(map_save_vxl(*s.map, "next.vxl"));
    schedule_map_change(s, "next.vxl", MapPlan{});
    ASSERT_TRUE(live->pump_until([&] { return s.counters->map_changes == 1; }, 60));
    // Both players join the new match; eight seconds of ticks let their
    // round trips be sampled once a second and snapshots be published.
    live->pump_times(60);
    near.join(0, 0, "near");
    far.join(1, 0, "far");
    ASSERT_TRUE(live->pump_until([&] { return s.match.players[near_slot].team == 0 && s.match.players[far_slot].team == 1; }));
    live->pump_times(60 * 8);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    if (live) observe_stop(live->s());
  }
};

TEST_F(Observed, EveryMetricIsStrictTextFormatAndSaysWhatHappened) {
  ASSERT_NO_FATAL_FAILURE(start(41230));
  const HttpResponse r = http_get(http_port, "/metrics");
  ASSERT_EQ(r.status, 200);
  const PromText t = parse_prometheus(r.body);
  ASSERT_EQ(t.error, "") << r.body;
  struct Family {
    const char* name;
    const char* type;
  } families[] = {
      {"zdr_players", "gauge"},
      {"zdr_players_joined", "gauge"},
      {"zdr_team_players", "gauge"},
      {"zdr_player_slots", "gauge"},
      {"zdr_ticks_total", "counter"},
      {"zdr_late_ticks_total", "counter"},
      {"zdr_tick_work_seconds", "histogram"},
      {"zdr_messages_received_total", "counter"},
      {"zdr_bytes_sent_total", "counter"},
      {"zdr_bytes_received_total", "counter"},
      {"zdr_packets_sent_total", "counter"},
      {"zdr_packets_received_total", "counter"},
      {"zdr_map_transfers", "gauge"},
      {"zdr_player_round_trip_seconds", "histogram"},
      {"zdr_joins_total", "counter"},
      {"zdr_refusals_total", "counter"},
      {"zdr_disconnects_total", "counter"},
      {"zdr_kicks_total", "counter"},
      {"zdr_bans_total", "counter"},
      {"zdr_map_changes_total", "counter"},
      {"zdr_stats_dropped_total", "counter"},
      {"zdr_team_score", "gauge"},
      {"zdr_info", "gauge"},
      {"zdr_build_info", "gauge"},
      {"process_cpu_seconds_total", "counter"},
      {"process_resident_memory_bytes", "gauge"},
      {"process_virtual_memory_bytes", "gauge"},
      {"process_start_time_seconds", "gauge"},
      {"process_open_fds", "gauge"},
      {"process_max_fds", "gauge"},
  };
  for (const Family& f : families) {
    ASSERT_TRUE(t.types.count(f.name)) << f.name << " is missing\n" << r.body;
    EXPECT_EQ(t.types.at(f.name), f.type) << f.name;
  }
  EXPECT_EQ(t.types.size(), std::size(families)) << "a family without its test\n" << r.body;
  const std::string readme = read_file(std::string(ZDR_SOURCE_DIR) + "/README.md");
  for (const Family& f : families)
    EXPECT_NE(readme.find(std::string("`") + f.name + "`"), std::string::npos) << f.name << " is not in the README";

  // Players, by team with the team's name.
  EXPECT_EQ(t.value("zdr_players"), 2);
  EXPECT_EQ(t.value("zdr_players_joined"), 2);
  EXPECT_EQ(t.value("zdr_team_players", {{"team", "1"}, {"team_name", "Blue"}}), 1);
  EXPECT_EQ(t.value("zdr_team_players", {{"team", "2"}, {"team_name", "Green"}}), 1);
  // Traffic both ways.
  EXPECT_GT(t.value("zdr_bytes_received_total"), 100);
  EXPECT_GT(t.value("zdr_packets_received_total"), 10);
  EXPECT_GT(t.value("zdr_packets_sent_total"), 10);
  EXPECT_GT(t.value("zdr_bytes_sent_total"), t.value("zdr_packets_sent_total"));
  // Round trips: the joined players sampled once a second (of the test's
  // fast clock); the far one lies above 100 ms, the near one far below.
  const double samples = t.value("zdr_player_round_trip_seconds_count");
  EXPECT_GE(samples, 2 * 8);
  EXPECT_EQ(t.value("zdr_player_round_trip_seconds_bucket", {{"le", "+Inf"}}), samples);
  EXPECT_GE(samples - t.value("zdr_player_round_trip_seconds_bucket", {{"le", "0.1"}}), 1);
  EXPECT_GE(t.value("zdr_player_round_trip_seconds_bucket", {{"le", "0.05"}}), 1);
  EXPECT_GT(t.value("zdr_player_round_trip_seconds_sum"), 0.1);
  // What happened: by reason and by who.
  EXPECT_EQ(t.value("zdr_joins_total"), 5);
  EXPECT_EQ(t.value("zdr_refusals_total", {{"reason", "wrong_build"}}), 1);
  for (const char* reason : {"banned", "full", "per_address", "kicked_address"})
    EXPECT_EQ(t.value("zdr_refusals_total", {{"reason", reason}}), 0) << reason;
  EXPECT_EQ(t.value("zdr_disconnects_total", {{"reason", "kicked"}}), 1);
  for (const char* reason : {"left", "timed_out", "too_slow", "join_timeout", "banned", "flooding", "budget"})
    EXPECT_EQ(t.value("zdr_disconnects_total", {{"reason", reason}}), 0) << reason;
  EXPECT_EQ(t.value("zdr_kicks_total", {{"by", "console"}}), 1);
  for (const char* by : {"server", "admin", "vote"}) EXPECT_EQ(t.value("zdr_kicks_total", {{"by", by}}), 0) << by;
  EXPECT_EQ(t.value("zdr_bans_total", {{"by", "console"}}), 1);
  EXPECT_EQ(t.value("zdr_bans_total", {{"by", "admin"}}), 0);
  EXPECT_EQ(t.value("zdr_map_changes_total"), 1);
  // The map and mode being played, and the version.
  EXPECT_EQ(t.value("zdr_info", {{"map", "next"}, {"mode", "ctf"}, {"version", zdr_version()}}), 1);
  EXPECT_EQ(t.value("zdr_build_info", {{"version", zdr_version()}}), 1);
  // The process as every exporter names it.
  EXPECT_GT(t.value("process_cpu_seconds_total"), 0);
  EXPECT_GT(t.value("process_resident_memory_bytes"), 1 << 20);
  EXPECT_GE(t.value("process_virtual_memory_bytes"), t.value("process_resident_memory_bytes"));
  const double started = t.value("process_start_time_seconds");
  EXPECT_LE(started, static_cast<double>(std::time(nullptr)));
  EXPECT_GT(started, static_cast<double>(std::time(nullptr)) - 3600);
  EXPECT_GE(t.value("process_open_fds"), 3);
  EXPECT_GE(t.value("process_max_fds"), t.value("process_open_fds"));

  if (PROMTOOL.empty()) GTEST_SKIP() << "SKIPPED: promtool is not installed (./setup.sh test fetches it)";
  const std::string file = dir.path + "/metrics.txt";
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(r.body.data(), 1, r.body.size(), f);
  std::fclose(f);
  const ProgramResult check = run_program("/bin/sh", {"-c", PROMTOOL + " check metrics < " + file}, dir.path);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out + check.err, "") << "promtool's lint found something";
}

TEST_F(Observed, TheLabelOfAMapNameKeepsItsQuotes) {
  ASSERT_NO_FATAL_FAILURE(start(41233));
  Server& s = live->s();
  server_set_map_name(s, "vxl/plain \"one\".vxl");
  observe_publish(s);
  const HttpResponse r = http_get(http_port, "/metrics");
  const PromText t = parse_prometheus(r.body);
  ASSERT_EQ(t.error, "") << r.body;
  EXPECT_EQ(t.value("zdr_info", {{"map", "plain \"one\""}, {"mode", "ctf"}, {"version", zdr_version()}}), 1);
}

TEST_F(Observed, TheQueryGivesEachPlayerTheRoundTripEnetMeasuresForIt) {
  ASSERT_NO_FATAL_FAILURE(start(41236));
  QuerySocket sock;
  sock.send(game_port, query_datagram("getstatus"));  // as qstat asks: no challenge
  const std::vector<std::string> replies = sock.collect(*live, 40);
  ASSERT_EQ(replies.size(), 1u);
  const QueryReply q = parse_query_reply(replies[0]);
  ASSERT_TRUE(q.well_formed) << replies[0];
  EXPECT_EQ(q.get("g_gametype"), "ctf");
  EXPECT_EQ(q.get("gametype"), "ctf");
  // No rule without a value: the challenge is left out when none was sent.
  for (const auto& [key, value] : q.pairs) EXPECT_FALSE(value.empty()) << key;
  EXPECT_EQ(replies[0].find("\\challenge\\"), std::string::npos) << replies[0];
  ASSERT_EQ(q.players.size(), 2u);
  int ping[2] = {-1, -1};
  for (const std::string& line : q.players) {
    const int team = line.back() - '0';
    ping[team - 1] = std::atoi(line.c_str() + line.find(' ') + 1);
  }
  Server& s = live->s();
  EXPECT_EQ(ping[0], static_cast<int>(net_round_trip_time(s.net.out, near_slot)));
  EXPECT_EQ(ping[1], static_cast<int>(net_round_trip_time(s.net.out, far_slot)));
  EXPECT_GE(ping[1], 100) << "120 ms through the relay";
  EXPECT_LT(ping[0], ping[1] - 50) << "the near player is near";
}

TEST(PrometheusRules, TheAlertsAndTheirTestsPass) {
  SKIP_WITHOUT_PROMTOOL();
  const std::string folder = std::string(ZDR_SOURCE_DIR) + "/deploy/prometheus";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"check", "rules", "alerts.yml"},
                                                std::vector<std::string>{"test", "rules", "alerts_test.yml"},
                                                std::vector<std::string>{"check", "config", "prometheus.yml"}}) {
    const ProgramResult r = run_program(PROMTOOL, args, folder);
    EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("SUCCESS"), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
