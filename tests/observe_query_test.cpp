// The status query on the game port: the request forms, the replies field
// by field, the limits, and the query over the real socket while the
// server plays on.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <regex>
#include <string>

#include "net/connection.h"
#include "net/peer_queue.h"
#include "observe/query.h"
#include "observe/rate_limit.h"
#include "ops/version.h"
#include "tests/support/observe_util.h"
#include "tests/support/test_client.h"
#include "tests/support/send_log.h"
#include "tests/support/test_server.h"
#include "world/map.h"

namespace {

QueryRequest parse(const std::string& d) {
  return parse_query(reinterpret_cast<const uint8_t*>(d.data()), d.size());
}

TEST(QueryRequestTest, FormsAndChallenges) {
  const std::string long64(64, 'a');
  struct Case {
    std::string datagram;
    int kind;
    std::string challenge;
  } cases[] = {
      {query_datagram("getinfo abc123"), QUERY_INFO, "abc123"},
      {query_datagram("getstatus xyz"), QUERY_STATUS, "xyz"},
      {query_datagram("getinfo"), QUERY_INFO, ""},
      {query_datagram("getinfo\n"), QUERY_INFO, ""},
      {query_datagram("getstatus 42\n"), QUERY_STATUS, "42"},
      {query_datagram("getinfo " + long64 + "bbbb"), QUERY_INFO, long64},  // cut at 64
      {query_datagram("getinfo ab\\hostname\\evil"), QUERY_INFO, "ab"},     // no pair separators
      {query_datagram("getinfo ab cd"), QUERY_INFO, "ab"},
      {query_datagram("getinfo a\"b'c"), QUERY_INFO, "a\"b'c"},
      {query_datagram(std::string("getinfo a\x01") + "b"), QUERY_INFO, "a"},
      {query_datagram("getinfox"), QUERY_NONE, ""},
      {query_datagram("getchallenge"), QUERY_NONE, ""},
      {query_datagram("GETINFO"), QUERY_NONE, ""},
      {std::string("\xff\xff\xff") + "getinfo", QUERY_NONE, ""},
      {"getinfo abc", QUERY_NONE, ""},
  };
  for (const Case& c : cases) {
    const QueryRequest q = parse(c.datagram);
    EXPECT_EQ(q.kind, c.kind) << c.datagram;
    EXPECT_EQ(std::string(q.challenge), c.challenge) << c.datagram;
  }
}

TEST(QueryLimitTest, BurstThenSteadyRatePerAddress) {
  auto* q = new QueryLimiter{};
  // time, address, expected answer
  struct Step {
    double t;
    uint32_t address;
    bool allowed;
  } steps[] = {
      {10.0, 1, true},  {10.0, 1, true},  {10.0, 1, true},  {10.0, 1, true},
      {10.0, 1, false}, {10.0, 1, false},                   // burst of 4 spent
      {10.0, 2, true},                                      // another address has its own
      {10.4, 1, false},                                     // 0.8 of a reply drained
      {10.5, 1, true},  {10.5, 1, false},                   // one every half second
      {11.0, 1, true},  {11.0, 1, false},
      {13.0, 1, true},  {13.0, 1, true},  {13.0, 1, true},  {13.0, 1, true},  {13.0, 1, false},
  };
  for (const Step& s : steps)
    EXPECT_EQ(query_limit_allow(*q, s.address, s.t), s.allowed) << "t=" << s.t << " address " << s.address;
  delete q;
}

TEST(QueryLimitTest, AllAddressesTogetherAtMost200PerSecond) {
  auto* q = new QueryLimiter{};
  int allowed = 0;
  for (uint32_t a = 1; a <= 600; a++) allowed += query_limit_allow(*q, a * 7919u, 5.0) ? 1 : 0;
  EXPECT_EQ(allowed, 200);
  allowed = 0;
  for (uint32_t a = 601; a <= 1200; a++) allowed += query_limit_allow(*q, a * 7919u, 5.5) ? 1 : 0;
  EXPECT_EQ(allowed, 100);
  delete q;
}

// Addresses (network byte order) whose entries begin where the first's do:
// they compete for the same QUERY_PROBE entries of the table.
std::vector<uint32_t> colliding_addresses(const QueryLimiter& q, uint32_t first_host_order, int count) {
  const uint32_t target = query_limit_slot(q, htonl(first_host_order));
  std::vector<uint32_t> out;
  for (uint32_t h = first_host_order + 1; static_cast<int>(out.size()) < count; h++)
    if (query_limit_slot(q, htonl(h)) == target) out.push_back(htonl(h));
  return out;
}

TEST(QueryLimitTest, AnEntryStillCountingIsNeverGivenToANewcomer) {
  auto* q = new QueryLimiter{};
  const uint32_t victim = htonl(0x7F290001u);  // 127.41.0.1
  const std::vector<uint32_t> h = colliding_addresses(*q, 0x7F290001u, QUERY_PROBE);
  // The victim's four, then seven helpers fill the other entries with four
  // each; an eighth helper finds every entry counting.
  struct Step {
    double t;
    uint32_t address;
    int asks, answered;
  } steps[] = {
      {10.0, victim, 5, 4}, {10.0, h[0], 4, 4}, {10.0, h[1], 4, 4}, {10.0, h[2], 4, 4}, {10.0, h[3], 4, 4},
      {10.0, h[4], 4, 4},   {10.0, h[5], 4, 4}, {10.0, h[6], 4, 4},
      {10.0, h[7], 1, 0},     // no entry for the newcomer: nobody is pushed out
      {10.0, victim, 4, 0},   // so the victim's count stands
      {10.5, victim, 4, 1},   // and drains at its rate, one every half second
      {11.9, h[7], 1, 0},     // every entry still counts
      {12.0, h[7], 2, 2},     // a helper's has drained to nothing: the newcomer may take that one
      {12.0, victim, 4, 3},   // the victim's own count, drained for 1.5 s
      {15.0, victim, 5, 4},   // drained: the full burst again
  };
  for (const Step& st : steps) {
    int answered = 0;
    for (int i = 0; i < st.asks; i++) answered += query_limit_allow(*q, st.address, st.t) ? 1 : 0;
    EXPECT_EQ(answered, st.answered) << "t=" << st.t << " address " << std::hex << ntohl(st.address);
  }
  delete q;
}

TEST(QueryLimitTest, LongRepliesCountByTheirLength) {
  auto* q = new QueryLimiter{};
  const uint32_t a = htonl(0x7F2A0001u);
  EXPECT_EQ(query_units(1), 1u);
  EXPECT_EQ(query_units(QUERY_UNIT_BYTES), 1u);
  EXPECT_EQ(query_units(QUERY_UNIT_BYTES + 1), 2u);
  EXPECT_EQ(query_units(QUERY_REPLY_MAX), QUERY_REPLY_MAX / QUERY_UNIT_BYTES);
  // time, units of the reply, expected room
  struct Step {
    double t;
    size_t units;
    bool room;
  } steps[] = {
      {1.0, 3, true},   // a new address gets the one long answer it asked for
      {1.0, 3, false},  // and not a second at once
      {1.0, 1, true},   // a short one still fits the burst (3 + 1)
      {1.0, 1, false},
      {2.5, 3, true},   // 3 units drained in 1.5 s: 1 + 3 fit
      {9.0, 8, true},   // longer than the whole burst: only from empty
      {9.0, 1, false},
  };
  for (const Step& st : steps) {
    LeakyBucket* b = query_limit_room(*q, a, st.t, st.units);
    EXPECT_EQ(b != nullptr, st.room) << "t=" << st.t << " units " << st.units;
    if (b != nullptr) query_limit_charge(*q, *b, st.units);
  }
  delete q;
}

// A joined pair of players on a live server named for the query.
struct QueryFixture : ::testing::Test {
  void start(uint16_t port) {
    live = std::make_unique<LiveServer>(port, MODE_CTF, 12);
    ASSERT_TRUE(live->ok());
    Server& s = live->s();
    std::snprintf(s.server_name, sizeof s.server_name, "%s", "Query Test");
    server_set_map_name(s, "vxl/flatland.vxl");
    s.match.team_score[0] = 2;
    s.match.team_score[1] = 1;
    live->ticking = true;
    ASSERT_GE(join_live(*live, alice, 0, "alice"), 0);
    ASSERT_GE(join_live(*live, bob, 1, "bob \"b\""), 0);
    s.match.players[0].score = 7;
  }
  std::unique_ptr<LiveServer> live;
  TestClient alice, bob;
  QuerySocket sock;
};

TEST_F(QueryFixture, InfoReplyFieldByField) {
  start(34150);
  sock.send(34150, query_datagram("getinfo c0\"ffee"));
  const auto replies = sock.collect(*live, 20);
  ASSERT_EQ(replies.size(), 1u);
  const std::string expected = std::string(4, '\xff') +
                               "infoResponse\n\\challenge\\c0\"ffee\\hostname\\Query Test\\mapname\\flatland"
                               "\\gametype\\ctf\\g_gametype\\ctf\\clients\\2\\sv_maxclients\\12\\score1\\2"
                               "\\score2\\1\\version\\" +
                               zdr_version();
  EXPECT_EQ(replies[0], expected);
  const QueryReply r = parse_query_reply(replies[0]);
  ASSERT_TRUE(r.well_formed);
  EXPECT_EQ(r.header, "infoResponse");
  const char* keys[] = {"challenge", "hostname", "mapname", "gametype", "g_gametype", "clients",
                        "sv_maxclients", "score1", "score2", "version"};
  ASSERT_EQ(r.pairs.size(), std::size(keys));
  for (size_t i = 0; i < std::size(keys); i++) EXPECT_EQ(r.pairs[i].first, keys[i]);
  EXPECT_TRUE(r.players.empty());
}

TEST_F(QueryFixture, StatusReplyListsJoinedPlayers) {
  start(34151);
  TestClient idle;  // connected, never joins: counted in clients, not listed
  ASSERT_TRUE(idle.connect(*live));
  live->pump_times(5);
  sock.send(34151, query_datagram("getstatus 9"));
  const auto replies = sock.collect(*live, 20);
  ASSERT_EQ(replies.size(), 1u);
  const QueryReply r = parse_query_reply(replies[0]);
  ASSERT_TRUE(r.well_formed) << replies[0];
  EXPECT_EQ(r.header, "statusResponse");
  EXPECT_EQ(r.get("challenge"), "9");
  EXPECT_EQ(r.get("hostname"), "Query Test");
  EXPECT_EQ(r.get("mapname"), "flatland");
  EXPECT_EQ(r.get("gametype"), "ctf");
  EXPECT_EQ(r.get("clients"), "3");
  EXPECT_EQ(r.get("sv_maxclients"), "12");
  EXPECT_EQ(r.get("score1"), "2");
  EXPECT_EQ(r.get("score2"), "1");
  EXPECT_EQ(r.get("version"), zdr_version());
  ASSERT_EQ(r.players.size(), 2u);
  const std::regex line("^(-?[0-9]+) ([0-9]+) \"([^\"]*)\" ([12])$");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.players[0], m, line)) << r.players[0];
  EXPECT_EQ(m[1], "7");
  EXPECT_EQ(m[3], "alice");
  EXPECT_EQ(m[4], "1");
  ASSERT_TRUE(std::regex_match(r.players[1], m, line)) << r.players[1];
  EXPECT_EQ(m[1], "0");
  EXPECT_EQ(m[3], "bob _b_");  // quotes would end the name early
  EXPECT_EQ(m[4], "2");
}

TEST_F(QueryFixture, BurstGetsFourThenTwoASecondWhilePlayersAreServed) {
  start(34152);
  for (int i = 0; i < 10; i++) sock.send(34152, query_datagram("getinfo b" + std::to_string(i)));
  EXPECT_EQ(sock.collect(*live, 3).size(), 4u);
  // Garbage that looks like a query costs nothing and gets nothing.
  for (int i = 0; i < 50; i++) sock.send(34152, query_datagram("junk"));
  std::vector<SentMessage> sent;  // what the ticks sent meanwhile
  set_send_log(live->s(), &sent);
  EXPECT_EQ(sock.collect(*live, 57).size(), 0u);
  // One second of ticks later (60 passes in all): two more.
  for (int i = 0; i < 10; i++) sock.send(34152, query_datagram("getinfo c" + std::to_string(i)));
  EXPECT_EQ(sock.collect(*live, 3).size(), 2u);
  // A long flood: still two a second, and the players' world updates keep coming.
  int answered = 0;
  for (int round = 0; round < 120; round++) {
    for (int i = 0; i < 20; i++) sock.send(34152, query_datagram("getstatus f"));
    answered += static_cast<int>(sock.collect(*live, 1).size());
  }
  EXPECT_GE(answered, 3);
  EXPECT_LE(answered, 5);
  set_send_log(live->s(), nullptr);
  size_t updates = 0;  // to alice (slot 0), one every 0.1 s of the 3 s of ticks
  for (const SentMessage& m : sent) updates += m.to == 0 && m.data[0] == MSG_WORLD_UPDATE;
  EXPECT_NEAR(static_cast<double>(updates), 30.0, 1.0);
  EXPECT_TRUE(alice.connected);
}

TEST_F(QueryFixture, AnsweredDuringAMapChange) {
  TempDir dir;
  start(34153);
  Server& s = live->s();
  Map* other = map_create(true);
  map_generate(*other, 77);  // a real map: its transfer takes many ticks
  std::filesystem::create_directories("vxl");
  ASSERT_TRUE(map_save_vxl(*other, "vxl/island.vxl"));
  map_destroy(other);
  std::snprintf(s.map_file_name, sizeof s.map_file_name, "%s", "vxl/island.vxl");
  s.map_change_time = live->wall;
  ENetPeer* alice_peer = reinterpret_cast<ENetPeer*>(s.slots[0].peer);
  ASSERT_TRUE(live->pump_until([&] {
    return peer_queue_busy(s.net.peer_queues, reinterpret_cast<ENetHost*>(s.net.game_host), alice_peer);
  }));
  // The clients are downloading the new map right now.
  sock.send(34153, query_datagram("getstatus during"));
  const auto replies = sock.collect(*live, 2);
  ASSERT_EQ(replies.size(), 1u);
  const QueryReply r = parse_query_reply(replies[0]);
  EXPECT_EQ(r.get("challenge"), "during");
  EXPECT_EQ(r.get("mapname"), "island");
  EXPECT_EQ(r.get("score1"), "0");
  EXPECT_EQ(r.get("clients"), "2");
  EXPECT_TRUE(r.players.empty());  // everybody has to join again
}

// The attack on one victim's address over the real socket: requests in the
// victim's name, and helpers whose entries compete with the victim's and
// would push its count out every round if the table gave entries away.
TEST_F(QueryFixture, HelperAddressesCannotClearAVictimsCount) {
  start(41506);
  const uint32_t victim_address = 0x7F290101u;  // 127.41.1.1
  QuerySocket victim("127.41.1.1");
  std::vector<std::unique_ptr<QuerySocket>> helpers;
  // Found with the server's own key, which an attacker cannot know.
  for (uint32_t a : colliding_addresses(live->s().query.limits, victim_address, QUERY_PROBE)) {
    char dotted[16];
    const uint32_t h = ntohl(a);
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255);
    helpers.push_back(std::make_unique<QuerySocket>(dotted));
  }
  // 2 s of ticks; every tick four requests in the victim's name and four
  // from each helper.
  size_t to_victim = 0;
  for (int tick = 0; tick < 120; tick++) {
    for (int i = 0; i < 4; i++) {
      victim.send(41506, query_datagram("getstatus v"));
      for (auto& helper : helpers) helper->send(41506, query_datagram("getstatus h"));
    }
    to_victim += victim.collect(*live, 1).size();
  }
  // The burst of 4, then 2 a second over the 2 s (one more at the edge).
  EXPECT_GE(to_victim, 6u);
  EXPECT_LE(to_victim, 9u);
  EXPECT_TRUE(alice.connected);
}

// A long status list costs an address that has not asked before the one
// answer it asked for; short answers keep their burst.
TEST(QueryLengthTest, ALongStatusListIsOneAnswerToANewAddress) {
  LiveServer live(41503);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  for (int i = 0; i < MAX_PLAYERS; i++) {  // a full server as the query sees it
    s.match.players[i].connected = true;
    s.match.players[i].team = i % 2;
    std::snprintf(s.net.slots[i].name, sizeof s.net.slots[i].name, "long_name_%05d", i);
  }
  QuerySocket asker("127.41.2.1"), other("127.41.2.2");
  for (int i = 0; i < 6; i++) asker.send(41503, query_datagram("getstatus s" + std::to_string(i)));
  const auto status = asker.collect(live, 5);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_GT(status[0].size(), 3 * QUERY_UNIT_BYTES);
  EXPECT_EQ(parse_query_reply(status[0]).players.size(), static_cast<size_t>(MAX_PLAYERS));
  for (int i = 0; i < 6; i++) other.send(41503, query_datagram("getinfo i" + std::to_string(i)));
  const auto info = other.collect(live, 5);
  EXPECT_EQ(info.size(), 4u);
  for (const std::string& r : info) EXPECT_LT(r.size(), QUERY_UNIT_BYTES) << r;
  for (int i = 0; i < MAX_PLAYERS; i++) s.match.players[i].connected = false;
}

TEST(QueryOffTest, StatusQueryZeroLeavesTheDatagramsToEnet) {
  LiveServer live(34154);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  destroy_game_host(s.net);
  s.cfg.status_query = 0;
  server_configure_net(s);
  ASSERT_TRUE(create_game_host(s.net));
  EXPECT_EQ(reinterpret_cast<ENetHost*>(s.net.game_host)->intercept, nullptr);
  QuerySocket sock;
  sock.send(34154, query_datagram("getinfo off"));
  sock.send(34154, query_datagram("getstatus off"));
  EXPECT_TRUE(sock.collect(live, 30).empty());
  TestClient c;
  EXPECT_GE(join_live(live, c, 0, "still"), 0);
}

}  // namespace
