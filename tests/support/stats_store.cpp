/*
 * Sets up a throwaway statistics database for a test, in SQLite or PostgreSQL, and gives the test
 * its own view of it. start has to succeed first, because it fills in url, which options passes on
 * to the statistics writer and open uses for the test's connections. ints and texts open and close
 * a connection per call, so they see what other connections have committed. The scripted events
 * and the bounded wait at the end supply known input and a way to tell when it has been written.
 */
#include "tests/support/stats_store.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

StatsStore::~StatsStore() {
  // Runs for either backend, before any folder is removed. folder is empty for PostgreSQL and
  // after a failed start, and the error_code overload keeps a failed removal from throwing out of
  // the destructor.
  pg.stop();
  std::error_code ec;
  if (!folder.empty()) fs::remove_all(folder, ec);
}

bool StatsStore::start(StatsBackend b, int port, std::string& why) {
  backend = b;
  if (b == STATS_POSTGRES) {
    if (!pg.start(port, why)) return false;
    url = pg.url();
    return true;
  }
  // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/zdr-stats-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    why = "cannot make a folder under /tmp";
    return false;
  }
  folder = tmpl;
  url = folder + "/stats.sqlite3";
  return true;
}

StatsOptions StatsStore::options(const std::string& server_name) const {
  StatsOptions o;
  o.url = url;
  o.server_name = server_name;
  o.flush_seconds = 0.05;
  o.retry_min_seconds = 0.05;
  o.retry_max_seconds = 0.2;
  return o;
}

StatsDb* StatsStore::open() const {
  std::string error;
  StatsOpenOptions o;
  o.busy_milliseconds = 2000;
  return stats_db_open(url.c_str(), o, error);
}

StatsDb* StatsStore::hold_lock(const char* table) const {
  StatsDb* db = open();
  if (db == nullptr) return nullptr;
  // SQLite locks the whole database, so table matters for PostgreSQL alone, where ACCESS EXCLUSIVE
  // blocks plain reads as well. The transaction is left open on purpose: the lock lasts as long as
  // it does.
  const std::string sql = backend == STATS_SQLITE ? std::string("BEGIN EXCLUSIVE")
                                                  : std::string("BEGIN; LOCK TABLE ") + table + " IN ACCESS EXCLUSIVE MODE";
  std::string error;
  if (stats_db_exec(db, sql.c_str(), error)) return db;
  stats_db_close(db);
  return nullptr;
}

void StatsStore::release_lock(StatsDb* db) {
  std::string error;
  // Ending the transaction is what drops the lock. db has to be a non-null result of hold_lock,
  // and is closed here, so it must not be used again.
  stats_db_exec(db, "COMMIT", error);
  stats_db_close(db);
}

std::vector<int64_t> StatsStore::ints(const std::string& sql) const {
  std::vector<int64_t> out;
  StatsDb* db = open();
  std::string error;
  // A store that does not open and a query without rows both give an empty vector; error is not
  // passed on.
  if (db != nullptr)
    stats_db_run(db, sql.c_str(), nullptr, 0, [&](const SqlRow& r) { out.push_back(sql_column_int(r, 0)); }, error);
  stats_db_close(db);
  return out;
}

std::vector<std::string> StatsStore::texts(const std::string& sql) const {
  std::vector<std::string> out;
  StatsDb* db = open();
  std::string error;
  if (db != nullptr)
    stats_db_run(db, sql.c_str(), nullptr, 0,
                 [&](const SqlRow& r) { out.push_back(sql_column_null(r, 0) ? "NULL" : sql_column_text(r, 0)); },
                 error);
  stats_db_close(db);
  return out;
}

const char* backend_name(StatsBackend b) { return b == STATS_POSTGRES ? "PostgreSQL" : "SQLite"; }

bool wait_written(const Stats* s, uint64_t n, double timeout_s) {
  // A steady clock keeps the limit unaffected by changes to the system time. The count is looked
  // at before the limit, so a count already reached succeeds even with a timeout of 0.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (stats_written(s) < n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Two matches: a won ctf match on a file map, then a tc match on a generated
// map that ends by a map change. Alice and Bob stay for both; Carol leaves.
std::vector<StatsEvent> stats_two_matches() {
  constexpr int64_t T = STATS_T;
  constexpr uint32_t ALICE_ADDRESS = STATS_ALICE_ADDRESS;
  constexpr uint32_t BOB_ADDRESS = STATS_BOB_ADDRESS;
  // There are 22 events, 17 of them in the first match, which runs from T to T + 100; the second
  // runs from T + 110 to T + 150. Some are identical on purpose, such as two blocks built at T +
  // 21, and both must count.
  return {
      stats_match_started(T, "arena", 0, 3, false, 0),
      stats_player_joined(T + 1, 0, "Alice", 0, ALICE_ADDRESS),
      stats_player_joined(T + 2, 1, "Bob", 1, BOB_ADDRESS),
      stats_player_joined(T + 3, 2, "Carol", 1, 0x0300007F),
      stats_kill(T + 10, 0, 1, DEATH_HEADSHOT),
      stats_kill(T + 11, 0, 2, DEATH_WEAPON),
      stats_kill(T + 12, 1, 0, DEATH_GRENADE),
      stats_kill(T + 13, 2, 2, DEATH_FALL),
      stats_event(STATS_CAPTURE, T + 20, 0),
      stats_event(STATS_BLOCK_BUILT, T + 21, 1),
      stats_event(STATS_BLOCK_BUILT, T + 21, 1),
      stats_event(STATS_BLOCK_BUILT, T + 22, 1),
      stats_event(STATS_BLOCK_DUG, T + 23, 2),
      stats_event(STATS_BLOCK_DUG, T + 23, 2),
      stats_event(STATS_GRENADE_THROWN, T + 24, 1),
      stats_event(STATS_PLAYER_LEFT, T + 60, 2),
      stats_match_ended(T + 100, 0, 3, 1),
      stats_match_started(T + 110, "lastgen", 1, 3, true, 1234, true),  // the players stay
      stats_team_changed(T + 120, 1, 0),
      stats_kill(T + 120, 1, 1, DEATH_TEAM_CHANGE),
      stats_event(STATS_TERRITORY, T + 130, 0),
      stats_match_ended(T + 150, -1, 0, 0),
  };
}
