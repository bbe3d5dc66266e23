/*
 * Runs queued statistics requests one at a time on a single thread. stats_reader_ask queues a
 * request and wakes serve, which builds the report and passes it to the request's done. The
 * connection is opened at the first request and again whenever it is no longer usable.
 */
#include "stats/reader.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "stats/db.h"

namespace {

struct Request {
  StatsQuery query;
  uint8_t want;
  std::function<void(StatsReport&)> done;
};

}  // namespace

// lock guards waiting, stop and db; url is set before the thread starts and only read afterwards.
struct StatsReader {
  std::string url;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Request> waiting;
  bool stop = false;
  StatsDb* db = nullptr;  // the connection in use, for an interrupt at stop
  std::thread thread;
};

StatsReport stats_report(StatsDb* db, const StatsQuery& q, uint8_t want) {
  StatsReport r;
  // The first failure ends the chain and keeps its error; players may be filled even though ok is
  // false.
  r.ok = stats_read_check(db, r.error) && (!(want & STATS_WANT_PLAYERS) || stats_read_top(db, q, r.players, r.error)) &&
         (!(want & STATS_WANT_MATCHES) || stats_read_matches(db, q, r.matches, r.error));
  return r;
}

namespace {

void use(StatsReader& r, StatsDb* db) {
  std::lock_guard<std::mutex> g(r.lock);
  r.db = db;
}

void serve(StatsReader& r) {
  StatsDb* db = nullptr;
  for (;;) {
    Request req;
    {
      std::unique_lock<std::mutex> g(r.lock);
      r.wake.wait(g, [&] { return r.stop || !r.waiting.empty(); });
      if (r.stop) break;
      req = std::move(r.waiting.front());
      r.waiting.pop_front();
    }
    StatsReport report;
    if (db == nullptr || !stats_db_usable(db)) {
      // Unpublished before it is closed, so that stats_reader_stop never interrupts a closed
      // connection.
      use(r, nullptr);
      stats_db_close(db);
      StatsOpenOptions o;
      o.create = false;  // the writer makes the store
      o.busy_milliseconds = 2000;
      o.statement_seconds = 5;
      db = stats_db_open(r.url.c_str(), o, report.error);
      use(r, db);
    }
    if (db != nullptr) report = stats_report(db, req.query, req.want);
    // Called without the lock, so done may itself call stats_reader_ask.
    req.done(report);
  }
  use(r, nullptr);
  stats_db_close(db);
  // Whoever still waits hears that no answer comes.
  std::deque<Request> left;
  {
    std::lock_guard<std::mutex> g(r.lock);
    // Nothing can be queued after this, because stats_reader_ask refuses once stop is set.
    left.swap(r.waiting);
  }
  for (Request& req : left) {
    StatsReport report;
    report.error = "the server is shutting down";
    req.done(report);
  }
}

}  // namespace

StatsReader* stats_reader_start(const std::string& url) {
  StatsReader* r = new StatsReader;
  r->url = url;
  r->thread = std::thread(serve, std::ref(*r));
  return r;
}

void stats_reader_stop(StatsReader* r) {
  if (r == nullptr) return;
  {
    std::lock_guard<std::mutex> g(r->lock);
    if (r->stop) return;
    r->stop = true;
    stats_db_interrupt(r->db);  // a query that waits for a lock gives up
  }
  r->wake.notify_all();
  // Joined outside the lock, which serve needs to finish. Must not be called from a done callback,
  // where the thread would join itself.
  r->thread.join();
}

void stats_reader_free(StatsReader* r) {
  stats_reader_stop(r);
  delete r;
}

bool stats_reader_ask(StatsReader* r, const StatsQuery& q, uint8_t want, std::function<void(StatsReport&)> done) {
  {
    std::lock_guard<std::mutex> g(r->lock);
    if (r->stop || r->waiting.size() >= STATS_READER_WAITING) return false;
    r->waiting.push_back(Request{q, want, std::move(done)});
  }
  r->wake.notify_one();
  return true;
}
