// The remote console's network side with a stand-in for the tick: a thread
// that, every few milliseconds, takes events and commands without waiting
// and answers each command at once, as the server's tick does.
//   echo TEXT     answers TEXT
//   big N         answers N bytes (a line pattern; the last byte a line break)
//   anything else answers "ran: " and the command
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ops/rcon.h"

struct FakeTick {
  explicit FakeTick(const RconSettings& settings);
  ~FakeTick();
  FakeTick(const FakeTick&) = delete;
  FakeTick& operator=(const FakeTick&) = delete;

  bool ok() const { return server != nullptr; }
  uint16_t port() const { return rcon_port(*server); }
  RconStats stats() const { return rcon_stats(*server); }
  // Events and commands seen so far (copies).
  std::vector<RconEvent> events();
  std::vector<std::string> commands();
  // When each command reached the tick (steady clock seconds).
  std::vector<double> command_times();
  // True once pred holds on the events (bounded wait).
  bool wait_for_event(RconEventKind kind, RconDropReason reason = RCON_DROP_NONE, double timeout_s = 10.0);
  // Stops the tick thread and then the network side (tests of the stop).
  void stop();

  static std::string big_answer(size_t n);

  RconServer* server = nullptr;
  bool answering = true;  // false: commands are taken but never answered (set before they come)

 private:
  void run();
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::vector<RconEvent> seen_events;
  std::vector<std::string> seen_commands;
  std::vector<double> seen_times;
};

// An IPv4 loopback address other than 127.0.0.1, as a second client address.
constexpr const char* SECOND_LOOPBACK = "127.0.0.2";
