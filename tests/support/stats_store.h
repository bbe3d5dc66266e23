// A statistics store for a test, of either kind: a SQLite file in a fresh
// folder, or a database on a PostgreSQL server the test starts itself.
//
//   StatsStore store;
//   std::string why;
//   if (!store.start(STATS_POSTGRES, 41690, why)) GTEST_SKIP() << "SKIPPED: " << why;
//   Stats* s = stats_start(store.options("test server"));
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "stats/db.h"
#include "stats/stats.h"
#include "tests/support/postgres_server.h"

struct StatsStore {
  StatsStore() = default;
  ~StatsStore();
  StatsStore(const StatsStore&) = delete;
  StatsStore& operator=(const StatsStore&) = delete;

  // port: PostgreSQL's (unused for SQLite).
  bool start(StatsBackend backend, int port, std::string& why);
  StatsOptions options(const std::string& server_name) const;
  // A connection of the test's own (closed by the caller).
  StatsDb* open() const;
  // Another client holding the store's write lock (SQLite) or a lock on
  // table (PostgreSQL) until release_lock; null when it could not.
  StatsDb* hold_lock(const char* table) const;
  static void release_lock(StatsDb* db);
  // The integers of the first column of every row of a query.
  std::vector<int64_t> ints(const std::string& sql) const;
  std::vector<std::string> texts(const std::string& sql) const;

  StatsBackend backend = STATS_SQLITE;
  std::string folder;  // SQLite: the store is folder/stats.sqlite3
  std::string url;
  PostgresServer pg;
};

const char* backend_name(StatsBackend b);

// Waits (bounded) until the writer has written at least n events.
bool wait_written(const Stats* s, uint64_t n, double timeout_s = 20.0);

// A script of two matches: a won ctf match on a file map (Alice on team 1,
// Bob and Carol on team 2, Carol leaves), then a tc match on a generated map
// that ends by a map change (its players carried over, as after a win).
constexpr int64_t STATS_T = 1'700'000'000;      // when it starts
constexpr uint32_t STATS_ALICE_ADDRESS = 0x0100007F;  // 127.0.0.1
constexpr uint32_t STATS_BOB_ADDRESS = 0x0200007F;
std::vector<StatsEvent> stats_two_matches();
