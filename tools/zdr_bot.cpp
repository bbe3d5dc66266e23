// Headless load-test client: N bots connect over ENet, download and check the
// map, join, and then play within the server's rules (walk, look, jump,
// crouch, dig and build within reach, throw grenades, claim hits, chat slowly).
// A status line runs while it plays (on a terminal only); a report follows
// at the end.
//
//   zdr_bot [--host H] [--port P] [--client-file F] [--bots N] [--seconds S]
//           [--team T] [--seed K] [--churn] [--garbage N] [--flap N] [--warm S]
// --churn: bot 0 joins and leaves repeatedly; --garbage N: N further bots
// send random bytes after joining; --flap N: N further bots connect and
// disconnect at once, over and over. Garbage and flap bots may be dropped.
// --warm S: world update intervals (and the missed updates) count from S s on.
//
// Exit status: 0 all went well; 1 a playing bot was dropped or got a bad map;
// 2 bad arguments or no client file; 3 the server could not be reached (no
// bot completed the connect); 4 no bot joined.
#include <CLI/CLI.hpp>
#include <enet/enet.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/build_checksum.h"
#include "net/messages.h"
#include "platform/platform.h"
#include "tools/common/client_link.h"
#include "tools/common/command_line.h"
#include "world/map.h"

namespace {

struct Options : ServerTarget {
  int bots = 8;
  double seconds = 30;
  int team = -1;  // -1: alternate
  unsigned seed = 1;
  bool churn = false;  // bot 0 joins and leaves repeatedly
  int garbage = 0;     // bots that send random bytes
  int flap = 0;        // bots that connect and disconnect rapidly
  double warm = 0;     // world update intervals count from this many seconds on
};

enum Phase { CONNECTING, LOADING, JOINED, GONE };

enum ExitStatus { EXIT_OK = 0, EXIT_DROPPED = 1, EXIT_USAGE = 2, EXIT_UNREACHED = 3, EXIT_NOT_JOINED = 4 };

// A connected bot that has no map start after this long got no slot.
constexpr double NO_SLOT_SECONDS = 5.0;
// A disconnect after this long without anything received is a time-out.
constexpr double QUIET_SECONDS = 2.0;
constexpr double WORLD_UPDATE_MS = 100.0;  // the server's interval between world updates

// Notice texts the server sends about a removed player (its slot in byte 1).
constexpr int KICK_NOTICE_TEXTS[] = {40, 56};
constexpr int BAN_NOTICE_TEXTS[] = {51, 54};
constexpr uint32_t REFUSED_WRONG_BUILD = 97;
constexpr uint32_t REFUSED_BANNED = 98;

struct Bot {
  int index = 0;
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  Phase phase = CONNECTING;
  Clock::time_point connect_start;
  Clock::time_point connected_at;  // ENet handshake done
  Clock::time_point last_received;
  Clock::time_point last_update;
  bool handshake = false;
  bool have_update = false;
  uint32_t map_size = 0;
  std::vector<uint8_t> map_data;
  int slot = -1;
  int team = 0;
  float pos[3] = {256, 256, 30};
  float heading = 0;
  uint32_t keys = 0;
  double next_look = 0, next_keys = 0, next_dig = 0, next_grenade = 0, next_hit = 0,
         next_chat = 0, next_position = 0, leave_at = 0;
  bool expect_drop = false;
  enum Kind { PLAYER, GARBAGE, FLAP } kind = PLAYER;
  std::mt19937 rng;
};

struct Stats {
  Clock::time_point start;
  double warm = 0;  // Options::warm
  std::vector<double> join_ms;
  std::vector<double> update_ms;
  std::vector<double> rtt_ms;
  long sent = 0, received = 0;
  long maps_ok = 0, maps_bad = 0;
  std::vector<std::string> drops;
  int unexpected = 0;
  std::set<int> reached;  // bots that completed an ENet connect at least once
  int no_slot = 0;
  // What the bots did.
  long digs = 0, builds = 0, grenades = 0, hits = 0, chats = 0;
  // Slots the server announced as kicked or banned (the removed player is
  // not told, it only loses the connection).
  std::set<int> kicked_slots, banned_slots;
};

bool in(const int* list, size_t n, int v) {
  for (size_t i = 0; i < n; i++)
    if (list[i] == v) return true;
  return false;
}

// Why a bot's connection ended, in words.
std::string disconnect_reason(const Bot& b, const Stats& st, uint32_t data) {
  if (data == REFUSED_WRONG_BUILD) return "wrong build (the client file's checksum differs)";
  if (data == REFUSED_BANNED) return "banned";
  if (b.slot >= 0 && st.banned_slots.count(b.slot) > 0) return "banned";
  if (b.slot >= 0 && st.kicked_slots.count(b.slot) > 0) return "kicked";
  if (!b.handshake) return "server not reached";
  if (seconds_since(b.last_received) > QUIET_SECONDS) return "timed out";
  if (data != 0) return "reason " + std::to_string(data);
  return "disconnected by the server";
}

uint32_t file_checksum(const std::string& path) {
  uint32_t checksum = 0;
  if (!client_file_checksum(path.c_str(), checksum)) {
    std::fprintf(stderr, "zdr_bot: cannot read %s (the client file the server checks)\n",
                 path.c_str());
    std::exit(EXIT_USAGE);
  }
  return checksum;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void send(Bot& b, Stats& st, const uint8_t* data, size_t len, uint32_t flags) {
  ENetPacket* p = enet_packet_create(data, len, flags);
  if (enet_peer_send(b.peer, 0, p) < 0) {
    enet_packet_destroy(p);
    return;
  }
  st.sent++;
}

bool start_bot(Bot& b, const Options& o, uint32_t checksum) {
  // On loopback every bot takes an address of its own (127.0.0.10 and up), so
  // that the server's per-address rules (last kick, bans) touch one bot only.
  const bool own_address = o.host.rfind("127.", 0) == 0;
  char text[32];
  std::snprintf(text, sizeof text, "127.0.%d.%d", 1 + b.index / 200, 10 + b.index % 200);
  if (!connect_like_client(o, own_address ? text : nullptr, checksum, b.host, b.peer)) return false;
  b.phase = CONNECTING;
  b.handshake = false;
  b.connect_start = Clock::now();
  b.have_update = false;
  b.map_data.clear();
  b.slot = -1;
  b.expect_drop = b.kind != Bot::PLAYER;
  return true;
}

void stop_bot(Bot& b) {
  if (b.host != nullptr) enet_host_destroy(b.host);
  b.host = nullptr;
  b.peer = nullptr;
  b.phase = GONE;
}

bool check_map(const Bot& b) {
  std::vector<uint8_t> out(16u << 20);
  uLongf out_len = out.size();
  if (uncompress(out.data(), &out_len, b.map_data.data(), b.map_data.size()) != Z_OK) return false;
  char reason[128];
  return vxl_validate(out.data(), out_len, reason, sizeof reason) == MAP_READ_OK;
}

void send_join(Bot& b, Stats& st) {
  uint8_t m[LEN_JOIN_MAX] = {MSG_JOIN};
  m[2] = static_cast<uint8_t>(b.index % 3);
  m[11] = static_cast<uint8_t>(b.team);
  char name[16];
  std::snprintf(name, sizeof name, "bot%d", b.index);
  size_t n = std::strlen(name);
  std::memcpy(m + 12, name, n + 1);
  send(b, st, m, 13 + n, SEND_RELIABLE);
}

void on_message(Bot& b, Stats& st, const uint8_t* d, size_t len) {
  st.received++;
  b.last_received = Clock::now();
  if (len < 1) return;
  switch (d[0]) {
    case MSG_PLAYER_NOTICE:
      if (len >= LEN_PLAYER_NOTICE) {
        if (in(KICK_NOTICE_TEXTS, 2, d[2])) st.kicked_slots.insert(d[1]);
        if (in(BAN_NOTICE_TEXTS, 2, d[2])) st.banned_slots.insert(d[1]);
      }
      break;
    case MSG_MAP_START:
      // Also after a map change: every player is sent the new map and has to join again.
      if (len >= 8) {
        b.map_size = get_u32(d, 4);
        b.map_data.clear();
        b.map_data.reserve(b.map_size);
        if (b.phase == JOINED) b.connect_start = Clock::now();
        b.phase = LOADING;
        b.have_update = false;
      }
      break;
    case MSG_MAP_CHUNK:
      b.map_data.insert(b.map_data.end(), d + 1, d + len);
      break;
    case MSG_STATE_DATA:
      if (len >= 2 && b.phase != JOINED) {
        if (b.map_data.size() == b.map_size && check_map(b))
          st.maps_ok++;
        else
          st.maps_bad++;
        st.join_ms.push_back(seconds_since(b.connect_start) * 1000.0);
        b.slot = d[1];
        b.phase = JOINED;
        send_join(b, st);
      }
      break;
    case MSG_WORLD_UPDATE:
      if (len >= LEN_WORLD_UPDATE) {
        if (b.have_update && seconds_since(st.start) >= st.warm)
          st.update_ms.push_back(seconds_since(b.last_update) * 1000.0);
        b.last_update = Clock::now();
        b.have_update = true;
        if (b.slot >= 0 && b.slot < 32) {
          float x = get_f32(d, 4 + 24 * b.slot), y = get_f32(d, 8 + 24 * b.slot),
                z = get_f32(d, 12 + 24 * b.slot);
          if (x != 0 || y != 0 || z != 0) {
            b.pos[0] = x;
            b.pos[1] = y;
            b.pos[2] = z;
          }
        }
      }
      break;
    default:
      break;
  }
}

// One step of plausible play for a joined bot.
void play(Bot& b, Stats& st, double t, const Options& o) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  uint8_t m[64];
  if (t >= b.next_look) {
    b.heading += unit(b.rng) * 0.6f;
    std::memset(m, 0, 16);
    m[0] = MSG_ORIENTATION_DATA;
    put_f32(m, 4, std::cos(b.heading));
    put_f32(m, 8, std::sin(b.heading));
    put_f32(m, 12, unit(b.rng) * 0.2f);
    send(b, st, m, 16, SEND_UNSEQUENCED);
    b.next_look = t + 0.1;
  }
  if (t >= b.next_keys) {
    uint32_t r = b.rng();
    b.keys = 1u;                      // forward
    if (r % 5 == 0) b.keys |= 1u << 2;  // left
    if (r % 7 == 0) b.keys |= 1u << 5;  // jump
    if (r % 11 == 0) b.keys |= 1u << 6; // crouch
    if (r % 13 == 0) b.keys |= 1u << 7; // sneak
    std::memset(m, 0, 8);
    m[0] = MSG_INPUT_DATA;
    put_u32(m, 4, b.keys);
    send(b, st, m, 8, SEND_RELIABLE);
    b.next_keys = t + 0.5 + (r % 100) / 100.0;
  }
  if (t >= b.next_position) {
    std::memset(m, 0, 16);
    put_f32(m, 4, b.pos[0]);
    put_f32(m, 8, b.pos[1]);
    put_f32(m, 12, b.pos[2]);
    send(b, st, m, 16, SEND_UNSEQUENCED);
    b.next_position = t + 1.0;
  }
  if (t >= b.next_dig) {
    // Spade, then dig or build the block just in front of the feet.
    m[0] = MSG_TOOL_CHANGE;
    m[1] = 0;
    m[2] = 0;
    send(b, st, m, 3, SEND_RELIABLE);
    int x = static_cast<int>(b.pos[0] + std::cos(b.heading) * 1.5f);
    int y = static_cast<int>(b.pos[1] + std::sin(b.heading) * 1.5f);
    int z = static_cast<int>(b.pos[2] + 2.0f);
    uint8_t action = (b.rng() % 2) ? 1 : 0;
    build_block_action(m, 0, action, x, y, action == 0 ? z - 1 : z);
    send(b, st, m, LEN_BLOCK_ACTION, SEND_RELIABLE);
    (action == 1 ? st.digs : st.builds)++;
    m[0] = MSG_TOOL_CHANGE;
    m[2] = 2;
    send(b, st, m, 3, SEND_RELIABLE);
    b.next_dig = t + 2.0 + (b.rng() % 100) / 50.0;
  }
  if (t >= b.next_grenade) {
    std::memset(m, 0, 32);
    m[0] = MSG_GRENADE_THROWN;
    put_f32(m, 4, 2.5f);
    send(b, st, m, 32, SEND_RELIABLE);
    st.grenades++;
    b.next_grenade = t + 15.0 + (b.rng() % 100) / 10.0;
  }
  if (t >= b.next_hit) {
    m[0] = MSG_HIT;
    m[1] = static_cast<uint8_t>(b.rng() % 32);
    m[2] = static_cast<uint8_t>(b.rng() % 4);
    send(b, st, m, 3, SEND_RELIABLE);
    st.hits++;
    b.next_hit = t + 1.0 + (b.rng() % 100) / 50.0;
  }
  if (t >= b.next_chat) {
    char text[64];
    std::snprintf(text, sizeof text, "bot%d says hello", b.index);
    size_t n = build_chat(m, 0, 1, text);
    send(b, st, m, n, SEND_RELIABLE);
    st.chats++;
    b.next_chat = t + 5.0 + (b.rng() % 100) / 20.0;
  }
  (void)o;
}

}  // namespace

int parse_options(int argc, char** argv, Options& o) {
  CLI::App app{"Headless load-test client: bots connect, check the map, join and play.", "zdr_bot"};
  add_target_options(app, o);
  app.add_option("--bots", o.bots, "playing bots")->check(CLI::Range(1, 32))->capture_default_str();
  app.add_option("--seconds", o.seconds, "how long to play")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--team", o.team, "team of every bot (default: alternate)")->check(CLI::Range(0, 1));
  app.add_option("--seed", o.seed, "seed of the bots' choices")->capture_default_str();
  app.add_flag("--churn", o.churn, "bot 0 joins and leaves repeatedly");
  app.add_option("--warm", o.warm, "count world update intervals only from this many seconds on")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--garbage", o.garbage, "further bots that send random bytes")->check(CLI::Range(0, 32));
  app.add_option("--flap", o.flap, "further bots that connect and disconnect rapidly")
      ->check(CLI::Range(0, 32));
  app.footer(
      "Exit status: 0 all went well; 1 a playing bot was dropped or got a bad map; 2 bad\n"
      "arguments or no client file; 3 the server could not be reached; 4 no bot joined.");
  return parse_tool_command_line(app, argc, argv, "Run with --help for the options.");
}

int main(int argc, char** argv) {
  Options o;
  const int parsed = parse_options(argc, argv, o);
  if (parsed >= 0) return parsed;
  if (enet_initialize() != 0) return EXIT_USAGE;
  uint32_t checksum = file_checksum(o.client_file);
  const int total = o.bots + o.garbage + o.flap;
  std::vector<Bot> bots(static_cast<size_t>(total));
  Stats st;
  for (int i = 0; i < total; i++) {
    Bot& b = bots[static_cast<size_t>(i)];
    b.index = i;
    if (i >= o.bots) b.kind = i < o.bots + o.garbage ? Bot::GARBAGE : Bot::FLAP;
    if (b.kind != Bot::PLAYER) b.expect_drop = true;
    b.team = o.team >= 0 ? o.team : i % 2;
    b.rng.seed(o.seed * 7919u + static_cast<unsigned>(i));
    if (!start_bot(b, o, checksum)) {
      std::fprintf(stderr, "zdr_bot: cannot create bot %d\n", i);
      return EXIT_USAGE;
    }
  }
  const Clock::time_point start = Clock::now();
  st.start = start;
  st.warm = o.warm;
  // A status line rewritten in place belongs on a terminal, not in a log file.
  const bool live_status = platform_error_output_is_terminal();
  double next_status = 1.0;
  long last_sent = 0, last_received = 0;
  while (true) {
    double t = seconds_since(start);
    if (t >= o.seconds) break;
    for (Bot& b : bots) {
      if (b.host == nullptr) continue;
      ENetEvent e;
      while (b.host != nullptr && enet_host_service(b.host, &e, 0) > 0) {
        if (e.type == ENET_EVENT_TYPE_CONNECT) {
          b.handshake = true;
          b.connected_at = b.last_received = Clock::now();
          st.reached.insert(b.index);
        } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
          on_message(b, st, e.packet->data, e.packet->dataLength);
          enet_packet_destroy(e.packet);
        } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
          char line[160];
          // Ended right after the handshake with no reason and no map: no
          // slot for it (the server is full, or its address holds its share).
          if (e.data == 0 && b.handshake && b.phase == CONNECTING && b.kind == Bot::PLAYER)
            std::snprintf(line, sizeof line,
                          "bot%d could not connect: server full, or its address holds its share (at %.1fs)",
                          b.index, t);
          else
            std::snprintf(line, sizeof line, "bot%d disconnected at %.1fs: %s%s", b.index, t,
                          disconnect_reason(b, st, e.data).c_str(), b.expect_drop ? " (expected)" : "");
          st.drops.push_back(line);
          if (!b.expect_drop) st.unexpected++;
          stop_bot(b);
          // Garbage and flap bots come back, as a misbehaving client would.
          if (b.kind != Bot::PLAYER) start_bot(b, o, checksum);
        }
      }
      if (b.host == nullptr) continue;
      // Connected but never sent the map: the server gave it no slot.
      if (b.kind == Bot::PLAYER && b.handshake && b.phase == CONNECTING &&
          seconds_since(b.connected_at) > NO_SLOT_SECONDS) {
        char line[128];
        std::snprintf(line, sizeof line, "bot%d got no slot at %.1fs: server full, or its address was kicked last",
                      b.index, t);
        st.drops.push_back(line);
        st.no_slot++;
        st.unexpected++;
        stop_bot(b);
        continue;
      }
      if (b.kind == Bot::FLAP && seconds_since(b.connect_start) > 0.2) {
        enet_peer_disconnect_now(b.peer, 0);
        stop_bot(b);
        start_bot(b, o, checksum);
        continue;
      }
      if (b.kind == Bot::GARBAGE && b.phase == JOINED) {
        uint8_t junk[160];
        size_t n = 1 + b.rng() % (sizeof junk - 1);  // ENet's range coder mishandles empty packets
        for (size_t k = 0; k < n; k++) junk[k] = static_cast<uint8_t>(b.rng());
        if (n > 0 && b.rng() % 2) junk[0] = static_cast<uint8_t>(b.rng() % 31);
        send(b, st, junk, n, (b.rng() % 2) ? SEND_RELIABLE : SEND_UNSEQUENCED);
        enet_host_flush(b.host);
        continue;
      }
      if (b.phase == JOINED) {
        play(b, st, t, o);
        if (o.churn && b.index == 0) {
          if (b.leave_at == 0) b.leave_at = t + 3.0;
          if (t >= b.leave_at) {
            enet_peer_disconnect_now(b.peer, 0);
            stop_bot(b);
            b.leave_at = 0;
            start_bot(b, o, checksum);
          }
        }
      }
      enet_host_flush(b.host);
    }
    if (live_status && t >= next_status) {
      int joined = 0, loading = 0;
      for (const Bot& b : bots) {
        if (b.phase == JOINED) joined++;
        if (b.phase == LOADING || b.phase == CONNECTING) loading++;
      }
      std::fprintf(stderr,
                   "\r[%5.0fs] joined %d loading %d dropped %zu | world update p50 %.0f ms "
                   "| out %ld/s in %ld/s   ",
                   t, joined, loading, st.drops.size(), percentile(st.update_ms, 0.5),
                   st.sent - last_sent, st.received - last_received);
      last_sent = st.sent;
      last_received = st.received;
      next_status += 1.0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (Bot& b : bots)
    if (b.peer != nullptr && b.kind == Bot::PLAYER) st.rtt_ms.push_back(b.peer->roundTripTime);
  // A bot that never got through while others did found the server full
  // (the server ends such a connection; one that never answered, or that
  // kept the connection without a map, is counted the same).
  for (const Bot& b : bots) {
    if (b.kind != Bot::PLAYER || b.host == nullptr) continue;
    const bool unanswered = !st.reached.empty() && !b.handshake && st.reached.count(b.index) == 0;
    const bool no_map = b.handshake && b.phase == CONNECTING && seconds_since(b.connected_at) > 1.0;
    if (unanswered || no_map) {
      st.drops.push_back("bot" + std::to_string(b.index) +
                         " could not connect: server full (no free slot)");
      st.unexpected++;
    }
  }
  double elapsed = seconds_since(start);
  if (live_status) std::fprintf(stderr, "\n");
  std::printf("zdr_bot report: %d bots (+%d garbage, +%d flapping), %.1f s\n", o.bots,
              o.garbage, o.flap, elapsed);
  std::printf("join time (connect to state data) ms: p50 %.1f p99 %.1f max %.1f (%zu joins)\n",
              percentile(st.join_ms, 0.5), percentile(st.join_ms, 0.99),
              percentile(st.join_ms, 1.0), st.join_ms.size());
  std::printf("maps checked: %ld good, %ld bad\n", st.maps_ok, st.maps_bad);
  std::printf("world update interval ms: p50 %.1f p99 %.1f max %.1f\n",
              percentile(st.update_ms, 0.5), percentile(st.update_ms, 0.99),
              percentile(st.update_ms, 1.0));
  // World updates come every 100 ms; a longer gap lost the ones it spans.
  long missed = 0;
  for (double ms : st.update_ms) missed += std::max(0L, std::lround(ms / WORLD_UPDATE_MS) - 1);
  std::printf("world updates missed: %ld (%zu intervals measured%s)\n", missed, st.update_ms.size(),
              o.warm > 0 ? ", after the warm-up" : "");
  std::printf("round-trip time ms: p50 %.0f max %.0f\n", percentile(st.rtt_ms, 0.5),
              percentile(st.rtt_ms, 1.0));
  std::printf("messages per second: sent %.0f received %.0f\n", st.sent / elapsed,
              st.received / elapsed);
  std::printf("bot actions: %ld digs, %ld builds, %ld grenades, %ld hits claimed, %ld chat lines\n",
              st.digs, st.builds, st.grenades, st.hits, st.chats);
  std::printf("bots that reached the server: %zu of %d\n", st.reached.size(), total);
  std::printf("disconnects: %zu (%d unexpected)\n", st.drops.size(), st.unexpected);
  int shown = 0;
  for (const std::string& d : st.drops)
    if (d.find("(expected)") == std::string::npos || shown < 10) {
      std::printf("  %s\n", d.c_str());
      shown++;
    }
  for (Bot& b : bots) {
    if (b.peer != nullptr) enet_peer_disconnect_now(b.peer, 0);
    if (b.host != nullptr) enet_host_destroy(b.host);
  }
  enet_deinitialize();
  if (st.reached.empty()) {
    std::printf("result: the server at %s port %d could not be reached\n", o.host.c_str(), o.port);
    return EXIT_UNREACHED;
  }
  if (st.join_ms.empty()) {
    std::printf("result: no bot joined\n");
    return EXIT_NOT_JOINED;
  }
  if (st.unexpected > 0 || st.maps_bad > 0) {
    std::printf("result: %d bots dropped unexpectedly, %ld bad maps\n", st.unexpected, st.maps_bad);
    return EXIT_DROPPED;
  }
  std::printf("result: ok\n");
  return EXIT_OK;
}
