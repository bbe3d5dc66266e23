// The operator's record over the real server and real ENet clients: every
// kind of line an operator looks for (refusals, joins, team changes, chat,
// kills, captures, wins, map changes, moderation with who did it, leaves with
// their reason) on the console and in the log, as text lines with their level
// and as JSON objects with their event and fields; and the counters behind
// the metrics.
#include <gtest/gtest.h>
#include <enet/enet.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "game/chat.h"
#include "game/combat.h"
#include "net/connection.h"
#include "shell/console.h"
#include "shell/map_change.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "world/map.h"

// Ports 41210..41219 are this file's.

namespace {

using json = nlohmann::json;

Message chat(int kind, const std::string& text) {
  Message m(4 + text.size(), 0);
  m[0] = MSG_CHAT_MESSAGE;
  m[2] = static_cast<uint8_t>(kind);
  std::memcpy(m.data() + 3, text.data(), text.size());
  return m;
}

// One line the scenario must have written: its event and level, its text
// as the console showed it, and fields the JSON object must hold.
struct Expected {
  const char* event;
  const char* level;
  std::string text;
  json fields;
};

struct LogRecord : ::testing::TestWithParam<int> {
  TempDir dir;
  std::unique_ptr<LiveServer> live;
  std::vector<Expected> expected;
  std::string console;

  void SetUp() override {
    load_english();
    log_set_enabled(1);
    log_set_format(GetParam());
    log_open("record.log");
    ASSERT_EQ(log_state(), LOG_OPEN);
  }
  void TearDown() override {
    log_close();
    log_set_format(LOG_FORMAT_TEXT);
    log_set_enabled(0);
  }
  // A server on base (text) or base + 1 (JSON): ctest runs both at once.
  void start(uint16_t base, int mode, unsigned players) {
    live = std::make_unique<LiveServer>(static_cast<uint16_t>(base + GetParam()), mode, players);
    ASSERT_TRUE(live->ok());
    s().cfg.game.log_chat = 1;
    testing::internal::CaptureStdout();
  }
  void finish() {
    console = testing::internal::GetCapturedStdout();
    check_log();
  }
  Server& s() { return live->s(); }
  bool slot_free(int slot) { return s().match.players[slot].connected == 0; }
  void expect(const char* event, const char* level, const std::string& text, json fields = json::object()) {
    expected.push_back({event, level, text, std::move(fields)});
  }
  static std::string who(const char* name, int slot) { return en_text(240, name, slot); }

  // Checks every expected line in the log's form, and that every line of
  // the log is well formed.
  void check_log() {
    log_flush();
    const std::string log = read_whole_file(dir.path + "/record.log");
    ASSERT_FALSE(log.empty());
    if (GetParam() == LOG_FORMAT_TEXT) {
      for (const Expected& e : expected) {
        const std::string tag = std::string("[") + (std::string(e.level) == "warn" ? "WARN" : e.level == std::string("error") ? "ERROR" : "INFO") + "] ";
        EXPECT_NE(log.find(tag + e.text + "\n"), std::string::npos) << e.event << ": " << tag << e.text;
        EXPECT_NE(console.find("\n" + e.text + "\n"), std::string::npos) << "console: " << e.text;
      }
      return;
    }
    std::vector<json> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
      json j = json::parse(line, nullptr, false);
      ASSERT_FALSE(j.is_discarded()) << line;
      ASSERT_TRUE(j.contains("time") && j.contains("level") && j.contains("event") && j.contains("text")) << line;
      EXPECT_TRUE(std::string(j["time"]).size() == 24 && std::string(j["time"]).back() == 'Z') << line;
      lines.push_back(std::move(j));
    }
    for (const Expected& e : expected) {
      bool found = false;
      for (const json& j : lines) {
        if (j["event"] != e.event || j["text"] != e.text) continue;
        found = true;
        EXPECT_EQ(j["level"], e.level) << j.dump();
        for (const auto& [k, v] : e.fields.items()) EXPECT_EQ(j[k], v) << k << " in " << j.dump();
      }
      EXPECT_TRUE(found) << e.event << ": " << e.text << "\n" << log;
      EXPECT_NE(console.find("\n" + e.text + "\n"), std::string::npos) << "console: " << e.text;
    }
  }
};

TEST_P(LogRecord, RefusalsJoinsChatKillsCapturesWinsAndMapChanges) {
  ASSERT_NO_FATAL_FAILURE(start(41210, MODE_CTF, 3));

  // A wrong build is refused with both checksums.
  TestClient wrong;
  uint32_t reason = 0;
  ASSERT_TRUE(wrong.connect(*live, 0x1234u));
  ASSERT_TRUE(wrong.wait_disconnect(&reason));
  EXPECT_EQ(reason, 97u);
  char expected_sum[12];
  std::snprintf(expected_sum, sizeof expected_sum, "0x%08x", LIVE_CHECKSUM);
  expect("refused_wrong_build", "warn", en_text(200, "127.0.0.1", "0x00001234", expected_sum),
         {{"address", "127.0.0.1"}, {"reason", "wrong_build"}, {"checksum", "0x00001234"}, {"expected", expected_sum}});

  TestClient alice, bob, carol;
  const int a = join_live(*live, alice, 0, "alice");
  const int b = join_live(*live, bob, 1, "bob");
  const int c = join_live(*live, carol, 0, "carol");
  ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0);
  expect("player_joined", "info", en_text(205, who("alice", a).c_str(), "Blue", "127.0.0.1"),
         {{"slot", a}, {"name", "alice"}, {"team", 1}, {"team_name", "Blue"}, {"address", "127.0.0.1"}});
  expect("player_joined", "info", en_text(205, who("bob", b).c_str(), "Green", "127.0.0.1"), {{"team", 2}});

  // The server is full now, and a fourth client gets no slot.
  TestClient fourth;
  ASSERT_TRUE(fourth.connect(*live));
  live->pump_times(3);
  expect("refused_full", "info", en_text(202, "127.0.0.1"), {{"reason", "full"}});

  // Chat to all and to the team.
  alice.send(chat(1, "hello all"));
  bob.send(chat(2, "psst"));
  ASSERT_TRUE(alice.wait_acknowledged());
  ASSERT_TRUE(bob.wait_acknowledged());
  expect("chat", "info", en_text(214, who("alice", a).c_str(), "hello all"),
         {{"slot", a}, {"channel", "all"}, {"message", "hello all"}});
  expect("chat", "info", en_text(215, who("bob", b).c_str(), "Green", "psst"),
         {{"slot", b}, {"channel", "team"}, {"message", "psst"}, {"team", 2}});

  // A team change kills without a killer, then the change itself.
  carol.send(Message{MSG_CHANGE_TEAM, 0, 1});
  ASSERT_TRUE(live->pump_until([&] { return s().match.players[c].team == 1; }));
  expect("kill", "info", en_text(217, who("carol", c).c_str(), en_text(255).c_str()),
         {{"victim_slot", c}, {"cause", "team_change"}});
  expect("player_team_changed", "info", en_text(206, who("carol", c).c_str(), "Green"), {{"team", 2}});

  // A kill with a killer.
  const Vec3 from{100, 100, 30};
  damage_player(s(), b, 100, a, &from, KILL_HEAD);
  expect("kill", "info", en_text(216, who("alice", a).c_str(), who("bob", b).c_str(), en_text(251).c_str()),
         {{"killer_slot", a}, {"killer_name", "alice"}, {"victim_slot", b}, {"victim_name", "bob"}, {"cause", "head"}});

  // Alice brings the enemy intel home: the capture wins a match of one.
  Match& m = s().match;
  m.cap_limit = 1;
  Player& p = m.players[a];
  p.alive = 1;
  const Objective& base = m.objectives[2];
  p.eye = Vec3{base.x, base.y, base.z - 2.25f};
  m.objectives[1].holder = a;
  m.ops.tick_objectives(s(), 1000);
  expect("intel_captured", "info", en_text(218, who("alice", a).c_str(), "Blue"), {{"slot", a}, {"team", 1}});
  expect("match_won", "info", en_text(220, "Blue", "1", "0"), {{"team", 1}, {"score1", 1}, {"score2", 0}});

  // A map change says what is played now.
  std::filesystem::create_directory("vxl");
  ASSERT_TRUE(map_save_vxl(*s().map, "vxl/next.vxl"));
  schedule_map_change(s(), "vxl/next.vxl", MapPlan{});
  // The new map is read off the tick; the change is made once it is ready.
  const int64_t due = s().map_change_time;
  for (int i = 0; i < 5000 && s().map_change_time != 0; i++) {
    timed_map_change(s(), due, true);
    if (s().map_change_time != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  expect("map_changed", "info", en_text(221, "vxl/next.vxl", "ctf"), {{"map", "vxl/next.vxl"}, {"mode", "ctf"}});
  EXPECT_EQ(s().counters->map_changes, 1u);

  finish();
  EXPECT_EQ(s().counters->refusals[REFUSAL_WRONG_BUILD], 1u);
  EXPECT_EQ(s().counters->refusals[REFUSAL_FULL], 1u);
  EXPECT_EQ(s().counters->joins, 3u);
}

TEST_P(LogRecord, ModerationNamesWhoDidItAndLeavesTheirReason) {
  ASSERT_NO_FATAL_FAILURE(start(41212, MODE_TC, 32));
  TestClient alice, bob, carol, dave;
  const int a = join_live(*live, alice, 0, "alice");
  const int b = join_live(*live, bob, 1, "bob");
  const int c = join_live(*live, carol, 0, "carol");
  const int d = join_live(*live, dave, 1, "dave");
  ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0 && d >= 0);

  // The console makes carol an admin; she kicks bob.
  console_run_line(s(), ("admin " + std::to_string(c)).c_str());
  expect("admin_granted", "info", en_text(213, who("carol", c).c_str(), en_text(242).c_str()),
         {{"slot", c}, {"by", "console"}});
  carol.send(chat(1, "/kick " + std::to_string(b)));
  ASSERT_TRUE(live->pump_until([&] { return slot_free(b); }));
  const std::string admin = en_text(243, who("carol", c).c_str());
  expect("player_kicked", "info", en_text(208, who("bob", b).c_str(), "127.0.0.1", admin.c_str()),
         {{"slot", b}, {"reason", "kicked"}, {"by", "admin"}, {"by_slot", c}, {"by_name", "carol"}});

  // The address kicked last is refused until the next kick.
  TestClient again;
  ASSERT_TRUE(again.connect(*live));
  live->pump_times(3);
  expect("refused_kicked_address", "info", en_text(204, "127.0.0.1"), {{"reason", "kicked_address"}});
  again.disconnect();
  live->pump_times(3);

  // A vote kicks dave with its tally.
  alice.send(chat(1, "/votekick " + std::to_string(d)));
  ASSERT_TRUE(live->pump_until([&] { return s().match.vote_target == d; }));
  alice.send(chat(1, "/y"));
  carol.send(chat(1, "/y"));
  ASSERT_TRUE(live->pump_until([&] { return slot_free(d); }));
  const std::string vote = en_text(244, 2, 2);
  expect("player_kicked", "info", en_text(208, who("dave", d).c_str(), "127.0.0.1", vote.c_str()),
         {{"by", "vote"}, {"votes", 2}, {"votes_needed", 2}});

  // The console bans carol for ten minutes with a reason.
  console_run_line(s(), ("ban " + std::to_string(c) + " 10 griefing").c_str());
  ASSERT_TRUE(slot_free(c));
  log_flush();
  const std::string banlist = read_whole_file("banlist.txt");
  const size_t until_at = banlist.find("until=");
  ASSERT_NE(until_at, std::string::npos) << banlist;
  const std::string until = banlist.substr(until_at + 6, 20);
  const std::string terms = en_text(137, en_text(136, "127.0.0.1", until.c_str()).c_str(), "griefing");
  expect("player_banned", "info", en_text(210, who("carol", c).c_str(), en_text(242).c_str(), terms.c_str()),
         {{"reason", "banned"}, {"by", "console"}, {"until", until}, {"ban_reason", "griefing"}});

  // Now every new client from 127.0.0.1 is banned (the last kick aside).
  s().net.admission.last_kicked_address = 0;
  kick_memory_clear(s().net.admission.recent_kicks);
  TestClient banned;
  uint32_t reason = 0;
  ASSERT_TRUE(banned.connect(*live));
  ASSERT_TRUE(banned.wait_disconnect(&reason));
  EXPECT_EQ(reason, 98u);
  expect("refused_banned", "info", en_text(201, "127.0.0.1", "127.0.0.1", "griefing"),
         {{"reason", "banned"}, {"entry", "127.0.0.1"}, {"ban_reason", "griefing"}});

  // Alice leaves: disconnected.
  alice.disconnect();
  ASSERT_TRUE(live->pump_until([&] { return slot_free(a); }));
  expect("player_left", "info", en_text(207, who("alice", a).c_str(), "127.0.0.1", en_text(247).c_str()),
         {{"slot", a}, {"reason", "left"}});

  finish();
  const ObserveCounters& k = *s().counters;
  EXPECT_EQ(k.kicks[BY_ADMIN], 1u);
  EXPECT_EQ(k.kicks[BY_VOTE], 1u);
  EXPECT_EQ(k.bans[BY_CONSOLE], 1u);
  EXPECT_EQ(k.departures[GONE_KICKED], 2u);
  EXPECT_EQ(k.departures[GONE_BANNED], 1u);
  EXPECT_EQ(k.departures[GONE_LEFT], 1u);
  EXPECT_EQ(k.refusals[REFUSAL_BANNED], 1u);
  EXPECT_EQ(k.refusals[REFUSAL_KICKED_ADDRESS], 1u);
}

TEST_P(LogRecord, FloodingBudgetsTimeOutsAndThePerAddressLimit) {
  ASSERT_NO_FATAL_FAILURE(start(41214, MODE_TC, 32));
  TestClient chatty, eager, quiet;
  const int f = join_live(*live, chatty, 0, "chatty");
  const int g = join_live(*live, eager, 1, "eager");
  const int q = join_live(*live, quiet, 0, "quiet");
  ASSERT_TRUE(f >= 0 && g >= 0 && q >= 0);

  // One address may hold three slots: a fourth connection gets none.
  s().cfg.max_per_address = 3;
  TestClient fourth;
  ASSERT_TRUE(fourth.connect(*live));
  live->pump_times(3);
  expect("refused_per_address", "info", en_text(203, "127.0.0.1", 3), {{"reason", "per_address"}, {"limit", 3}});
  fourth.disconnect();
  live->pump_times(3);
  s().cfg.max_per_address = 0;

  // Chat faster than the flood rule allows.
  for (int i = 0; i < 14; i++) chatty.send(chat(1, "spam " + std::to_string(i)));
  ASSERT_TRUE(live->pump_until([&] { return slot_free(f); }));
  expect("player_kicked", "info", en_text(211, who("chatty", f).c_str(), "127.0.0.1"),
         {{"reason", "flooding"}, {"by", "server"}});

  // More weapon changes at once than their budget's burst.
  for (int i = 0; i < 20; i++) eager.send(Message{MSG_CHANGE_WEAPON, 0, 1});
  ASSERT_TRUE(live->pump_until([&] { return slot_free(g); }));
  expect("player_kicked", "warn", en_text(212, who("eager", g).c_str(), "127.0.0.1", "ChangeWeapon"),
         {{"reason", "budget"}, {"message_type", "ChangeWeapon"}});

  // A client that stops answering times out (the server's wait is short here).
  ENetPeer* peer = s().slots[q].peer;
  ASSERT_NE(peer, nullptr);
  enet_peer_timeout(peer, 0, 300, 600);
  live->detach(&quiet);
  ASSERT_TRUE(live->pump_until([&] { return slot_free(q); }));
  expect("player_left", "info", en_text(207, who("quiet", q).c_str(), "127.0.0.1", en_text(248).c_str()),
         {{"reason", "timed_out"}});

  finish();
  const ObserveCounters& k = *s().counters;
  EXPECT_EQ(k.departures[GONE_FLOODING], 1u);
  EXPECT_EQ(k.departures[GONE_BUDGET], 1u);
  EXPECT_EQ(k.departures[GONE_TIMED_OUT], 1u);
  EXPECT_EQ(k.kicks[BY_SERVER], 2u);
  EXPECT_EQ(k.refusals[REFUSAL_PER_ADDRESS], 1u);
}

TEST_P(LogRecord, TerritoriesAndTheirWin) {
  ASSERT_NO_FATAL_FAILURE(start(41216, MODE_TC, 32));
  TestClient alice;
  const int a = join_live(*live, alice, 0, "alice");
  ASSERT_GE(a, 0);
  Match& m = s().match;
  // Every territory but the last is alice's team's already; she stands on
  // the last, its capture all but done.
  const int last = static_cast<int>(m.objective_count) - 1;
  for (int i = 0; i < last; i++) m.objectives[i].holder = 0;
  m.team_score[0] = last;
  m.team_score[1] = 1;
  Objective& o = m.objectives[last];
  o.holder = 1;
  o.capture_progress = 0.999f;
  Player& p = m.players[a];
  p.alive = 1;
  p.eye = Vec3{o.x, o.y, o.z - 2.25f};
  s().tick.frame_time = 1.0f;
  m.ops.tick_objectives(s(), 1000);
  expect("territory_captured", "info", en_text(219, last, "Blue"), {{"territory", last}, {"team", 1}});
  expect("match_won", "info", en_text(220, "Blue", std::to_string(m.objective_count).c_str(), "0"),
         {{"team", 1}, {"score1", static_cast<int>(m.objective_count)}, {"score2", 0}});
  finish();
}

INSTANTIATE_TEST_SUITE_P(Forms, LogRecord, ::testing::Values(LOG_FORMAT_TEXT, LOG_FORMAT_JSON),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == LOG_FORMAT_JSON ? "Json" : "Text"; });

}  // namespace
