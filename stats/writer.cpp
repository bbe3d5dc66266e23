#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "stats/db.h"
#include "stats/model.h"
#include "stats/schema.h"
#include "stats/stats.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int BATCH_EVENTS = 4096;  // taken from the queue between two writes at most
// The tick hands events over without waking the writer (a wake is a system
// call), so the writer looks for them: every 50 ms while they come, backing
// off to 500 ms while nothing does, so an idle server's writer wakes twice a
// second. An event found after a wait counts as that old, so it is still
// written within the flush time of its arrival plus one wait (well inside the
// second a SIGKILL may lose).
constexpr auto IDLE_WAIT = std::chrono::milliseconds(50);
constexpr auto IDLE_WAIT_MAX = std::chrono::milliseconds(500);

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

struct StatsWriter {
  StatsOptions options;
  std::thread thread;

  std::mutex wake_lock;
  std::condition_variable wake;
  bool stop = false;
  Clock::time_point stop_deadline;

  std::mutex db_lock;  // guards db against an interrupt from stats_stop
  StatsDb* db = nullptr;

  std::atomic<uint64_t> written{0};
  std::atomic<bool> healthy{false};
  std::atomic<bool> finished{false};

  std::mutex notice_lock;
  uint32_t notices = 0;
  std::string detail;
  bool said_failing = false;
};

namespace {

void notice(StatsWriter& w, uint32_t what, const std::string& detail = "") {
  std::lock_guard<std::mutex> g(w.notice_lock);
  if (what == STATS_NOTICE_FAILING) {
    if (w.said_failing) return;
    w.said_failing = true;
    w.detail = detail;
  } else if (what == STATS_NOTICE_OPEN) {
    w.said_failing = false;
  }
  w.notices |= what;
}

StatsDb* open_store(StatsWriter& w, StatsModel& model, std::string& error) {
  StatsOpenOptions o;
  StatsDb* db = stats_db_open(w.options.url.c_str(), o, error);
  if (db == nullptr) return nullptr;
  std::string salt;
  if (stats_schema_migrate(db, error) && !(salt = stats_address_salt(db, error)).empty()) {
    model.salt = salt;
    std::lock_guard<std::mutex> g(w.db_lock);
    w.db = db;
    return db;
  }
  stats_db_close(db);
  return nullptr;
}

void close_store(StatsWriter& w, StatsDb*& db) {
  {
    std::lock_guard<std::mutex> g(w.db_lock);
    w.db = nullptr;
  }
  stats_db_close(db);
  db = nullptr;
}

void run(Stats& s) {
  StatsWriter& w = *s.writer;
  StatsModel model;
  model.server = w.options.server_name;
  model.store_addresses = w.options.store_addresses;
  StatsDb* db = nullptr;
  double retry = w.options.retry_min_seconds;
  Clock::time_point next_try = Clock::now();  // no attempt before this after a failure
  Clock::time_point changed_since{};          // the oldest change not written
  bool pending = false;                       // rows changed since the last write
  bool failing = false;                       // the last attempt failed: take no more events
  uint64_t taken_unwritten = 0;
  Clock::duration idle_wait = IDLE_WAIT;      // the wait before this pass

  auto failed = [&](const std::string& error) {
    failing = true;
    w.healthy = false;
    notice(w, STATS_NOTICE_FAILING, error);
    next_try = Clock::now() + seconds(retry);
    retry = std::min(retry * 2, w.options.retry_max_seconds);
    if (db != nullptr && !stats_db_usable(db)) close_store(w, db);
  };

  for (;;) {
    bool stopping;
    Clock::time_point deadline;
    {
      std::lock_guard<std::mutex> g(w.wake_lock);
      stopping = w.stop;
      deadline = w.stop_deadline;
    }
    Clock::time_point now = Clock::now();
    if (db == nullptr && now >= next_try) {
      std::string error;
      db = open_store(w, model, error);
      if (db == nullptr) failed(error);
      else failing = false;  // what waits is written at once below
      now = Clock::now();
    }
    // Events are taken only while the store takes rows: otherwise they wait
    // in the queue, where the oldest give way when it is full.
    if (db != nullptr && !failing) {
      StatsEvent e;
      int n = 0;
      while (n < BATCH_EVENTS && stats_queue_pop(s.queue, e)) {
        stats_model_apply(model, e);
        n++;
      }
      if (n > 0) {
        taken_unwritten += static_cast<uint64_t>(n);
        if (!pending) changed_since = now - idle_wait;
        pending = true;
        idle_wait = IDLE_WAIT;
      } else if (!pending) {
        idle_wait = std::min<Clock::duration>(idle_wait * 2, IDLE_WAIT_MAX);
      }
    }
    const bool due = pending && (now - changed_since >= seconds(w.options.flush_seconds) || stopping || failing);
    if (db != nullptr && due && now >= next_try) {
      std::string error;
      if (stats_model_flush(model, db, error)) {
        pending = false;
        w.written += taken_unwritten;
        taken_unwritten = 0;
        if (failing || !w.healthy) notice(w, STATS_NOTICE_OPEN);
        failing = false;
        w.healthy = true;
        retry = w.options.retry_min_seconds;
      } else {
        failed(error);
      }
    } else if (db != nullptr && !pending && !failing && !w.healthy) {
      w.healthy = true;  // opened, nothing to write yet
      notice(w, STATS_NOTICE_OPEN);
    }
    if (stopping) {
      const bool empty = stats_queue_size(s.queue) == 0 && !pending;
      if (empty || Clock::now() >= deadline) break;
      if (db == nullptr && next_try >= deadline) break;
    }
    std::unique_lock<std::mutex> g(w.wake_lock);
    if (w.stop && !failing) continue;  // drain and write at once
    Clock::time_point until = Clock::now() + (pending ? IDLE_WAIT : idle_wait);
    if (failing && next_try < until) until = next_try;
    if (w.stop && until > w.stop_deadline) until = w.stop_deadline;
    w.wake.wait_until(g, until, [&] { return w.stop != stopping; });
  }
  if (db != nullptr) close_store(w, db);
  w.finished = true;
  std::lock_guard<std::mutex> g(w.wake_lock);
  w.wake.notify_all();
}

}  // namespace

Stats* stats_start(const StatsOptions& options) {
  Stats* s = new Stats;
  stats_queue_init(s->queue, options.queue_events);
  s->writer = new StatsWriter;
  s->writer->options = options;
  s->writer->thread = std::thread(run, std::ref(*s));
  return s;
}

void stats_stop(Stats* s, double wait_seconds) {
  if (s == nullptr) return;
  StatsWriter& w = *s->writer;
  {
    std::lock_guard<std::mutex> g(w.wake_lock);
    w.stop = true;
    w.stop_deadline = Clock::now() + seconds(wait_seconds);
    w.wake.notify_all();
  }
  {
    // A statement that hangs (a lock held elsewhere, a network gone quiet)
    // is interrupted once the time is up.
    std::unique_lock<std::mutex> g(w.wake_lock);
    if (!w.wake.wait_until(g, w.stop_deadline + std::chrono::milliseconds(500), [&] { return w.finished.load(); })) {
      std::lock_guard<std::mutex> d(w.db_lock);
      stats_db_interrupt(w.db);
    }
  }
  w.thread.join();
  delete s->writer;
  delete s;
}

uint64_t stats_dropped(const Stats* s) {
  return s != nullptr ? s->queue.dropped.load(std::memory_order_relaxed) : 0;
}
uint64_t stats_written(const Stats* s) { return s != nullptr ? s->writer->written.load() : 0; }
bool stats_healthy(const Stats* s) { return s != nullptr && s->writer->healthy.load(); }

uint32_t stats_take_notices(Stats* s, std::string& detail) {
  if (s == nullptr) return 0;
  StatsWriter& w = *s->writer;
  std::unique_lock<std::mutex> g(w.notice_lock, std::try_to_lock);
  if (!g.owns_lock()) return 0;
  const uint32_t n = w.notices;
  w.notices = 0;
  if (n & STATS_NOTICE_FAILING) detail = w.detail;
  return n;
}
