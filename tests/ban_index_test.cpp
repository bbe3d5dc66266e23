// The ban list's index and the memory of recent kicks, against the file
// read line by line and against the clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "net/ban_index.h"
#include "net/ban_list.h"
#include "net/kick_memory.h"
#include "tests/support/test_server.h"

namespace {

constexpr int64_t NOW = 1798761600;  // 2027-01-01T00:00:00Z

// Builds the address in network byte order, the form the lookups take; host_order turns it back
// before any masking.
uint32_t addr(unsigned a, unsigned b, unsigned c, unsigned d) {
  return htonl(a << 24 | b << 16 | c << 8 | d);
}

// The first entry in file order in force at now that covers the address,
// looked for entry by entry.
bool first_in_force(const std::vector<BanEntry>& entries, uint32_t address, int64_t now, BanEntry& found) {
  // Prefix masks work on the host-order number, where the first octet is the highest: a /22 gives
  // ~0u << 10, or 0xFFFFFC00.
  const uint32_t host = host_order(address);
  for (const BanEntry& e : entries) {
    // A /0 needs its own case, since shifting a 32-bit value by 32 is undefined in C++.
    const uint32_t mask = e.prefix == 0 ? 0u : ~0u << (32 - e.prefix);
    // An until of 0 means no end. Otherwise the end is exclusive: an entry until NOW + 30 holds at
    // NOW + 29 and no longer at NOW + 30.
    if ((host & mask) == e.network && (e.until == 0 || now < e.until)) {
      found = e;
      return true;
    }
  }
  return false;
}

// The index must find what reading the file line by line finds (or, with
// by_file false, a look at every entry read from it): the same entry (the
// first in force in file order) or none.
void expect_same_answers(const std::string& file, const std::vector<uint32_t>& addresses,
                         const std::vector<int64_t>& moments, bool by_file = true) {
  TempDir dir;
  dir.write("banlist.txt", file);
  BanReports reports{};
  BanIndex index;
  const std::vector<BanEntry> entries = ban_list_entries("banlist.txt", reports);
  ban_index_build(index, entries);
  for (int64_t now : moments)
    for (uint32_t a : addresses) {
      BanEntry line{};
      // With by_file false both sides start from the same parsed entries, so that mode checks the
      // index alone and would not notice a misread line.
      const bool banned = by_file ? ban_list_covers("banlist.txt", a, now, reports, &line)
                                  : first_in_force(entries, a, now, line);
      const BanEntry* found = ban_index_find(index, a, now);
      char dotted[20];
      format_ban_target(host_order(a), 32, dotted);
      SCOPED_TRACE(testing::Message() << dotted << " at " << now);
      // A mismatch leaves this helper at once, so found is non-null wherever it is dereferenced
      // below.
      ASSERT_EQ(found != nullptr, banned);
      if (!banned) continue;
      EXPECT_EQ(found->network, line.network);
      EXPECT_EQ(found->prefix, line.prefix);
      EXPECT_EQ(found->until, line.until);
      // The reason tells apart entries that share network, prefix and end, and so shows that the
      // first in file order won.
      EXPECT_EQ(found->reason, line.reason);
    }
}

struct IndexCase {
  const char* what;
  const char* file;
};

const IndexCase INDEX_CASES[] = {
    {"plain addresses, comments, blank lines", "1.2.3.4\n# 5.6.7.8\n\n  9.9.9.9  \n"},
    {"nested ranges, the first line decides the reason",
     "10.0.0.0/8 reason=eight\n10.1.0.0/16 reason=sixteen\n10.1.2.3 reason=one\n"},
    {"the narrower line first", "10.1.2.3 reason=one\n10.0.0.0/8 reason=eight\n"},
    {"an expired first line gives way to a later one",
     "10.1.2.3 until=2026-06-01T00:00:00Z reason=old\n10.1.2.3 reason=new\n"},
    {"of two timed lines the one in force",
     "10.1.2.3 until=2027-01-01T00:00:10Z reason=short\n10.1.2.3 until=2027-01-01T01:00:00Z reason=long\n"
     "10.1.2.3 until=2027-01-01T00:30:00Z reason=middle\n"},
    {"a range for all", "0.0.0.0/0 until=2027-01-01T00:00:05Z reason=everyone\n1.2.3.4\n"},
    {"old lines read in pieces",
     "1.2.3.4 this comment runs on and on past the sixty-three characters 5.6.7.8 xx\n"},
    {"unreadable lines", "1.2.3.4 until=soon\n300.1.1.1\n10.0.0.0/40\n"},
};

TEST(BanIndex, FindsWhatTheFileSays) {
  std::vector<uint32_t> addresses = {addr(1, 2, 3, 4), addr(5, 6, 7, 8),   addr(9, 9, 9, 9),
                                     addr(10, 1, 2, 3), addr(10, 1, 9, 9), addr(10, 2, 0, 1),
                                     addr(11, 0, 0, 1), addr(0, 0, 0, 0),  addr(255, 255, 255, 255)};
  // For the three timed lines, "short" answers at NOW and NOW + 5. At NOW + 60 "long" does, being
  // earlier in the file than "middle" although it ends later, and at NOW + 7200 none is left. NOW
  // + 5 is also the exact end of the range for all, which by then no longer counts.
  const std::vector<int64_t> moments = {NOW, NOW + 5, NOW + 60, NOW + 2400, NOW + 7200};
  for (const IndexCase& c : INDEX_CASES) {
    SCOPED_TRACE(c.what);
    expect_same_answers(c.file, addresses, moments);
  }
}

// Many random entries in a small address space, so that ranges nest and
// lines repeat: every address of it is asked at several moments.
TEST(BanIndex, AgreesWithTheFileOnRandomLists) {
  // The fixed seed makes a failing list come back when the same build runs again.
  std::mt19937 rng(31);
  const int prefixes[] = {0, 8, 16, 20, 22, 24, 26, 28, 30, 31, 32, 32, 32, 32};
  const char* untils[] = {"", "", " until=2026-12-31T23:59:00Z", " until=2027-01-01T00:00:30Z",
                          " until=2027-01-01T00:10:00Z", " until=2030-01-01T00:00:00Z"};
  for (int round = 0; round < 12; round++) {
    std::string file;
    for (int i = 0; i < 1000; i++) {
      int prefix = prefixes[rng() % std::size(prefixes)];
      // A /0 is drawn once in 14 and kept once in 4, so about 18 of 1000 lines have it. More of
      // them would hide the lines that follow.
      if (prefix == 0 && rng() % 4 != 0) prefix = 32;  // an all-covering range now and then
      char line[128];
      // The line number in the reason makes each entry unique, even where address, prefix and end
      // repeat.
      std::snprintf(line, sizeof line, "10.0.%u.%u/%d%s reason=r%d\n", rng() % 4, rng() % 256, prefix,
                    untils[rng() % std::size(untils)], i);
      file += line;
    }
    std::vector<uint32_t> addresses;
    // Every third last octet is asked. The third octet runs to 4, one past what the lines use, so
    // those addresses are reached only by prefixes of 20 or shorter.
    for (unsigned c = 0; c < 5; c++)
      for (unsigned d = 0; d < 256; d += 3) addresses.push_back(addr(10, 0, c, d));
    // The first, third and fourth moments fall exactly on the ends of three until values, and the
    // last lies past 2030-01-01, when only entries without an end remain. Each round asks 430
    // addresses at 5 moments, hence the look through parsed entries instead of the file.
    expect_same_answers(file, addresses, {NOW - 60, NOW, NOW + 30, NOW + 600, NOW + 100000000}, false);
  }
}

TEST(BanIndex, EmptyListBansNobody) {
  BanIndex index;
  ban_index_build(index, {});
  EXPECT_EQ(ban_index_find(index, addr(1, 2, 3, 4), NOW), nullptr);
}

TEST(KickMemory, HoldsEveryKickForTenMinutes) {
  static KickMemory m;
  // The static table keeps its contents if the test is repeated in one process, so it has to be
  // emptied first.
  kick_memory_clear(m);
  const uint64_t t = 5000000;
  kick_memory_add(m, addr(1, 1, 1, 1), t);
  kick_memory_add(m, addr(2, 2, 2, 2), t + 1000);
  // The limit is exclusive and counts from each address's own kick: at t + KICK_MEMORY_MS the
  // first is forgotten while the second, added 1000 ms later, is still held.
  struct {
    uint32_t address;
    uint64_t at;
    bool held;
  } cases[] = {
      {addr(1, 1, 1, 1), t, true},
      {addr(1, 1, 1, 1), t + KICK_MEMORY_MS - 1, true},
      {addr(1, 1, 1, 1), t + KICK_MEMORY_MS, false},
      {addr(2, 2, 2, 2), t + KICK_MEMORY_MS, true},
      {addr(2, 2, 2, 2), t + KICK_MEMORY_MS + 1000, false},
      {addr(3, 3, 3, 3), t, false},
  };
  for (const auto& c : cases) EXPECT_EQ(kick_memory_holds(m, c.address, c.at), c.held) << c.at - t;
}

TEST(KickMemory, AFullTableLetsTheOldestKickGo) {
  static KickMemory m;
  kick_memory_clear(m);
  for (uint32_t i = 0; i <= KICK_MEMORY; i++) kick_memory_add(m, addr(10, 0, i >> 8, i & 255), 1000 + i);
  // One millisecond after the last kick. The first is then KICK_MEMORY + 1 ms old, which must stay
  // below KICK_MEMORY_MS for its loss to show a full table and not its age.
  const uint64_t now = 1000 + KICK_MEMORY + 1;
  EXPECT_FALSE(kick_memory_holds(m, addr(10, 0, 0, 0), now));  // the first, pushed out
  for (uint32_t i = 1; i <= KICK_MEMORY; i++)
    ASSERT_TRUE(kick_memory_holds(m, addr(10, 0, i >> 8, i & 255), now)) << i;
}

}  // namespace
