// Match history and player statistics. The tick hands small event records
// to a writer thread through a bounded queue (stats_record: a copy and two
// atomic operations, no lock, no allocation); the writer turns them into
// rows and writes them in transactions a few times a second. A store that
// is slow or down only makes events wait in the queue, and when the queue
// is full the oldest are dropped and counted: the game never waits for it.
#pragma once
#include <cstdint>
#include <string>

#include "stats/event.h"
#include "stats/queue.h"

struct StatsWriter;

struct StatsOptions {
  std::string url;               // a SQLite file, or postgresql://...
  std::string server_name;       // carried by every row
  bool store_addresses = false;  // the address itself instead of its salted hash
  uint32_t queue_events = STATS_QUEUE_EVENTS;
  double flush_seconds = 0.25;   // a change is written at most this late while the store keeps up
  double retry_min_seconds = 0.25;  // after a failure; doubled up to retry_max_seconds
  double retry_max_seconds = 5.0;
};

struct Stats {
  StatsQueue queue;
  StatsWriter* writer;
};

// Starts the writer thread, which opens (and migrates) the store on its own:
// this never waits for the database.
Stats* stats_start(const StatsOptions& options);
// Writes what the queue holds, trying for at most wait_seconds, then ends
// the thread (a statement still running then is interrupted).
void stats_stop(Stats* s, double wait_seconds = 3.0);

// The hand-over, called by the tick; s may be null (statistics off).
inline void stats_record(Stats* s, const StatsEvent& e) {
  if (s != nullptr) stats_queue_push(s->queue, e);
}

// Events dropped because the queue was full (zdr_stats_dropped_total); the
// caller says so when it first sees more than none.
uint64_t stats_dropped(const Stats* s);
// Events taken from the queue whose rows are in the store.
uint64_t stats_written(const Stats* s);
// True while the store is open and the last write went through.
bool stats_healthy(const Stats* s);

// Things to tell the operator, each once: taken (cleared) by the caller, who
// prints them. detail is the store's last error for STATS_NOTICE_FAILING.
enum StatsNotice : uint32_t {
  STATS_NOTICE_OPEN = 1,      // the store is open and written (again)
  STATS_NOTICE_FAILING = 2,   // it cannot be opened or written; the writer keeps trying
};
// Never waits: when the writer holds the detail right now, returns 0 and
// the notices wait for the next call.
uint32_t stats_take_notices(Stats* s, std::string& detail);
