// A real match recorded: two clients on real ENet join, build and dig,
// throw a grenade, one kills the other with a headshot and carries the intel
// home for the win; the next match on the same map sees a player leave and
// ends with a map change to a generated map. The rows are read back from
// SQLite and from PostgreSQL, and through /stats.json, the console's top and
// lastmatches, and zdr_stats.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>
#include <string>

#include "game/match.h"
#include "net/wire.h"
#include "observe/observe.h"
#include "shell/console.h"
#include "shell/server.h"
#include "tests/modes_live.h"
#include "tests/support/observe_util.h"
#include "tests/support/server_process.h"
#include "tests/support/stats_store.h"

namespace {

// The run: 41600 + k for the game, 41610 + k for HTTP, 41692 + k for PostgreSQL.
struct Ports {
  uint16_t game, http, pg;
};

class StatsMatchTest : public ::testing::TestWithParam<StatsBackend> {};

Message orientation(Vec3 v) {
  Message m(LEN_ORIENTATION_DATA, 0);
  m[0] = MSG_ORIENTATION_DATA;
  put_f32(m.data(), 4, v.x);
  put_f32(m.data(), 8, v.y);
  put_f32(m.data(), 12, v.z);
  return m;
}

Message input(uint32_t bits) {
  Message m(LEN_INPUT_DATA, 0);
  m[0] = MSG_INPUT_DATA;
  put_u32(m.data(), 4, bits);
  return m;
}

Message block(int action, int x, int y, int z) {
  Message m(LEN_BLOCK_ACTION, 0);
  m[0] = MSG_BLOCK_ACTION;
  m[2] = static_cast<uint8_t>(action);
  put_i32(m.data(), 4, x);
  put_i32(m.data(), 8, y);
  put_i32(m.data(), 12, z);
  return m;
}

Message grenade() {
  Message m(LEN_GRENADE_THROWN, 0);
  m[0] = MSG_GRENADE_THROWN;
  put_f32(m.data(), 4, 3.0f);
  return m;
}

// What the console printed for a line whose answer comes from the reader.
std::string console_answer(LiveServer& live, const char* line) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(console_run_line(live.s(), line), 0);
  live.pump_until([&] { return live.s().stats_link.reply_count == 0; });
  return testing::internal::GetCapturedStdout();
}

TEST_P(StatsMatchTest, RealMatchIsRecordedAndReadBackEveryWay) {
  const Ports ports = GetParam() == STATS_SQLITE ? Ports{41600, 41610, 0} : Ports{41601, 41611, 41692};
  TempDir dir;
  StatsStore store;
  std::string why;
  if (!store.start(GetParam(), ports.pg, why)) GTEST_SKIP() << "SKIPPED: " << why;
  load_english();

  LiveServer live(ports.game, MODE_CTF);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  live.wall = static_cast<int64_t>(std::time(nullptr));
  s.tick.now = live.wall;
  s.last_second = live.wall;
  s.tick.clock_now = live.clock;
  s.prev_tick_time = live.clock - 1.0f / 60.0f;
  s.match.cap_limit = 1;  // the first capture wins
  std::snprintf(s.server_name, sizeof s.server_name, "Match Server");
  server_set_map_name(s, "vxl/flat.vxl");
  std::snprintf(s.cfg.stats, sizeof s.cfg.stats, "%s", store.url.c_str());
  std::snprintf(s.cfg.http, sizeof s.cfg.http, "127.0.0.1:%u", ports.http);
  stats_link_start(s);
  ASSERT_TRUE(observe_start(s));

  TestClient a, b;
  modes_test::Joined ja, jb;
  ASSERT_TRUE(modes_test::join_live(live, a, 0, "alice", ja));
  ASSERT_TRUE(modes_test::join_live(live, b, 1, "bob", jb));
  const int sa = ja.me.slot, sb = jb.me.slot;

  // Building, digging and a grenade.
  const int bx = static_cast<int>(ja.me.x), by = static_cast<int>(ja.me.y);
  a.send(block(0, bx + 1, by, FLAT_TOP_Z - 1));
  a.send(block(1, bx + 1, by, FLAT_TOP_Z - 1));
  a.send(block(1, bx + 2, by, FLAT_TOP_Z));
  b.send(grenade());
  ASSERT_TRUE(a.wait_acknowledged());
  ASSERT_TRUE(b.wait_acknowledged());

  // Bob comes close; Alice aims at his head and fires: a headshot kills.
  const Player& pa = s.match.players[sa];
  const Player& pb = s.match.players[sb];
  modes_test::walk_to(b, pb.position.x, pb.position.y, pa.position.x + 12.0f, pa.position.y, jb.z);
  ASSERT_TRUE(b.wait_acknowledged());
  for (int i = 0; i < 3; i++) modes_test::tick_live(live);
  const Vec3 d{pb.eye.x - pa.eye.x, pb.eye.y - pa.eye.y, pb.eye.z - pa.eye.z};
  const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  a.send(orientation(Vec3{d.x / len, d.y / len, d.z / len}));
  a.send(input(1u << 4));
  a.send(Message{MSG_HIT, static_cast<uint8_t>(sb), 1});
  ASSERT_TRUE(a.wait_until([&] { return a.count_of(MSG_KILL) > 0; }));
  a.send(input(0));

  // Alice takes the intel home: with a capture limit of 1 that wins.
  const uint8_t* st = ja.js.state_data.data();
  const float intel_x = get_f32(st, 40), intel_y = get_f32(st, 44);
  const float base_x = get_f32(st, 52), base_y = get_f32(st, 56);
  modes_test::walk_to(a, pa.position.x, pa.position.y, intel_x, intel_y, ja.z);
  ASSERT_TRUE(a.wait_acknowledged());
  for (int i = 0; i < 3 && a.count_of(MSG_INTEL_PICKUP) == 0; i++) modes_test::tick_live(live);
  ASSERT_TRUE(a.wait_until([&] { return a.count_of(MSG_INTEL_PICKUP) > 0; }));
  modes_test::walk_to(a, intel_x, intel_y, base_x, base_y, ja.z);
  ASSERT_TRUE(a.wait_acknowledged());
  for (int i = 0; i < 3 && a.count_of(MSG_INTEL_CAPTURE) == 0; i++) modes_test::tick_live(live);
  ASSERT_TRUE(a.wait_until([&] { return a.count_of(MSG_INTEL_CAPTURE) > 0; }));
  EXPECT_EQ(s.match.matches_won, 1);

  // The next match: Bob leaves, then the operator changes to a generated map.
  live.ticking = true;
  live.pump_times(90);
  b.disconnect();
  live.pump_times(60);
  testing::internal::CaptureStdout();
  console_run_line(s, "map gen 7");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(live.pump_until([&] { return s.map_name == std::string("lastgen"); }, 60.0));
  live.pump_times(60);

  // The rows: three matches (the last one running), and who did what.
  stats_stop(s.stats, 3.0);  // everything written; the readers stay
  s.stats = nullptr;
  EXPECT_EQ(store.texts("SELECT map || ' ' || mode || ' ' || COALESCE(CAST(seed AS TEXT), '-') || ' ' ||"
                        " COALESCE(CAST(winner AS TEXT), '-') || ' ' || CAST(score1 AS TEXT) || ':' ||"
                        " CAST(score2 AS TEXT) || ' ' || CASE WHEN ended_at IS NULL THEN 'running' ELSE"
                        " 'ended' END || ' ' || server FROM matches ORDER BY id"),
            (std::vector<std::string>{"flat ctf - 1 1:0 ended Match Server", "flat ctf - - 0:0 ended Match Server",
                                      "lastgen ctf 7 - 0:0 running Match Server"}));
  EXPECT_EQ(store.texts("SELECT mp.name || ' ' || CAST(m.id AS TEXT) || ' team' || CAST(mp.team AS TEXT) || ' k' ||"
                        " CAST(kills AS TEXT) || ' h' || CAST(deaths_headshot AS TEXT) || ' c' ||"
                        " CAST(captures AS TEXT) || ' b' || CAST(blocks_built AS TEXT) || ' d' ||"
                        " CAST(blocks_dug AS TEXT) || ' g' || CAST(grenades_thrown AS TEXT) || ' ' ||"
                        " CASE WHEN left_at IS NULL THEN 'open' ELSE 'closed' END"
                        " FROM match_players mp JOIN matches m ON m.id = mp.match_id ORDER BY m.id, mp.name"),
            (std::vector<std::string>{"alice 1 team1 k1 h0 c1 b1 d2 g0 closed", "bob 1 team2 k0 h1 c0 b0 d0 g1 closed",
                                      "alice 2 team1 k0 h0 c0 b0 d0 g0 closed",
                                      "bob 2 team2 k0 h0 c0 b0 d0 g0 closed"}));
  // Bob left the second match before it ended.
  EXPECT_EQ(store.ints("SELECT CASE WHEN mp.left_at < m.ended_at THEN 1 ELSE 0 END FROM match_players mp"
                       " JOIN matches m ON m.id = mp.match_id WHERE m.id = 2 ORDER BY mp.name"),
            (std::vector<int64_t>{0, 1}));

  // /stats.json.
  const HttpResponse r = http_get(ports.http, "/stats.json?limit=5&days=1");
  ASSERT_EQ(r.status, 200) << r.body;
  const nlohmann::json j = nlohmann::json::parse(r.body);
  ASSERT_EQ(j["players"].size(), 2u);
  EXPECT_EQ(j["players"][0]["name"], "alice");
  EXPECT_EQ(j["players"][0]["kills"], 1);
  EXPECT_EQ(j["players"][0]["captures"], 1);
  EXPECT_EQ(j["players"][0]["wins"], 1);
  EXPECT_EQ(j["players"][0]["matches"], 2);
  EXPECT_EQ(j["players"][1]["name"], "bob");
  EXPECT_EQ(j["players"][1]["deaths"], 1);
  EXPECT_EQ(j["players"][1]["wins"], 0);
  ASSERT_EQ(j["matches"].size(), 2u);
  EXPECT_EQ(j["matches"][1]["map"], "flat");
  EXPECT_EQ(j["matches"][1]["winner"], 1);
  EXPECT_EQ(j["matches"][1]["scores"], nlohmann::json::parse("[1, 0]"));
  EXPECT_EQ(j["matches"][1]["players"], 2);
  EXPECT_TRUE(j["matches"][0]["winner"].is_null());
  EXPECT_EQ(http_get(ports.http, "/stats.json?limit=0").status, 400);
  EXPECT_EQ(http_get(ports.http, "/stats.json?days=x").status, 400);

  // The console.
  const std::string top = console_answer(live, "top 5");
  EXPECT_NE(top.find(en_text(306)), std::string::npos) << top;
  EXPECT_NE(top.find("   1  alice                1       0         1     1        2"), std::string::npos) << top;
  EXPECT_NE(top.find("   2  bob                  0       1         0     0        2"), std::string::npos) << top;
  const std::string last = console_answer(live, "lastmatches 1");
  EXPECT_NE(last.find(en_text(308)), std::string::npos) << last;
  EXPECT_NE(last.find("flat              ctf   0:0    " + en_text(311) + "     2"), std::string::npos) << last;
  EXPECT_EQ(last.find("ctf   1:0"), std::string::npos) << "one match asked for";

  // zdr_stats, reading the same store while the server runs.
  const ProgramResult t = run_program(std::string(ZDR_BINARY_DIR) + "/zdr_stats", {"--db", store.url, "player", "alice"});
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find("matches: 2, wins: 1"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("kills: 1, deaths: 0"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("captures: 1, territories: 0"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("blocks built: 1, dug: 2, grenades thrown: 0"), std::string::npos) << t.out;
}

INSTANTIATE_TEST_SUITE_P(Backends, StatsMatchTest, ::testing::Values(STATS_SQLITE, STATS_POSTGRES),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

}  // namespace
