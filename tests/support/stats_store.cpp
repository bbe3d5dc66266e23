#include "tests/support/stats_store.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

StatsStore::~StatsStore() {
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

std::vector<int64_t> StatsStore::ints(const std::string& sql) const {
  std::vector<int64_t> out;
  StatsDb* db = open();
  std::string error;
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
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (stats_written(s) < n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
