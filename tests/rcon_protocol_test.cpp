// The remote console's packets and defences without a socket: reading any
// byte stream, writing and splitting answers, the password check, the
// refusal of an address after wrong passwords, the command budget.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ops/rcon_guard.h"
#include "ops/rcon_packet.h"

namespace {

// Size, id and type are written lowest byte first: 4097, or 0x1001, becomes 01 10 00 00. The size
// is taken as given and not computed from rest, so a case can announce a wrong one. The cast to
// unsigned makes the shifts work on the plain bit pattern of negative values.
std::string packet(int32_t size, int32_t id, int32_t type, const std::string& rest) {
  std::string s(12, '\0');
  for (int i = 0; i < 4; i++) {
    s[i] = static_cast<char>(static_cast<uint32_t>(size) >> (8 * i));
    s[4 + i] = static_cast<char>(static_cast<uint32_t>(id) >> (8 * i));
    s[8 + i] = static_cast<char>(static_cast<uint32_t>(type) >> (8 * i));
  }
  return s + rest;
}

// A well-formed packet: its size field counts id, type, body and two zeros.
std::string good(int32_t id, int32_t type, const std::string& body) {
  // The size field does not count its own four bytes. For the body "secret" it holds 6 + 10 = 16,
  // and the whole packet is 20 bytes long.
  return packet(static_cast<int32_t>(body.size() + 10), id, type, body + std::string(2, '\0'));
}

// The id, type and body are compared only when a packet is expected; the other cases fill them
// with zeros and an empty string.
struct ParseCase {
  const char* what;
  std::string bytes;
  RconRead expect;
  int32_t id;
  int32_t type;
  std::string body;
};

TEST(RconProtocol, ParsesTheStandardFramingAndRefusesEverythingElse) {
  const std::string at_bound(RCON_REQUEST_BODY_MAX, 'x');
  // The malformed sizes count 8 bytes of id and type plus what follows. Size 9 is one short of the
  // minimum of 10, 11 holds "a", a zero and an "x" where the last zero belongs, and 13 ends
  // properly but has a zero after the "a". Literals with zeros inside are given their length,
  // since a string made from the bare literal would stop at the first one.
  const std::vector<ParseCase> cases = {
      {"login", good(7, RCON_AUTH, "secret"), RCON_READ_PACKET, 7, RCON_AUTH, "secret"},
      {"command", good(-5, RCON_EXEC_COMMAND, "players"), RCON_READ_PACKET, -5, RCON_EXEC_COMMAND, "players"},
      {"empty body", good(1, RCON_RESPONSE_VALUE, ""), RCON_READ_PACKET, 1, RCON_RESPONSE_VALUE, ""},
      {"body at the bound", good(2, RCON_EXEC_COMMAND, at_bound), RCON_READ_PACKET, 2, RCON_EXEC_COMMAND, at_bound},
      {"three bytes", std::string("\x0a\0\0", 3), RCON_READ_MORE, 0, 0, ""},
      {"size known, packet short", good(1, 2, "status").substr(0, 15), RCON_READ_MORE, 0, 0, ""},
      {"one over the bound, from its size alone", packet(4097, 0, 0, "").substr(0, 4), RCON_READ_TOO_LARGE, 0, 0, ""},
      {"negative size", packet(-1, 0, 0, ""), RCON_READ_TOO_LARGE, 0, 0, ""},
      {"size below the minimum", packet(9, 1, 2, std::string(1, '\0')), RCON_READ_MALFORMED, 0, 0, ""},
      {"no empty string at the end", packet(11, 1, 2, std::string("a\0x", 3)), RCON_READ_MALFORMED, 0, 0, ""},
      {"no zero at all", packet(12, 1, 2, "abcd"), RCON_READ_MALFORMED, 0, 0, ""},
      {"zero inside the body", packet(13, 1, 2, std::string("a\0b\0\0", 5)), RCON_READ_MALFORMED, 0, 0, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    RconPacket p{};
    size_t used = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    ASSERT_EQ(rcon_parse(data, c.bytes.size(), RCON_REQUEST_SIZE_MAX, p, used), c.expect);
    if (c.expect != RCON_READ_PACKET) continue;
    // The count includes the size field, so the login case uses 20 bytes for a size of 16.
    EXPECT_EQ(used, c.bytes.size());
    EXPECT_EQ(p.id, c.id);
    EXPECT_EQ(p.type, c.type);
    EXPECT_EQ(std::string(p.body, p.body_len), c.body);
  }
}

// The same packets come out whatever pieces the stream arrives in.
TEST(RconProtocol, ReaderTakesAStreamInAnyPieces) {
  const std::string big(RCON_REQUEST_BODY_MAX, 'b');
  const std::string stream = good(1, RCON_AUTH, "pw") + good(2, RCON_EXEC_COMMAND, big) +
                             good(3, RCON_RESPONSE_VALUE, "") + good(4, RCON_EXEC_COMMAND, "status") +
                             good(5, RCON_EXEC_COMMAND, big);
  // Pieces of 1 and 3 bytes cut through the four-byte fields, while the larger ones can carry the
  // end of one packet together with the start of the next.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{1000}, size_t{5000}, stream.size()}) {
    SCOPED_TRACE(piece);
    RconReader r;
    std::vector<int32_t> ids;
    std::vector<size_t> lengths;
    size_t at = 0;
    while (at < stream.size()) {
      size_t room = 0;
      uint8_t* to = rcon_reader_space(r, room);
      // With no room the loop would never move forward, so the test stops here instead of hanging.
      ASSERT_GT(room, 0u);
      const size_t n = std::min({piece, room, stream.size() - at});
      std::memcpy(to, stream.data() + at, n);
      rcon_reader_wrote(r, n);
      at += n;
      RconPacket p;
      RconRead got;
      // One piece can complete several packets, so the reader is drained before more space is
      // asked for. The loop also ends on a broken packet; the check after it accepts only a wish
      // for more bytes.
      while ((got = rcon_reader_next(r, RCON_REQUEST_SIZE_MAX, p)) == RCON_READ_PACKET) {
        ids.push_back(p.id);
        lengths.push_back(p.body_len);
      }
      ASSERT_EQ(got, RCON_READ_MORE);
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(lengths, (std::vector<size_t>{2, big.size(), 0, 6, big.size()}));
    // Nothing may be left over once the last packet is out.
    EXPECT_FALSE(rcon_reader_partial(r));
  }
}

// Takes a written answer apart with the reader tested above and returns the packet bodies in
// order. A packet the reader refuses ends the inner loop, so its body is missing from the result
// and the caller's comparison of sizes shows it.
std::vector<std::string> bodies_of(const std::string& stream, int32_t id) {
  std::vector<std::string> out;
  RconReader r;
  size_t at = 0;
  while (at < stream.size()) {
    size_t room = 0;
    uint8_t* to = rcon_reader_space(r, room);
    const size_t n = std::min(room, stream.size() - at);
    std::memcpy(to, stream.data() + at, n);
    rcon_reader_wrote(r, n);
    at += n;
    RconPacket p;
    // Answers need a higher limit than requests: a full body of 4096 bytes gives a size field of
    // 4106, while a request is already refused at 4097. The 4 taken off is the size field, which
    // does not count itself.
    while (rcon_reader_next(r, RCON_PACKET_MAX - 4, p) == RCON_READ_PACKET) {
      EXPECT_EQ(p.id, id);
      EXPECT_EQ(p.type, RCON_RESPONSE_VALUE);
      out.emplace_back(p.body, p.body_len);
    }
  }
  return out;
}

TEST(RconProtocol, AnswersSplitAt4096BodyBytesWithoutCuttingACharacter) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<size_t> pieces;
  };
  const std::string e_acute = "\xc3\xa9";       // two bytes
  const std::string euro = "\xe2\x82\xac";      // three bytes
  // In the two-byte case the character would take bytes 4095 and 4096, counted from 0, and so
  // straddle the limit. The first piece stops at 4095 and the second holds 2 + 1 = 3 bytes. With
  // three bytes starting at 4094, the split moves back to 4094 and leaves 3 + 1 = 4.
  const std::vector<Case> cases = {
      {"empty: one empty packet", "", {0}},
      {"short", "Unknown command.", {16}},
      {"exactly one packet", std::string(4096, 'a'), {4096}},
      {"one byte more", std::string(4097, 'a'), {4096, 1}},
      {"ten thousand", std::string(10000, 'a'), {4096, 4096, 1808}},
      {"a two-byte character across the boundary", std::string(4095, 'a') + e_acute + "z", {4095, 3}},
      {"a three-byte character across the boundary", std::string(4094, 'a') + euro + "z", {4094, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    rcon_append_answer(out, 42, c.text.data(), c.text.size());
    const std::vector<std::string> bodies = bodies_of(out, 42);
    std::vector<size_t> sizes;
    std::string joined;
    // The joined text shows that splitting neither loses, repeats nor reorders bytes, which the
    // sizes alone would not.
    for (const std::string& b : bodies) sizes.push_back(b.size()), joined += b;
    EXPECT_EQ(sizes, c.pieces);
    EXPECT_EQ(joined, c.text);
  }
}

TEST(RconProtocol, AWrittenPacketHasTheStandardLayout) {
  std::string out;
  // The four bytes of the id all differ, so a wrong byte order would show. The temporary string
  // lives until the call has returned, which keeps its data pointer valid.
  rcon_append_packet(out, 0x01020304, RCON_AUTH_RESPONSE, std::string("a\0b", 3).data(), 3);
  EXPECT_EQ(out, good(0x01020304, RCON_AUTH_RESPONSE, "a?b"));  // a zero would end the body early
}

TEST(RconGuard, PasswordCheck) {
  struct Case {
    const char* given;
    const char* want;
    bool equal;
  };
  // The neighbours of "hunter2" differ in the last character, are one shorter or are one longer,
  // so a match of the common part is not enough. An empty wanted password matches nothing, not
  // even an empty one.
  const Case cases[] = {
      {"hunter2", "hunter2", true},  {"hunter3", "hunter2", false}, {"hunter", "hunter2", false},
      {"hunter22", "hunter2", false}, {"", "hunter2", false},       {"", "", false},
      {"x", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given) + " / " + c.want);
    EXPECT_EQ(rcon_password_equal(c.given, std::strlen(c.given), c.want, std::strlen(c.want)), c.equal);
  }
}

// An IPv4 address in its IPv6-mapped form, ::ffff:127.0.0.x, where the last byte is the part that
// varies.
RconAddress v4(uint8_t last) {
  RconAddress a{};
  a.bytes[10] = a.bytes[11] = 0xFF;
  a.bytes[12] = 127, a.bytes[15] = last;
  return a;
}

TEST(RconGuard, FiveWrongPasswordsRefuseAnAddressForItsTime) {
  RconGuard g;
  rcon_guard_clear(g);
  const RconAddress a = v4(1), b = v4(2);
  // These fall at 100, 101, 102 and 103. The call returns true only for the failure that starts
  // the refusal, here the fifth at 104, which then lasts until 104 + 600 = 704.
  for (int i = 0; i < 4; i++) EXPECT_FALSE(rcon_guard_failure(g, a, 100.0 + i, 5, 600.0));
  EXPECT_FALSE(rcon_guard_refused(g, a, 104.0));
  EXPECT_TRUE(rcon_guard_failure(g, a, 104.0, 5, 600.0));
  EXPECT_TRUE(rcon_guard_refused(g, a, 104.0));
  EXPECT_TRUE(rcon_guard_refused(g, a, 703.9));
  EXPECT_FALSE(rcon_guard_refused(g, b, 104.0));  // only that address
  EXPECT_FALSE(rcon_guard_refused(g, a, 704.0));  // ten minutes later
  // It starts afresh then: four more wrong ones do not refuse it again.
  for (int i = 0; i < 4; i++) EXPECT_FALSE(rcon_guard_failure(g, a, 705.0, 5, 600.0));
  // A right password in between starts the count again.
  rcon_guard_success(g, a);
  // Had the right password not cleared the count, the first of these would be the fifth failure
  // after the four at 705. The last line then shows that counting goes on from zero.
  for (int i = 0; i < 4; i++) EXPECT_FALSE(rcon_guard_failure(g, a, 706.0, 5, 600.0));
  EXPECT_TRUE(rcon_guard_failure(g, a, 706.0, 5, 600.0));
}

// Many addresses failing once each cannot push a refused address out of the table.
TEST(RconGuard, AFullTableKeepsItsRefusals) {
  RconGuard g;
  rcon_guard_clear(g);
  const RconAddress bad = v4(1);
  // Refused from 1.0 to 601.0, so the check at 100.0 falls well inside that time.
  for (int i = 0; i < 5; i++) rcon_guard_failure(g, bad, 1.0, 5, 600.0);
  // Three times as many addresses as the table has entries, so it has to give places up. The
  // counter in the first bytes makes each one different, and 0xAA in the last keeps them apart
  // from the refused address. Their times rise, which leaves the refused address with the oldest
  // failure, the first to go if age alone decided.
  for (size_t i = 0; i < 3 * RCON_GUARD_ENTRIES; i++) {
    RconAddress other{};
    std::memcpy(other.bytes, &i, sizeof i);
    other.bytes[15] = 0xAA;
    rcon_guard_failure(g, other, 2.0 + 0.01 * static_cast<double>(i), 5, 600.0);
  }
  EXPECT_TRUE(rcon_guard_refused(g, bad, 100.0));
}

TEST(RconGuard, CommandBudget) {
  RconBudget b;
  // The budget starts full with one second's worth, 10 commands at time 0.
  rcon_budget_start(b, 10.0, 0.0);
  for (int i = 0; i < 10; i++) EXPECT_TRUE(rcon_budget_take(b, 10.0, 0.0)) << i;
  EXPECT_FALSE(rcon_budget_take(b, 10.0, 0.0));
  // An empty budget regains one command in 1 / 10 = 0.1 seconds, and exactly one can be taken at
  // that time.
  EXPECT_NEAR(rcon_budget_wait(b, 10.0, 0.0), 0.1, 1e-9);
  EXPECT_TRUE(rcon_budget_take(b, 10.0, 0.1));
  EXPECT_FALSE(rcon_budget_take(b, 10.0, 0.1));
  // Saving up stops at one second's worth.
  rcon_budget_take(b, 10.0, 100.0);
  // The call above has already taken one, so counting starts at 1. Without the cap, the 99.9
  // seconds since the last take would have saved up 999 commands.
  int taken = 1;
  while (rcon_budget_take(b, 10.0, 100.0)) taken++;
  EXPECT_EQ(taken, 10);
}

}  // namespace
