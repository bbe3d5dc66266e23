// The remote console's network side over real TCP on loopback, with a
// stand-in tick (tests/support/rcon_fake_tick.h): logins, commands and
// their answers, the end-of-answer mark, and every limit a hostile or
// broken client runs into. Ports 41300..41339.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ops/rcon.h"
#include "ops/rcon_client.h"
#include "tests/support/rcon_fake_tick.h"

namespace {

constexpr const char* PASSWORD = "correct horse";

RconSettings settings(uint16_t port, const char* host = "127.0.0.1") {
  RconSettings s;
  s.address = std::string(host) + ":" + std::to_string(port);
  s.password = PASSWORD;
  return s;
}

// Connected and logged in, or a test failure.
void logged_in(RconClient& c, uint16_t port, const char* from = nullptr) {
  ASSERT_EQ(rcon_client_connect(c, "127.0.0.1", port, from), RCON_CLIENT_OK);
  ASSERT_EQ(rcon_client_login(c, PASSWORD), RCON_CLIENT_OK);
}

std::string le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s;
}

TEST(RconLoopback, LoginRightAndWrongAsTheStandardAnswersThem) {
  FakeTick t(settings(41300));
  ASSERT_TRUE(t.ok());
  RconClient c;
  ASSERT_EQ(rcon_client_connect(c, "127.0.0.1", 41300), RCON_CLIENT_OK);
  // An empty value packet with the request's id, then the verdict: the
  // request's id again, or -1 for a wrong password.
  const auto login = [&](int32_t id, const char* password, int32_t verdict) {
    ASSERT_TRUE(rcon_client_send_packet(c, id, RCON_AUTH, password));
    RconReply r;
    ASSERT_TRUE(rcon_client_read(c, r, 10.0));
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.type, RCON_RESPONSE_VALUE);
    EXPECT_EQ(r.body, "");
    ASSERT_TRUE(rcon_client_read(c, r, 10.0));
    EXPECT_EQ(r.id, verdict);
    EXPECT_EQ(r.type, RCON_AUTH_RESPONSE);
  };
  login(77, "wrong", RCON_WRONG_PASSWORD_ID);
  login(78, PASSWORD, 78);  // on the same connection
  std::string answer;
  EXPECT_EQ(rcon_client_command(c, "echo hello", answer), RCON_CLIENT_OK);
  EXPECT_EQ(answer, "hello");
  ASSERT_TRUE(t.wait_for_event(RCON_EVENT_LOGIN));
  const std::vector<RconEvent> e = t.events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].kind, RCON_EVENT_LOGIN_FAILED);
  EXPECT_STREQ(e[0].address, "127.0.0.1");
  EXPECT_EQ(e[1].kind, RCON_EVENT_LOGIN);
  EXPECT_EQ(t.stats().failed_logins, 1u);
}

TEST(RconLoopback, CommandsBeforeALoginCloseTheConnection) {
  FakeTick t(settings(41301));
  ASSERT_TRUE(t.ok());
  RconClient c;
  ASSERT_EQ(rcon_client_connect(c, "127.0.0.1", 41301), RCON_CLIENT_OK);
  ASSERT_TRUE(rcon_client_send_packet(c, 1, RCON_EXEC_COMMAND, "status"));
  EXPECT_TRUE(rcon_client_wait_closed(c, 10.0));
  EXPECT_TRUE(t.wait_for_event(RCON_EVENT_DROPPED, RCON_DROP_NOT_LOGGED_IN));
  EXPECT_TRUE(t.commands().empty());
}

TEST(RconLoopback, MultiPacketAnswerAndTheEndMark) {
  FakeTick t(settings(41302));
  ASSERT_TRUE(t.ok());
  RconClient c;
  logged_in(c, 41302);
  std::string answer;
  int packets = 0;
  ASSERT_EQ(rcon_client_command(c, "big 10000", answer, &packets), RCON_CLIENT_OK);
  EXPECT_EQ(answer, FakeTick::big_answer(10000));
  EXPECT_EQ(packets, 3);
  // By hand: three commands and the end mark in one write; the answers come
  // in order, the mark's empty packet last, after every piece of the big one.
  std::string burst;
  rcon_append_packet(burst, 10, RCON_EXEC_COMMAND, "echo one", 8);
  rcon_append_packet(burst, 11, RCON_EXEC_COMMAND, "big 5000", 8);
  rcon_append_packet(burst, 12, RCON_EXEC_COMMAND, "echo three", 10);
  rcon_append_packet(burst, 13, RCON_RESPONSE_VALUE, "", 0);
  ASSERT_TRUE(rcon_client_send(c, burst.data(), burst.size()));
  std::vector<int32_t> ids;
  std::vector<size_t> sizes;
  RconReply r;
  while (ids.size() < 5 && rcon_client_read(c, r, 10.0)) {
    ids.push_back(r.id);
    sizes.push_back(r.body.size());
    EXPECT_EQ(r.type, RCON_RESPONSE_VALUE);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{10, 11, 11, 12, 13}));
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 4096, 904, 5, 0}));
  // An empty command is answered empty and never reaches the tick.
  ASSERT_EQ(rcon_client_command(c, "", answer, &packets), RCON_CLIENT_OK);
  EXPECT_EQ(answer, "");
  EXPECT_EQ(packets, 1);
  EXPECT_EQ(t.commands().size(), 4u);
}

TEST(RconLoopback, FiveWrongPasswordsRefuseTheAddressButNotOthers) {
  RconSettings st = settings(41303);
  FakeTick t(st);
  ASSERT_TRUE(t.ok());
  RconClient c;
  ASSERT_EQ(rcon_client_connect(c, "127.0.0.1", 41303), RCON_CLIENT_OK);
  for (int i = 0; i < 4; i++) ASSERT_EQ(rcon_client_login(c, "guess" + std::to_string(i)), RCON_CLIENT_REFUSED);
  // The fifth is refused too, and the server closes the connection after its verdict.
  EXPECT_EQ(rcon_client_login(c, "guess4"), RCON_CLIENT_REFUSED);
  EXPECT_TRUE(rcon_client_wait_closed(c, 10.0));
  ASSERT_TRUE(t.wait_for_event(RCON_EVENT_REFUSING));
  // From that address nothing gets in now, not even the right password.
  RconClient again;
  ASSERT_EQ(rcon_client_connect(again, "127.0.0.1", 41303), RCON_CLIENT_OK);
  EXPECT_TRUE(rcon_client_wait_closed(again, 10.0));
  EXPECT_EQ(t.stats().refused, 1u);
  // Another address is not affected.
  RconClient other;
  logged_in(other, 41303, SECOND_LOOPBACK);
  std::string answer;
  EXPECT_EQ(rcon_client_command(other, "echo fine", answer), RCON_CLIENT_OK);
  EXPECT_EQ(answer, "fine");
}

TEST(RconLoopback, ARefusalEndsAfterItsTime) {
  RconSettings st = settings(41304);
  st.failures_before_refusal = 2;
  st.refusal_seconds = 0.3;
  FakeTick t(st);
  ASSERT_TRUE(t.ok());
  RconClient c;
  ASSERT_EQ(rcon_client_connect(c, "127.0.0.1", 41304), RCON_CLIENT_OK);
  ASSERT_EQ(rcon_client_login(c, "a"), RCON_CLIENT_REFUSED);
  ASSERT_EQ(rcon_client_login(c, "b"), RCON_CLIENT_REFUSED);
  ASSERT_TRUE(rcon_client_wait_closed(c, 10.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  logged_in(c, 41304);
}

// A connection opened before the refusal gets no further tries either.
TEST(RconLoopback, ASecondConnectionCannotGoOnGuessing) {
  RconSettings st = settings(41305);
  st.failures_before_refusal = 2;
  FakeTick t(st);
  ASSERT_TRUE(t.ok());
  RconClient a, b;
  ASSERT_EQ(rcon_client_connect(a, "127.0.0.1", 41305), RCON_CLIENT_OK);
  ASSERT_EQ(rcon_client_connect(b, "127.0.0.1", 41305), RCON_CLIENT_OK);
  ASSERT_EQ(rcon_client_login(a, "x"), RCON_CLIENT_REFUSED);
  ASSERT_EQ(rcon_client_login(a, "y"), RCON_CLIENT_REFUSED);
  EXPECT_EQ(rcon_client_login(b, PASSWORD), RCON_CLIENT_REFUSED);
  EXPECT_TRUE(rcon_client_wait_closed(b, 10.0));
}

struct BrokenCase {
  const char* what;
  std::string bytes;
  RconDropReason reason;
};

TEST(RconLoopback, OversizedAndMalformedPacketsCloseOnlyTheirConnection) {
  FakeTick t(settings(41306));
  ASSERT_TRUE(t.ok());
  const std::vector<BrokenCase> cases = {
      // Only the size field is sent: the server does not wait for the rest.
      {"size 4097", le32(4097), RCON_DROP_TOO_LARGE},
      {"size 2^31-1", le32(0x7FFFFFFF), RCON_DROP_TOO_LARGE},
      {"negative size", le32(-20), RCON_DROP_TOO_LARGE},
      {"size below the minimum", le32(4) + le32(1) + le32(2) + std::string(2, '\0'), RCON_DROP_MALFORMED},
      {"no terminating zeros", le32(12) + le32(1) + le32(2) + "abcd", RCON_DROP_MALFORMED},
      {"a zero inside the body", le32(13) + le32(1) + le32(2) + std::string("a\0b\0\0", 5), RCON_DROP_MALFORMED},
  };
  RconClient keeper;  // a good connection beside them is served throughout
  logged_in(keeper, 41306, SECOND_LOOPBACK);
  for (const BrokenCase& k : cases) {
    SCOPED_TRACE(k.what);
    RconClient c;
    logged_in(c, 41306);
    ASSERT_TRUE(rcon_client_send(c, k.bytes.data(), k.bytes.size()));
    EXPECT_TRUE(rcon_client_wait_closed(c, 10.0));
    EXPECT_TRUE(t.wait_for_event(RCON_EVENT_DROPPED, k.reason));
    std::string answer;
    EXPECT_EQ(rcon_client_command(keeper, "echo still here", answer), RCON_CLIENT_OK);
    EXPECT_EQ(answer, "still here");
  }
  // The largest packet allowed is taken.
  RconClient c;
  logged_in(c, 41306);
  std::string answer;
  const std::string longest = "echo " + std::string(RCON_REQUEST_BODY_MAX - 5, 'z');
  EXPECT_EQ(rcon_client_command(c, longest, answer), RCON_CLIENT_OK);
  EXPECT_EQ(answer, longest.substr(5));
}

TEST(RconLoopback, AtMostTwoConnectionsPerAddressAndEightInAll) {
  FakeTick t(settings(41307));
  ASSERT_TRUE(t.ok());
  std::vector<RconClient> held(8);
  for (int i = 0; i < 8; i++) {
    const std::string from = "127.0.0." + std::to_string(1 + i / 2);
    logged_in(held[i], 41307, from.c_str());
  }
  RconClient third_from_one, ninth;
  ASSERT_EQ(rcon_client_connect(third_from_one, "127.0.0.1", 41307), RCON_CLIENT_OK);
  EXPECT_TRUE(rcon_client_wait_closed(third_from_one, 10.0));
  ASSERT_EQ(rcon_client_connect(ninth, "127.0.0.1", 41307, "127.0.0.9"), RCON_CLIENT_OK);
  EXPECT_TRUE(rcon_client_wait_closed(ninth, 10.0));
  EXPECT_EQ(t.stats().refused, 2u);
  EXPECT_EQ(t.stats().open, 8);
  // One leaves: a place is free again.
  rcon_client_close(held[7]);
  RconClient later;
  ASSERT_TRUE([&] {
    for (int tries = 0; tries < 200; tries++) {
      if (t.stats().open < 8) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }());
  logged_in(later, 41307, "127.0.0.9");
}

// A client that sends half a packet and stops holds nothing up and is
// closed once the packet's time is over; so is one that never logs in, and
// one that stays silent too long.
TEST(RconLoopback, StalledSilentAndIdleClientsAreClosed) {
  RconSettings st = settings(41308);
  st.packet_seconds = 0.3;
  st.login_seconds = 0.3;
  st.idle_seconds = 0.5;
  FakeTick t(st);
  ASSERT_TRUE(t.ok());
  RconClient stalled, silent, idle, busy;
  logged_in(stalled, 41308);
  const std::string half = le32(20) + le32(9);  // size and id of a packet, then nothing
  ASSERT_TRUE(rcon_client_send(stalled, half.data(), half.size()));
  ASSERT_EQ(rcon_client_connect(silent, "127.0.0.1", 41308, SECOND_LOOPBACK), RCON_CLIENT_OK);
  logged_in(busy, 41308, "127.0.0.3");
  // Meanwhile another client is answered as usual.
  std::string answer;
  EXPECT_EQ(rcon_client_command(busy, "echo served", answer), RCON_CLIENT_OK);
  EXPECT_EQ(answer, "served");
  EXPECT_TRUE(rcon_client_wait_closed(stalled, 10.0));
  EXPECT_TRUE(rcon_client_wait_closed(silent, 10.0));
  EXPECT_TRUE(t.wait_for_event(RCON_EVENT_DROPPED, RCON_DROP_SLOW));
  logged_in(idle, 41308, "127.0.0.4");
  EXPECT_TRUE(rcon_client_wait_closed(idle, 10.0));
  EXPECT_GE(t.stats().idle_closed, 1u);
}

// Commands beyond the budget wait; none is lost and they stay in order.
// At any moment the tick has been given at most the budget's start plus
// its rate over the time gone by.
TEST(RconLoopback, CommandsPerSecondAreBounded) {
  RconSettings st = settings(41309);
  st.commands_per_second = 20.0;
  FakeTick t(st);
  ASSERT_TRUE(t.ok());
  RconClient c;
  logged_in(c, 41309);
  std::string burst;
  constexpr int N = 40;
  for (int i = 0; i < N; i++) {
    const std::string cmd = "echo " + std::to_string(i);
    rcon_append_packet(burst, 100 + i, RCON_EXEC_COMMAND, cmd.data(), cmd.size());
  }
  ASSERT_TRUE(rcon_client_send(c, burst.data(), burst.size()));
  RconReply r;
  for (int i = 0; i < N; i++) {
    ASSERT_TRUE(rcon_client_read(c, r, 10.0));
    EXPECT_EQ(r.id, 100 + i);
    EXPECT_EQ(r.body, std::to_string(i));
  }
  const std::vector<double> when = t.command_times();
  ASSERT_EQ(when.size(), static_cast<size_t>(N));
  for (size_t i = 0; i < when.size(); i++)
    EXPECT_LE(static_cast<double>(i + 1), 20.0 + 20.0 * (when[i] - when[0]) + 2.0) << i;
}

TEST(RconLoopback, IPv6Loopback) {
  RconSettings st = settings(41310, "[::1]");
  FakeTick t(st);
  if (!t.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  RconClient c;
  ASSERT_EQ(rcon_client_connect(c, "::1", 41310), RCON_CLIENT_OK);
  ASSERT_EQ(rcon_client_login(c, PASSWORD), RCON_CLIENT_OK);
  std::string answer;
  EXPECT_EQ(rcon_client_command(c, "echo six", answer), RCON_CLIENT_OK);
  EXPECT_EQ(answer, "six");
  ASSERT_TRUE(t.wait_for_event(RCON_EVENT_LOGIN));
  EXPECT_STREQ(t.events()[0].address, "::1");
}

TEST(RconLoopback, ANewPasswordCountsForTheNextLogin) {
  FakeTick t(settings(41311));
  ASSERT_TRUE(t.ok());
  RconClient before;
  logged_in(before, 41311);
  rcon_set_password(*t.server, "rotated");
  RconClient c;
  ASSERT_EQ(rcon_client_connect(c, "127.0.0.1", 41311, SECOND_LOOPBACK), RCON_CLIENT_OK);
  EXPECT_EQ(rcon_client_login(c, PASSWORD), RCON_CLIENT_REFUSED);
  EXPECT_EQ(rcon_client_login(c, "rotated"), RCON_CLIENT_OK);
  std::string answer;
  EXPECT_EQ(rcon_client_command(before, "echo kept", answer), RCON_CLIENT_OK);  // stays logged in
}

// Nobody logs in without a password, whatever is sent.
TEST(RconLoopback, AnEmptyPasswordLetsNobodyIn) {
  RconSettings st = settings(41312);
  st.password.clear();
  FakeTick t(st);
  ASSERT_TRUE(t.ok());
  RconClient c;
  ASSERT_EQ(rcon_client_connect(c, "127.0.0.1", 41312), RCON_CLIENT_OK);
  EXPECT_EQ(rcon_client_login(c, ""), RCON_CLIENT_REFUSED);
}

// What the tick answered last still reaches its client when the server stops.
TEST(RconLoopback, StoppingSendsTheLastAnswers) {
  FakeTick t(settings(41313));
  ASSERT_TRUE(t.ok());
  RconClient c;
  logged_in(c, 41313);
  ASSERT_TRUE(rcon_client_send_packet(c, 5, RCON_EXEC_COMMAND, "big 9000"));
  ASSERT_TRUE([&] {
    for (int tries = 0; tries < 1000 && t.commands().empty(); tries++)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return !t.commands().empty();
  }());
  t.stop();
  std::string got;
  RconReply r;
  while (rcon_client_read(c, r, 5.0)) got += r.body;
  EXPECT_EQ(got, FakeTick::big_answer(9000));
}

TEST(RconLoopback, StartFailures) {
  RconStartError why = RCON_STARTED;
  RconSettings st = settings(41314);
  st.address = "localhost:41314";  // only numeric addresses: no lookup at start
  EXPECT_EQ(rcon_start(st, &why), nullptr);
  EXPECT_EQ(why, RCON_BAD_ADDRESS);
  st.address = "127.0.0.1:99999";
  EXPECT_EQ(rcon_start(st, &why), nullptr);
  EXPECT_EQ(why, RCON_BAD_ADDRESS);
  FakeTick holder(settings(41314));
  ASSERT_TRUE(holder.ok());
  EXPECT_EQ(rcon_start(settings(41314), &why), nullptr);
  EXPECT_EQ(why, RCON_NO_LISTEN);
}

}  // namespace
