// The HTTP endpoint against a live server with two test clients: /metrics
// read by a strict parser of the text format, /status.json, /map.png, the
// map's picture drawn again only where it changed, and a slow client that
// never finishes its request while the ticks go on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "observe/http.h"
#include "observe/observe.h"
#include "observe/render_text.h"
#include "ops/version.h"
#include "platform/platform.h"
#include "tests/support/observe_util.h"
#include "tests/support/prometheus_parse.h"
#include "tests/support/test_client.h"
#include "tests/support/send_log.h"
#include "tests/support/test_server.h"
#include "world/map.h"

namespace {

using nlohmann::json;

// Counts the logged messages to one slot that begin with MSG_WORLD_UPDATE. The emptiness check
// must stay ahead of data[0], or a message without bytes would be read past its end; each
// comparison adds 0 or 1 to the sum.
size_t world_updates_to(const std::vector<SentMessage>& sent, int slot) {
  size_t n = 0;
  for (const SentMessage& m : sent) n += m.to == slot && !m.data.empty() && m.data[0] == MSG_WORLD_UPDATE;
  return n;
}

struct HttpFixture : ::testing::Test {
  // Each test calls this itself because it needs its own pair of ports. The HTTP address has to be
  // in cfg before observe_start, which gets nothing but the server. Ticking is switched on only
  // after that, and the joins follow because they are checked against a running match.
  void start(uint16_t game_port, uint16_t http_port_) {
    http_port = http_port_;
    live = std::make_unique<LiveServer>(game_port, MODE_CTF, 16);
    ASSERT_TRUE(live->ok());
    Server& s = live->s();
    std::snprintf(s.server_name, sizeof s.server_name, "%s", "Observed");
    server_set_map_name(s, "vxl/plain.vxl");
    std::snprintf(s.cfg.http, sizeof s.cfg.http, "127.0.0.1:%u", http_port);
    ASSERT_TRUE(observe_start(s));
    live->ticking = true;
    // Teams are counted from 0 here but from 1 in what the endpoint reports: alice joins team 0
    // and shows up as team 1, bob joins 1 and shows up as 2.
    alice_slot = join_live(*live, alice, 0, "alice");
    bob_slot = join_live(*live, bob, 1, "bob");
    ASSERT_GE(alice_slot, 0);
    ASSERT_GE(bob_slot, 0);
    live->pump_times(40);  // a few snapshots with both players in them
  }
  // Runs after a failed start as well, hence the check for a server that was never made. The
  // endpoint is stopped while the Server it reports on still exists.
  void TearDown() override {
    if (live) observe_stop(live->s());
  }
  std::unique_ptr<LiveServer> live;
  // Declared after live, so the clients are destroyed before the server they are connected to.
  TestClient alice, bob;
  int alice_slot = -1, bob_slot = -1;
  uint16_t http_port = 0;
};

// The returned length is also the verdict: the size of the IPv4 or IPv6 structure, or 0 for a
// refusal. The refused forms lack a port, use port 0 or one above 65535, leave out the host, give
// a name in place of a number, carry a stray character after the port, or leave the bracket open.
TEST(HttpAddressTest, AddressForms) {
  struct Case {
    const char* text;
    size_t length;  // 0 = refused
  } cases[] = {
      {"127.0.0.1:8080", sizeof(sockaddr_in)}, {"0.0.0.0:80", sizeof(sockaddr_in)},
      {"[::1]:8080", sizeof(sockaddr_in6)},    {"127.0.0.1", 0},
      {"127.0.0.1:0", 0},                      {"127.0.0.1:65536", 0},
      {":8080", 0},                            {"localhost:8080", 0},
      {"127.0.0.1:80x", 0},                    {"[::1:80", 0},
  };
  for (const Case& c : cases) {
    // Large enough for either address structure, so no case is refused for want of room.
    unsigned char sa[128];
    EXPECT_EQ(platform_parse_socket_address(c.text, sa, sizeof sa), c.length) << c.text;
  }
}

TEST_F(HttpFixture, MetricsAreStrictTextFormat) {
  start(34155, 34255);
  const HttpResponse r = http_get(http_port, "/metrics");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  const PromText t = parse_prometheus(r.body);
  ASSERT_EQ(t.error, "") << r.body;
  EXPECT_EQ(t.value("zdr_players"), 2);
  EXPECT_EQ(t.value("zdr_player_slots"), 16);
  EXPECT_EQ(t.value("zdr_joins_total"), 2);
  EXPECT_EQ(t.value("zdr_messages_received_total", {{"type", "Join"}}), 2);
  EXPECT_EQ(t.value("zdr_team_score", {{"team", "1"}}), 0);
  EXPECT_EQ(t.value("zdr_team_score", {{"team", "2"}}), 0);
  EXPECT_EQ(t.value("zdr_map_transfers"), 0);
  EXPECT_EQ(t.value("zdr_build_info", {{"version", zdr_version()}}), 1);
  EXPECT_GT(t.value("zdr_ticks_total"), 40);
  EXPECT_GE(t.value("zdr_late_ticks_total"), 0);
  EXPECT_GT(t.value("zdr_bytes_sent_total"), 1000);  // two map transfers at least
  // 1 << 20 is 1048576 bytes; a process holding a whole map lies above it, so a value given in
  // kilobytes or pages by mistake would probably fall short.
  EXPECT_GT(t.value("process_resident_memory_bytes"), 1 << 20);
  EXPECT_EQ(t.types.at("zdr_tick_work_seconds"), "histogram");
  // Both values come from the same response, so they can be compared exactly however many ticks
  // have run: each tick must be entered in the histogram once.
  EXPECT_EQ(t.value("zdr_tick_work_seconds_count"), t.value("zdr_ticks_total"));
  EXPECT_EQ(t.types.at("zdr_ticks_total"), "counter");
  EXPECT_EQ(t.types.at("zdr_players"), "gauge");
}

// Each text breaks a rule of the format and must give an error. In the first histogram the bucket
// up to 1 holds 3 and the +Inf bucket only 2, though buckets are cumulative and cannot fall; the
// last two have a negative counter and a name that starts with a digit.
TEST(PrometheusParserTest, RefusesBrokenText) {
  const char* bad[] = {
      "zdr_x 1",                                                   // no final line break
      "zdr_x{a=\"1\"} 1\nzdr_x{a=\"1\"} 2\n",                      // series twice
      "# TYPE zdr_x gauge\n# TYPE zdr_x gauge\nzdr_x 1\n",         // typed twice
      "zdr_x{a=1} 1\n",                                            // unquoted label
      "zdr_x{a=\"\\q\"} 1\n",                                      // unknown escape
      "zdr_x one\n",                                               // bad value
      "zdr_x 1\nzdr_y 1\nzdr_x 2\n",                               // family split
      "# TYPE h histogram\nh_bucket{le=\"1\"} 3\nh_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 2\n",
      "# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_sum 1\nh_count 1\n",  // no +Inf
      "# TYPE c counter\nc -1\n",
      "9x 1\n",
  };
  for (const char* text : bad) EXPECT_NE(parse_prometheus(text).error, "") << text;
  // The counter-check, without which a parser that refuses everything would pass: one label value
  // with an escaped quote, backslash and line break, and a number with an exponent.
  EXPECT_EQ(parse_prometheus("# HELP a b c\n# TYPE a gauge\na{x=\"q\\\"\\\\\\n\"} 1.5e3\n").error, "");
}

TEST_F(HttpFixture, StatusJsonDescribesTheMatchAndBothClients) {
  start(34156, 34256);
  Server& s = live->s();
  s.match.players[alice_slot].score = 3;
  // The score was written straight into the match, so it reaches the page only with the next
  // published state. That comes every quarter second, 15 ticks at 60 a second, and 20 ticks cover
  // it.
  live->pump_times(20);
  const HttpResponse r = http_get(http_port, "/status.json");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.at("content-type"), "application/json");
  const json j = json::parse(r.body);
  EXPECT_EQ(j["name"], "Observed");
  EXPECT_EQ(j["mode"], "ctf");
  EXPECT_EQ(j["map"], "plain");
  EXPECT_EQ(j["version"], zdr_version());
  EXPECT_EQ(j["clients"], 2);
  EXPECT_EQ(j["player_slots"], 16);
  ASSERT_EQ(j["teams"].size(), 2u);
  EXPECT_EQ(j["teams"][0]["name"], "Blue");
  EXPECT_EQ(j["teams"][0]["colour"], "#0000ff");  // the fixture's team colours
  EXPECT_EQ(j["teams"][1]["name"], "Green");
  EXPECT_EQ(j["state"]["cap_limit"], 10);
  ASSERT_EQ(j["state"]["intel"].size(), 2u);
  ASSERT_EQ(j["state"]["bases"].size(), 2u);
  EXPECT_TRUE(j["state"]["intel"][0]["carrier"].is_null());
  // Coordinates are published to three decimals, so the expected value is rounded the same way:
  // 12.3456 becomes 12345.6, then 12346, then 12.346.
  EXPECT_FLOAT_EQ(j["state"]["intel"][0]["x"].get<float>(), std::round(s.match.objectives[0].x * 1000) / 1000);
  EXPECT_EQ(j["state"]["spawn_areas"][1]["min_x"], 386);
  ASSERT_EQ(j["players"].size(), 2u);
  const json& a = j["players"][0];
  EXPECT_EQ(a["slot"], alice_slot);
  EXPECT_EQ(a["name"], "alice");
  EXPECT_EQ(a["team"], 1);
  EXPECT_EQ(a["score"], 3);
  EXPECT_EQ(a["alive"], true);
  EXPECT_TRUE(a["rtt_ms"].is_number_unsigned());
  // The position passes through rounded decimal text, so it is compared with a tolerance and not
  // exactly.
  EXPECT_NEAR(a["x"].get<double>(), s.match.players[alice_slot].position.x, 0.01);
  EXPECT_NEAR(a["y"].get<double>(), s.match.players[alice_slot].position.y, 0.01);
  EXPECT_EQ(j["players"][1]["name"], "bob");
  EXPECT_EQ(j["players"][1]["team"], 2);
  EXPECT_GT(j["tick"]["ticks_total"].get<int>(), 40);
  // Only with equal lengths can one index mean the same second in both lists.
  EXPECT_EQ(j["tick"]["work_ms_mean_per_second"].size(), j["tick"]["work_ms_max_per_second"].size());
  EXPECT_GE(j["picture"].get<int>(), 1);

  const HttpResponse missing = http_get(http_port, "/nothing");
  EXPECT_EQ(missing.status, 404);
  const HttpResponse page = http_get(http_port, "/");
  EXPECT_EQ(page.status, 200);
  // A 200 alone could come with any body; the path of the data shows that this is the page that
  // reads it.
  EXPECT_NE(page.body.find("/status.json"), std::string::npos);
}

TEST_F(HttpFixture, MapPngShowsTheGroundAndThePlayers) {
  start(34157, 34257);
  Server& s = live->s();
  Player& a = s.match.players[alice_slot];
  // Away from the spawn areas and the objectives (all between rows 128 and 386).
  a.position.x = 200.5f, a.position.y = 60.5f;
  // The position was set directly in the match; these ticks let it be published before the picture
  // is asked for.
  live->pump_times(20);
  const HttpResponse r = http_get(http_port, "/map.png");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.at("content-type"), "image/png");
  int w = 0, h = 0;
  const std::vector<uint8_t> rgb = decode_png(r.body, w, h);
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 512);
  // Packs a pixel as 0xRRGGBB from rows of 512 pixels with three bytes each. Pixel (256, 20)
  // starts at byte (20 * 512 + 256) * 3 = 31488. There is no range check, so the size must be
  // asserted first.
  auto at = [&](int x, int y) {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * 512 + static_cast<size_t>(x)) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  // Alice (team 1, the fixture's blue) is a blue dot.
  EXPECT_EQ(at(static_cast<int>(a.position.x), static_cast<int>(a.position.y)), 0x0000FF);
  // Plain ground far from everything: the flat map's colour, lit by height.
  const int ground = at(256, 20);
  EXPECT_NE(ground, 0x0000FF);
  EXPECT_NE(ground, 0);
  // The same picture without the dots: the pixel that was blue must now show something else, which
  // proves that the blue came from the player and not from the map.
  const HttpResponse without = http_get(http_port, "/map.png?players=0");
  const std::vector<uint8_t> rgb2 = decode_png(without.body, w, h);
  // Must stay fatal, since the index below is only valid for a picture of the same size.
  ASSERT_EQ(rgb2.size(), rgb.size());
  const size_t i = (static_cast<size_t>(a.position.y) * 512 + static_cast<size_t>(a.position.x)) * 3;
  EXPECT_FALSE(rgb2[i] == 0 && rgb2[i + 1] == 0 && rgb2[i + 2] == 0xFF);
}

// The server is not ticking here. The test sets clock_now and calls the refresh itself, so every
// step depends on the clock, the pending changes and the request count alone.
TEST(MapPictureTest, OnlyChangedRowsAreDrawnAtMostOnceASecondWhileAsked) {
  auto live = std::make_unique<LiveServer>(34158);
  Server& s = live->s();
  std::snprintf(s.cfg.http, sizeof s.cfg.http, "%s", "127.0.0.1:34258");
  ASSERT_TRUE(observe_start(s));
  Observe& o = *s.observe;
  EXPECT_EQ(o.rows_drawn, 512);  // the whole map once at start
  const uint64_t first = o.picture->version;
  s.tick.clock_now = 10.0f;
  map_add_block(*s.map, 100, 201, FLAT_TOP_Z - 1, 0xFF0000);
  observe_refresh_picture(s, PICTURE_BANDS_PER_TICK);
  EXPECT_EQ(o.picture->version, first);  // nobody has asked for the picture
  o.picture_requests++;                  // as /map.png does
  observe_refresh_picture(s, PICTURE_BANDS_PER_TICK);
  EXPECT_EQ(o.rows_drawn, 4);  // the band of rows 200..203 that holds the column and its neighbours
  EXPECT_EQ(o.picture->version, first + 1);
  map_add_block(*s.map, 300, 401, FLAT_TOP_Z - 1, 0xFF0000);
  // Half a second after the picture drawn at 10.0, so the change stays pending; at 11.0 the full
  // second has passed and it is drawn. The one request made earlier still counts for both calls.
  s.tick.clock_now = 10.5f;
  observe_refresh_picture(s, PICTURE_BANDS_PER_TICK);
  EXPECT_EQ(o.picture->version, first + 1);  // not yet: once a second at most
  s.tick.clock_now = 11.0f;
  observe_refresh_picture(s, PICTURE_BANDS_PER_TICK);
  EXPECT_EQ(o.picture->version, first + 2);
  // rows_drawn belongs to the latest drawing and is no running total: 512 at start, then 4 for
  // each single band. Column row 401 and its neighbours 400 and 402 all lie in the band 400..403.
  EXPECT_EQ(o.rows_drawn, 4);
  // A whole new map is drawn a few bands per tick.
  map_mark_all_changed(*s.map);
  s.tick.clock_now = 12.0f;
  // The version moves only when the last band is done, so the number of calls until then is the
  // number of ticks a new map takes. The limit of 100 ends the loop if it never moves.
  int calls = 0;
  while (o.picture->version == first + 2 && calls < 100) observe_refresh_picture(s, PICTURE_BANDS_PER_TICK), calls++;
  EXPECT_EQ(calls, MAP_PICTURE_BANDS / PICTURE_BANDS_PER_TICK);
  // Long after the last request, changes wait for the next one.
  s.tick.clock_now = 12.0f + static_cast<float>(PICTURE_WANTED_SECONDS) + 1.0f;
  map_add_block(*s.map, 50, 50, FLAT_TOP_Z - 1, 0xFF0000);
  observe_refresh_picture(s, PICTURE_BANDS_PER_TICK);
  // Still the version of the whole-map drawing: the new block is remembered but not drawn, and the
  // next request alone brings it out.
  EXPECT_EQ(o.picture->version, first + 3);
  o.picture_requests++;
  observe_refresh_picture(s, PICTURE_BANDS_PER_TICK);
  EXPECT_EQ(o.picture->version, first + 4);
  observe_stop(s);
}

// A client that opens connections, sends half a request and waits.
struct SlowClients {
  explicit SlowClients(uint16_t port, int n) {
    for (int i = 0; i < n; i++) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2: its own per-address limit
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // Ends inside a header value, without a line break or the blank line that closes a
        // request, so the server has to go on waiting. The send leaves out the string's final
        // zero.
        const char part[] = "GET /status.json HTTP/1.1\r\nHost: slow\r\nX-Wait: ";
        ::send(fd, part, sizeof part - 1, MSG_NOSIGNAL);
      }
      fds.push_back(fd);
    }
  }
  // The sockets stay open until the test body ends, so the connections are held during all the
  // ticks and checks, and are closed before TearDown stops the endpoint.
  ~SlowClients() {
    for (int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
};

TEST_F(HttpFixture, SlowClientNeverFinishingDoesNotDelayTicks) {
  start(34159, 34259);
  Server& s = live->s();
  SlowClients slow(http_port, 20);
  const uint64_t ticks = s.metrics.ticks_total;
  const uint64_t sequence = s.observe->sequence;
  std::vector<SentMessage> sent;  // what the ticks sent meanwhile
  set_send_log(s, &sent);
  live->pump_times(120);
  // The log points to a local vector, so it must be taken off before that vector goes out of
  // scope.
  set_send_log(s, nullptr);
  EXPECT_EQ(s.metrics.ticks_total, ticks + 120);
  // 120 ticks are two seconds, which hold 8 quarters; 7 allows for where in a quarter the count
  // began.
  EXPECT_GE(s.observe->sequence, sequence + 7);  // published every quarter second of ticks
  EXPECT_NEAR(static_cast<double>(world_updates_to(sent, alice_slot)), 20.0, 1.0);  // every 0.1 s of 2 s of ticks
  // Others are still served meanwhile.
  const HttpResponse r = http_get(http_port, "/status.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body)["players"].size(), 2u);
}

}  // namespace
