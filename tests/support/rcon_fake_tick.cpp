/*
 * Plays the server's tick for the remote console: one thread drains events and commands from the
 * network side, records them and answers, while the test thread reads copies of the records. lock
 * guards the three record lists, and stopping ends the thread's loop.
 */
#include "tests/support/rcon_fake_tick.h"

#include <cstdlib>
#include <cstring>

namespace {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

FakeTick::FakeTick(const RconSettings& settings) {
  server = rcon_start(settings);
  if (server != nullptr) thread = std::thread([this] { run(); });
}

FakeTick::~FakeTick() { stop(); }

void FakeTick::stop() {
  stopping = true;
  // The thread uses the server until it ends, so it must be joined before rcon_stop.
  if (thread.joinable()) thread.join();
  rcon_stop(server);
  server = nullptr;
}

std::string FakeTick::big_answer(size_t n) {
  std::string s;
  s.reserve(n);
  for (size_t i = 0; s.size() < n; i++) s += "line " + std::to_string(i) + " of a long answer\n";
  s.resize(n);
  if (n > 0) s.back() = '\n';
  return s;
}

void FakeTick::run() {
  RconEvent e;
  static thread_local RconCommand c;
  while (!stopping) {
    while (rcon_next_event(*server, e)) {
      std::lock_guard<std::mutex> hold(lock);
      seen_events.push_back(e);
    }
    while (rcon_next_command(*server, c)) {
      const std::string text(c.text, c.len);
      {
        std::lock_guard<std::mutex> hold(lock);
        seen_commands.push_back(text);
        seen_times.push_back(now_seconds());
      }
      if (!answering) continue;
      std::string answer;
      // rfind from position 0 tests for a prefix.
      if (text.rfind("echo ", 0) == 0) answer = text.substr(5);
      else if (text.rfind("big ", 0) == 0) answer = big_answer(std::strtoul(text.c_str() + 4, nullptr, 10));
      else answer = "ran: " + text;
      rcon_answer(*server, c.ticket, answer.data(), answer.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<RconEvent> FakeTick::events() {
  std::lock_guard<std::mutex> hold(lock);
  return seen_events;
}

std::vector<std::string> FakeTick::commands() {
  std::lock_guard<std::mutex> hold(lock);
  return seen_commands;
}

std::vector<double> FakeTick::command_times() {
  std::lock_guard<std::mutex> hold(lock);
  return seen_times;
}

bool FakeTick::wait_for_event(RconEventKind kind, RconDropReason reason, double timeout_s) {
  const double until = now_seconds() + timeout_s;
  while (now_seconds() < until) {
    // events() returns a copy, so the lock is not held while searching or sleeping.
    for (const RconEvent& e : events())
      if (e.kind == kind && e.reason == reason) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}
