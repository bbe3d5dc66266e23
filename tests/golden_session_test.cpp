// Golden log: a scripted session through the real handlers, admission, ticks
// and console, and every message the server sent (recipient, delivery
// flags, bytes) compared line by line, in order, with tests/golden/session.log.
// A change that is meant to leave every byte a client receives as it was
// must leave this file as it is.
//
// The script talks to the server only through GoldenSession
// (tests/support/golden_session.h); when internal names change, re-point
// that adapter, not the script.
//
// To write the file anew after a change that is MEANT to change what clients
// receive, run the test with ZDR_GOLDEN_WRITE=1 in the environment, e.g.
//   ZDR_GOLDEN_WRITE=1 build/zdr_tests --gtest_filter='GoldenSession.*'
// and review the difference of tests/golden/session.log before committing it.
//
// Lines: "# <step>" before the messages of each step of the script, then one
// line per message, "to=<slot|all> flags=<n> len=<n> <hex bytes>". Messages
// longer than HEX_LIMIT bytes (map chunks, world updates) are written as
// their first 16 bytes and the CRC-32 of all of them, which keeps the file
// small and still pins every byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/golden_session.h"

namespace {

constexpr size_t HEX_LIMIT = 320;
constexpr uint32_t SEED = 0x5EED2024u;

// ---- Client messages, as the protocol lays them out (little-endian). ----

using Bytes = std::vector<uint8_t>;

void put32(Bytes& m, size_t off, uint32_t v) {
  for (int i = 0; i < 4; i++) m[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

void putf(Bytes& m, size_t off, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  put32(m, off, v);
}

Bytes floats_msg(uint8_t type, int slot, float x, float y, float z) {
  Bytes m(16, 0);
  m[0] = type;
  m[1] = static_cast<uint8_t>(slot);
  putf(m, 4, x);
  putf(m, 8, y);
  putf(m, 12, z);
  return m;
}

Bytes position_msg(int slot, GoldenPoint p) { return floats_msg(0, slot, p.x, p.y, p.z); }
Bytes orientation_msg(int slot, float x, float y, float z) { return floats_msg(1, slot, x, y, z); }

Bytes input_msg(int slot, uint32_t keys) {
  Bytes m(8, 0);
  m[0] = 3;
  m[1] = static_cast<uint8_t>(slot);
  put32(m, 4, keys);
  return m;
}

Bytes hit_msg(int target, int part) { return Bytes{4, static_cast<uint8_t>(target), static_cast<uint8_t>(part)}; }

Bytes grenade_msg(int slot, float fuse) {
  Bytes m(32, 0);
  m[0] = 5;
  m[1] = static_cast<uint8_t>(slot);
  putf(m, 4, fuse);
  return m;  // position and velocity are the server's own
}

Bytes tool_msg(int slot, int tool) { return Bytes{6, static_cast<uint8_t>(slot), static_cast<uint8_t>(tool)}; }

Bytes colour_msg(int slot, uint8_t b, uint8_t g, uint8_t r) {
  return Bytes{7, static_cast<uint8_t>(slot), b, g, r};
}

Bytes join_msg(int slot, int team, int weapon, const char* name) {
  Bytes m(12, 0);
  m[0] = 8;
  m[1] = static_cast<uint8_t>(slot);
  m[2] = static_cast<uint8_t>(weapon);
  m[3] = 2;  // tool: gun
  m[8] = 0x7F;
  m[9] = 0x7F;
  m[10] = 0x7F;
  m[11] = static_cast<uint8_t>(team);
  for (const char* c = name; *c != 0; c++) m.push_back(static_cast<uint8_t>(*c));
  m.push_back(0);
  return m;
}

Bytes block_msg(int slot, int action, int x, int y, int z) {
  Bytes m(16, 0);
  m[0] = 11;
  m[1] = static_cast<uint8_t>(slot);
  m[2] = static_cast<uint8_t>(action);
  put32(m, 4, static_cast<uint32_t>(x));
  put32(m, 8, static_cast<uint32_t>(y));
  put32(m, 12, static_cast<uint32_t>(z));
  return m;
}

constexpr uint8_t CHAT_ALL = 1, CHAT_TEAM = 2;

Bytes chat_msg(int slot, uint8_t kind, const char* text) {
  Bytes m{14, static_cast<uint8_t>(slot), kind};
  for (const char* c = text; *c != 0; c++) m.push_back(static_cast<uint8_t>(*c));
  m.push_back(0);
  return m;
}

constexpr uint32_t KEY_FORWARD = 1, KEY_RIGHT = 8, KEY_FIRE = 0x10;
constexpr int HIT_TORSO = 0, HIT_HEAD = 1;
constexpr int TOOL_SPADE = 0, TOOL_BLOCK = 1, TOOL_GUN = 2;
constexpr int BUILD = 0, DIG = 1;

// ---- The log's text form. ----

std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string line_of(const GoldenMessage& m) {
  std::string to = m.to < 0 ? "all" : std::to_string(m.to);
  std::string out = "to=" + to + " flags=" + std::to_string(m.flags) +
                    " len=" + std::to_string(m.data.size()) + " ";
  if (m.data.size() <= HEX_LIMIT) return out + hex(m.data.data(), m.data.size());
  const uLong crc = crc32(0L, m.data.data(), static_cast<uInt>(m.data.size()));
  char crc_text[16];
  std::snprintf(crc_text, sizeof crc_text, "%08lx", crc);
  return out + "head=" + hex(m.data.data(), 16) + " crc32=" + crc_text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// ---- The script's own helpers, in terms of the adapter. ----

struct Script {
  GoldenSession g{SEED};
  std::string log;
  // Message types seen, so that a script change that stops reaching a
  // behaviour fails here and not only as a silently shorter file.
  bool seen[256] = {};

  void collect() {
    for (const GoldenMessage& m : g.take_sent()) {
      if (!m.data.empty()) seen[m.data[0]] = true;
      log += line_of(m) + "\n";
    }
  }
  void step(const char* name) {
    collect();
    log += std::string("# ") + name + "\n";
  }
  void send(int slot, const Bytes& m) { g.receive(slot, m); }

  // Walks a player to (x, y) as a client would report it: a position a
  // little further each tick, at the height it stands at.
  bool walk(int slot, float x, float y) {
    for (int i = 0; i < 1000; i++) {
      GoldenPoint p = g.position(slot);
      const float dx = x - p.x, dy = y - p.y;
      if (std::fabs(dx) < 0.01f && std::fabs(dy) < 0.01f) return true;
      p.x += std::fabs(dx) > 2.5f ? std::copysign(2.5f, dx) : dx;
      p.y += std::fabs(dy) > 2.5f ? std::copysign(2.5f, dy) : dy;
      send(slot, position_msg(slot, p));
      g.tick(1);
    }
    return false;
  }
};

std::string golden_path() { return std::string(ZDR_SOURCE_DIR) + "/tests/golden/session.log"; }

TEST(GoldenSession, EveryMessageOfAScriptedSessionIsAsStored) {
  Script sc;
  GoldenSession& g = sc.g;

  sc.step("alice connects (map, state data)");
  const int alice = g.connect(0x7F000001u);
  sc.step("bob connects");
  const int bob = g.connect(0x7F000002u);
  sc.step("carol connects");
  const int carol = g.connect(0x7F000003u);
  ASSERT_EQ(alice, 0);
  ASSERT_EQ(bob, 1);
  ASSERT_EQ(carol, 2);

  sc.step("alice joins team 0 with the rifle");
  sc.send(alice, join_msg(alice, 0, 0, "alice"));
  sc.step("bob joins team 1 with the smg");
  sc.send(bob, join_msg(bob, 1, 1, "bob"));
  sc.step("carol joins team 0 with the shotgun");
  sc.send(carol, join_msg(carol, 0, 2, "carol"));
  sc.step("ticks");
  g.tick(20);

  sc.step("dave connects after the others joined (existing players)");
  const int dave = g.connect(0x7F000004u);
  ASSERT_EQ(dave, 3);
  sc.send(dave, join_msg(dave, 1, 0, "dave"));
  g.tick(5);

  sc.step("alice moves: position, orientation, keys");
  {
    GoldenPoint p = g.position(alice);
    p.x += 1.5f;
    p.y -= 0.75f;
    sc.send(alice, position_msg(alice, p));
    p.z -= 5.0f;  // too far: corrected
    sc.send(alice, position_msg(alice, p));
    sc.send(alice, orientation_msg(alice, 0.6f, 0.8f, 0.0f));
    sc.send(alice, input_msg(alice, KEY_FORWARD | KEY_RIGHT));
    g.tick(12);
    sc.send(alice, input_msg(alice, 0));
    g.tick(6);
  }

  sc.step("alice digs with the spade and builds a block");
  {
    const GoldenPoint p = g.position(alice);
    const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
    sc.send(alice, tool_msg(alice, TOOL_SPADE));
    sc.send(alice, block_msg(alice, DIG, x + 1, y, 40));
    sc.send(alice, tool_msg(alice, TOOL_BLOCK));
    sc.send(alice, colour_msg(alice, 0x11, 0x22, 0x33));
    sc.send(alice, block_msg(alice, BUILD, x + 2, y, 39));
    sc.send(alice, tool_msg(alice, TOOL_GUN));
    g.tick(14);  // the joins' map copy takes the edits in
  }

  sc.step("chat: alice to all, carol to her team, bob to his");
  sc.send(alice, chat_msg(alice, CHAT_ALL, "hello everybody"));
  sc.send(carol, chat_msg(carol, CHAT_TEAM, "going for their intel"));
  sc.send(bob, chat_msg(bob, CHAT_TEAM, "defend"));

  sc.step("alice walks up to bob");
  {
    const GoldenPoint b = g.position(bob);
    ASSERT_TRUE(sc.walk(alice, b.x - 8.0f, b.y));
  }
  sc.step("alice aims, fires and claims hits that kill bob");
  sc.send(alice, orientation_msg(alice, 1.0f, 0.0f, 0.0f));
  g.tick(1);
  sc.send(alice, input_msg(alice, KEY_FIRE));
  g.tick(1);
  sc.send(alice, hit_msg(bob, HIT_TORSO));
  sc.send(alice, hit_msg(bob, HIT_HEAD));
  sc.send(alice, input_msg(alice, 0));
  g.tick(2);

  sc.step("carol walks to the enemy intel and picks it up");
  {
    const GoldenPoint intel = g.objective(1);
    ASSERT_TRUE(sc.walk(carol, intel.x, intel.y));
    g.tick(2);
  }
  sc.step("carol carries it home and captures");
  {
    const GoldenPoint base = g.objective(2);
    ASSERT_TRUE(sc.walk(carol, base.x, base.y));
    g.tick(2);
  }

  sc.step("bob has respawned; he throws a grenade that explodes");
  g.tick(300);
  sc.send(bob, grenade_msg(bob, 0.5f));
  g.tick(60);

  sc.step("console: map change announced");
  g.write_flat_map("second.vxl", 44, 200, 200, 30);
  g.console("map second");
  sc.step("ticks until the change: new map, state data");
  g.tick(11 * 60);
  sc.step("alice and bob join the new map");
  sc.send(alice, join_msg(alice, 1, 0, "alice"));
  sc.send(bob, join_msg(bob, 0, 1, "bob"));
  sc.step("ticks on the new map");
  g.tick(30);
  sc.collect();

  // The script reached what it is meant to cover.
  const struct {
    uint8_t type;
    const char* what;
  } covered[] = {{0, "position correction"}, {2, "world update"}, {3, "input relay"},
                 {4, "damage"}, {5, "grenade relay"}, {6, "tool relay"}, {7, "colour relay"},
                 {8, "existing player"}, {10, "create player"}, {11, "block action"},
                 {12, "state data"}, {13, "kill"}, {14, "chat"}, {15, "map start"},
                 {16, "map chunk"}, {20, "intel capture"}, {21, "intel pickup"},
                 {30, "map change"}};
  for (const auto& c : covered) EXPECT_TRUE(sc.seen[c.type]) << "no " << c.what << " was sent";

  const char* write = std::getenv("ZDR_GOLDEN_WRITE");
  if (write != nullptr && std::strcmp(write, "1") == 0) {
    std::ofstream out(golden_path(), std::ios::binary | std::ios::trunc);
    out << sc.log;
    ASSERT_TRUE(out.good()) << "cannot write " << golden_path();
    std::printf("wrote %s\n", golden_path().c_str());
    return;
  }

  std::ifstream in(golden_path(), std::ios::binary);
  ASSERT_TRUE(in.good()) << "no " << golden_path() << " (ZDR_GOLDEN_WRITE=1 writes it)";
  std::stringstream stored;
  stored << in.rdbuf();
  const std::vector<std::string> want = lines_of(stored.str()), got = lines_of(sc.log);
  for (size_t i = 0; i < want.size() || i < got.size(); i++) {
    const std::string w = i < want.size() ? want[i] : "<end of file>";
    const std::string h = i < got.size() ? got[i] : "<end of session>";
    if (w != h) {
      FAIL() << "first difference at line " << (i + 1) << " of " << golden_path()
             << "\n  stored: " << w << "\n  now:    " << h;
    }
  }
}

}  // namespace
