// The one place where the golden session test (tests/golden_session_test.cpp)
// touches the server's internal API. The test itself is a script of client
// messages, ticks and console lines written against this adapter only, so a
// refactor that renames records or functions re-points this file (and its
// .cpp) and leaves the script and its stored log alone.
//
// No sockets: a connect goes through the real admission (handle_connect)
// with a zeroed peer record that ENet never saw; client messages go through
// the real dispatch table; ticks are whole main-loop passes with an injected
// clock. Without a game host nothing reaches the network, and the send
// layer's test log records every message the server gives it.
//
// What the log holds: every message game code hands to the send layer
// (send_to_slot / send_to_all), in the order it was handed over, and every
// map chunk, which the join code records itself when it queues a transfer
// (all chunks at once, at the moment of the join or map change). Without a
// game host the peer queues never pace anything, so the log shows the order
// the game sent things in, not the ticks in which ENet put them on the wire
// (that pacing depends on measured time and is tested elsewhere). Not in
// the log: ENet's disconnects with a reason (refusals, kicks), the master
// server link and status query replies; none of them is a game message.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GoldenState;

struct GoldenMessage {
  int to;  // slot, or -1 for every connected client
  uint32_t flags;
  std::vector<uint8_t> data;
};

struct GoldenPoint {
  float x, y, z;
};

struct GoldenSession {
  // A fresh server in a fresh working directory: capture the flag on a flat
  // map, fixed team names and colours, the program's generator seeded with
  // seed, the clock at a fixed start.
  explicit GoldenSession(uint32_t seed);
  ~GoldenSession();
  GoldenSession(const GoldenSession&) = delete;
  GoldenSession& operator=(const GoldenSession&) = delete;

  // A client from this IPv4 address (host order) connects; returns the slot
  // it was given (-1: refused).
  int connect(uint32_t address);
  // A client message as it arrived from the client in slot.
  void receive(int slot, const std::vector<uint8_t>& bytes);
  // n main-loop passes, each one tick (1/60 s) later; the wall clock moves
  // one second every 60 ticks.
  void tick(int n);
  // An operator's console line.
  void console(const char* line);
  // Writes a flat map file (relative to the working directory) with the
  // ground's top at top_z and a column of blocks at (x, y) from the ground
  // up to column_top_z, for map changes.
  void write_flat_map(const char* path, int top_z, int x, int y, int column_top_z);

  // What the script needs to aim and walk: a player's position and an
  // objective's place (capture the flag: 0/1 the teams' intel, 2/3 their bases).
  GoldenPoint position(int slot) const;
  GoldenPoint objective(int index) const;

  // The messages sent since the last call, in the order they were sent.
  std::vector<GoldenMessage> take_sent();

 private:
  std::unique_ptr<GoldenState> st;
};
