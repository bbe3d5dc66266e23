// Our range encoder against ENet's own on inputs that reach each part of the
// model: escapes in fresh and used contexts, rescaling of the root and of the
// short contexts, the restart when the symbol pool runs low, datagrams split
// into many buffers, and outputs that just fit or just do not. The fuzz target
// fuzz_range_coder compares the two on millions more.
#include <gtest/gtest.h>
#include <enet/enet.h>

#include <memory>
#include <string>
#include <vector>

#include "net/range_coder.h"
#include "tests/support/datagrams.h"

namespace {

struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  size_t pieces;  // split into this many buffers of about equal length
};

std::vector<uint8_t> random_bytes(uint64_t seed, size_t n, uint32_t alphabet) {
  SampleRandom r(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(r.next() % alphabet);
  return v;
}

std::vector<uint8_t> pattern(size_t n, const std::string& unit) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(unit[i % unit.size()]);
  return v;
}

std::vector<ENetBuffer> split(std::vector<uint8_t>& bytes, size_t pieces) {
  std::vector<ENetBuffer> b;
  const size_t step = (bytes.size() + pieces - 1) / pieces;
  for (size_t at = 0; at < bytes.size(); at += step) {
    ENetBuffer x;
    x.data = bytes.data() + at;
    x.dataLength = std::min(step, bytes.size() - at);
    b.push_back(x);
  }
  return b;
}

struct RangeCoders : ::testing::Test {
  void* enet = enet_range_coder_create();
  std::unique_ptr<RangeEncoder> ours = std::make_unique<RangeEncoder>();
  ~RangeCoders() override { enet_range_coder_destroy(enet); }

  // Both coders with the same output room: same length, same bytes.
  size_t expect_same(const ENetBuffer* b, size_t count, size_t total, size_t room,
                     const std::string& what) {
    std::vector<uint8_t> a(room + 1, 0xEE), o(room + 1, 0xEE);
    const size_t na = enet_range_coder_compress(enet, b, count, total, a.data(), room);
    const size_t no = range_encode(*ours, b, count, total, o.data(), room);
    EXPECT_EQ(no, na) << what << " room " << room;
    if (na == no && na > 0) {
      a.resize(na);
      o.resize(no);
      EXPECT_EQ(o, a) << what << " room " << room;
    }
    return na;
  }
};

TEST_F(RangeCoders, OutputIsEnetsByteForByte) {
  std::vector<Case> cases = {
      {"one byte", {0x41}, 1},
      {"text", pattern(200, "the quick brown fox jumps over the lazy dog. "), 3},
      {"zeros: rescaling of root and contexts", std::vector<uint8_t>(5000, 0), 1},
      {"two values: order-2 rescaling", pattern(3000, "ab"), 7},
      {"small alphabet", random_bytes(1, 3000, 4), 5},
      {"random 100", random_bytes(2, 100, 256), 1},
      {"random MTU", random_bytes(3, 1400, 256), 4},
      {"random: symbol pool restarts", random_bytes(4, 9000, 256), 9},
      {"many tiny buffers", random_bytes(5, 600, 16), 600},
      {"one value after each other: rescaling of the root by count", [] {
         std::vector<uint8_t> v;
         for (int round = 0; round < 3; round++)
           for (int i = 0; i < 256; i++) v.push_back(static_cast<uint8_t>(i)), v.push_back(200);
         return v;
       }(), 3},
      {"rising values: worst shape of a tree", pattern(2048, [] {
         std::string s;
         for (int i = 1; i < 256; i++) s.push_back(static_cast<char>(i));
         return s;
       }()), 2},
  };
  for (Case& c : cases) {
    std::vector<ENetBuffer> b = split(c.bytes, c.pieces);
    const size_t n = expect_same(b.data(), b.size(), c.bytes.size(), c.bytes.size() * 2 + 64, c.name);
    ASSERT_GT(n, 0u) << c.name;
    // One byte less room than needed: both give up; exactly enough: both fit.
    expect_same(b.data(), b.size(), c.bytes.size(), n - 1, c.name);
    expect_same(b.data(), b.size(), c.bytes.size(), n, c.name);
  }
}

TEST_F(RangeCoders, GameDatagramsCodeTheSameAndOneRecordServesThemAll) {
  for (int players : {1, 8, 32}) {
    for (uint64_t seed = 1; seed <= 200; seed++) {
      SampleDatagram d;
      sample_game_datagram(seed, d, players);
      // As ENet calls it: no more room than the datagram itself.
      expect_same(d.buffers.data(), d.buffers.size(), d.total, d.total,
                  "players " + std::to_string(players) + " seed " + std::to_string(seed));
    }
  }
}

TEST_F(RangeCoders, NothingToCodeGivesZero) {
  uint8_t byte = 7, out[16];
  ENetBuffer b;
  b.data = &byte;
  b.dataLength = 1;
  EXPECT_EQ(range_encode(*ours, &b, 0, 1, out, sizeof out), 0u);
  EXPECT_EQ(range_encode(*ours, &b, 1, 0, out, sizeof out), 0u);
  EXPECT_EQ(range_encode(*ours, &b, 1, 1, out, 0), 0u);
}

}  // namespace
