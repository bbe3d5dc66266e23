// An in-process game server on a real ENet host, for integration tests
// over loopback. Typical use:
//
//   TempDir dir;                        // optional: cwd = a fresh directory, so
//                                       // banlist.txt / adminlist.txt stay private
//   LiveServer live(33042, MODE_CTF);   // own port per test (your range)
//   ASSERT_TRUE(live.ok());
//   TestClient c;                       // tests/support/test_client.h
//   ASSERT_TRUE(c.connect(live));       // presents live.checksum
//   JoinSequence js;
//   ASSERT_TRUE(c.collect_join(js));    // map, ExistingPlayer..., StateData
//   c.join(0, 1, "alice");
//   ASSERT_TRUE(live.pump_until([&] { return c.count_of(MSG_CREATE_PLAYER) > 0; }));
//
// The server is the ordinary Server record (live.s()): a flat map
// (map_fill_flat at FLAT_TOP_Z), the chosen mode installed and its
// objectives placed, game_host made by create_game_host. Change the
// configuration (team names, colours, build_checksum, last_kicked_address...)
// before the first connect.
//
// pump() is one pass: the server's part, then every attached client is
// serviced. By default the server's part is service_game_host and
// flush_game_host (events and handlers, then map transfers topped up and
// the host flushed). With live.ticking = true it is a whole main-loop pass,
// server_pass(s, clock, wall, false), with an injected clock that advances
// by exactly one tick (1/60 s) per pump and a wall clock that advances one
// second every 60 pumps; so every pump is one tick, whatever the machine's
// speed. pump_until() bounds the wait by a generous timeout only to fail
// instead of hanging; tests never depend on the time taken.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/match.h"
#include "shell/server.h"

struct TestClient;

constexpr uint32_t LIVE_CHECKSUM = 0x5EC0DE42u;
constexpr int FLAT_TOP_Z = 40;
constexpr uint32_t FLAT_COLOUR = 0x7F406080u;

struct LiveServer {
  explicit LiveServer(uint16_t port, int mode = MODE_CTF, unsigned max_players = 32);
  ~LiveServer();
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  bool ok() const { return server && server->net.game_host != nullptr; }
  Server& s() { return *server; }
  uint16_t port;
  uint32_t checksum = LIVE_CHECKSUM;  // also written to s().net.admission.build_checksum

  bool ticking = false;
  float clock = 1.0f;       // clock value handed to the next pass
  int64_t wall = 1000000;   // wall-clock second handed to the next pass
  uint64_t passes = 0;

  void pump();
  // Pumps until pred holds; false when timeout_s passed first.
  bool pump_until(const std::function<bool()>& pred, double timeout_s = 20.0);
  void pump_times(int n);

  // Clients serviced by pump(); TestClient::connect(live) attaches itself.
  void attach(TestClient* c);
  void detach(TestClient* c);

 private:
  std::unique_ptr<Server> server;
  std::vector<TestClient*> clients;
};

// A fresh temporary directory made the working directory for its lifetime.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
  std::string previous;
  // Writes a file (relative to the directory) with the given content.
  void write(const char* name, const std::string& content) const;
};

// The whole content of a file ("" when it does not open).
std::string read_whole_file(const std::string& path);

// Runs step until pred holds; false when timeout_s passed first (a bound
// against hanging, never a measure of speed).
bool poll_until(const std::function<bool()>& pred, const std::function<void()>& step,
                double timeout_s);

// Makes sure ENet is initialised once for the process (with allocation
// callbacks that count ENet's blocks).
void ensure_enet();
// Blocks ENet has allocated and not yet freed (hosts, peers, packets...).
size_t enet_blocks_outstanding();
// Sizes of the blocks ENet asked for while f ran.
std::vector<size_t> enet_allocations_during(const std::function<void()>& f);
// From now on every ENet allocation of exactly size bytes fails (0: none do).
void enet_fail_allocations_of(size_t size);
// Before the first ensure_enet: ENet allocates without the counting (for
// benchmarks, which must not pay for it).
void enet_without_block_counting();
