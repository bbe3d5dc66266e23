#include "observe/http_guard.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Slot {
  bool used = false;
  bool answering = false;  // its request is complete
  bool ending = false;     // shut down, its closing not yet reported
  intptr_t socket = -1;
  Clock::time_point since;  // waiting for its request since
};

}  // namespace

struct HttpGuard {
  unsigned connections = 0;
  std::mutex lock;
  std::condition_variable changed;
  bool stopping = false;
  std::vector<Slot> slots;  // fixed at the start: nothing is allocated per connection
  std::thread watch;
};

namespace {

// The slot's socket is still open: libmicrohttpd reports a closing (which
// takes the lock) before it closes the socket.
void end(Slot& s) {
  s.ending = true;
  platform_end_connection(s.socket);
}

bool timed(const Slot& s) { return s.used && !s.answering && !s.ending; }

void watch(HttpGuard& g) {
  const auto limit = std::chrono::seconds(HTTP_REQUEST_SECONDS);
  std::unique_lock<std::mutex> hold(g.lock);
  while (!g.stopping) {
    Slot* first = nullptr;
    for (Slot& s : g.slots)
      if (timed(s) && (first == nullptr || s.since < first->since)) first = &s;
    if (first == nullptr) {
      g.changed.wait(hold);
    } else if (Clock::now() >= first->since + limit) {
      end(*first);
    } else {
      // A slot that starts waiting later never waits less: only a stop needs the wake-up.
      g.changed.wait_until(hold, first->since + limit);
    }
  }
}

Slot& slot_of(void* slot) { return *static_cast<Slot*>(slot); }

}  // namespace

HttpGuard* http_guard_start(unsigned connections) {
  HttpGuard* g = new HttpGuard;
  g->connections = connections;
  g->slots.resize(2 * static_cast<size_t>(connections));
  g->watch = std::thread(watch, std::ref(*g));
  return g;
}

void http_guard_stop(HttpGuard* g) {
  if (g == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(g->lock);
    g->stopping = true;
  }
  g->changed.notify_one();
  g->watch.join();
  delete g;
}

unsigned http_guard_capacity(const HttpGuard& g) { return static_cast<unsigned>(g.slots.size()); }

void* http_guard_opened(HttpGuard& g, intptr_t socket) {
  std::lock_guard<std::mutex> hold(g.lock);
  Slot* vacant = nullptr;
  unsigned live = 0;
  Slot* oldest = nullptr;
  for (Slot& s : g.slots) {
    if (!s.used) {
      if (vacant == nullptr) vacant = &s;
      continue;
    }
    if (s.ending) continue;
    live++;
    if (!s.answering && (oldest == nullptr || s.since < oldest->since)) oldest = &s;
  }
  if (vacant == nullptr) {
    platform_end_connection(socket);
    return nullptr;
  }
  // The newcomer takes a slot of its own at once; the one it displaces is
  // closed by libmicrohttpd within its next turn.
  if (live >= g.connections && oldest != nullptr) {
    end(*oldest);
  }
  *vacant = Slot{};
  vacant->used = true;
  vacant->socket = socket;
  vacant->since = Clock::now();
  g.changed.notify_one();
  return vacant;
}

void http_guard_answering(HttpGuard& g, void* slot) {
  if (slot == nullptr) return;
  std::lock_guard<std::mutex> hold(g.lock);
  slot_of(slot).answering = true;
}

void http_guard_waiting(HttpGuard& g, void* slot) {
  if (slot == nullptr) return;
  std::lock_guard<std::mutex> hold(g.lock);
  Slot& s = slot_of(slot);
  s.answering = false;
  s.since = Clock::now();
  g.changed.notify_one();
}

void http_guard_closed(HttpGuard& g, void* slot) {
  if (slot == nullptr) return;
  std::lock_guard<std::mutex> hold(g.lock);
  slot_of(slot) = Slot{};
}
