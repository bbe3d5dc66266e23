#include "stats/db.h"

#include <cstring>

#include "stats/db_backend.h"

bool stats_url_is_postgres(const char* url) {
  return std::strncmp(url, "postgresql://", 13) == 0 || std::strncmp(url, "postgres://", 11) == 0;
}

std::string stats_url_for_reports(const char* url) {
  std::string u = url;
  if (!stats_url_is_postgres(url)) return u;
  // postgresql://user:secret@host/db -> postgresql://user:***@host/db
  const size_t scheme = u.find("://") + 3;
  const size_t at = u.find('@', scheme);
  if (at == std::string::npos) return u;
  const size_t colon = u.find(':', scheme);
  if (colon == std::string::npos || colon > at) return u;
  return u.substr(0, colon + 1) + "***" + u.substr(at);
}

StatsDb* stats_db_open(const char* url, const StatsOpenOptions& options, std::string& error) {
  StatsDb* db = new StatsDb{STATS_SQLITE, nullptr, nullptr};
  bool ok;
  if (stats_url_is_postgres(url)) {
    db->backend = STATS_POSTGRES;
    ok = postgres_open(*db, url, options, error);
  } else {
    ok = sqlite_open(*db, url, options, error);
  }
  if (!ok) {
    stats_db_close(db);
    return nullptr;
  }
  return db;
}

void stats_db_close(StatsDb* db) {
  if (db == nullptr) return;
  if (db->backend == STATS_POSTGRES) postgres_close(*db);
  else sqlite_close(*db);
  delete db;
}

StatsBackend stats_db_backend(const StatsDb* db) { return db->backend; }

bool stats_db_usable(const StatsDb* db) {
  return db != nullptr && (db->backend != STATS_POSTGRES || postgres_usable(*db));
}

bool stats_db_exec(StatsDb* db, const char* sql, std::string& error) {
  return db->backend == STATS_POSTGRES ? postgres_exec(*db, sql, error) : sqlite_exec(*db, sql, error);
}

bool stats_db_run(StatsDb* db, const char* sql, const SqlParam* params, int count,
                  const std::function<void(const SqlRow&)>& on_row, std::string& error) {
  return db->backend == STATS_POSTGRES ? postgres_run(*db, sql, params, count, on_row, error)
                                       : sqlite_run(*db, sql, params, count, on_row, error);
}

int64_t sql_column_int(const SqlRow& r, int column) {
  return r.db->backend == STATS_POSTGRES ? postgres_column_int(r, column) : sqlite_column_int(r, column);
}

std::string sql_column_text(const SqlRow& r, int column) {
  return r.db->backend == STATS_POSTGRES ? postgres_column_text(r, column)
                                         : sqlite_column_text(r, column);
}

bool sql_column_null(const SqlRow& r, int column) {
  return r.db->backend == STATS_POSTGRES ? postgres_column_null(r, column)
                                         : sqlite_column_null(r, column);
}

void stats_db_interrupt(StatsDb* db) {
  if (db == nullptr) return;
  if (db->backend == STATS_POSTGRES) postgres_interrupt(*db);
  else sqlite_interrupt(*db);
}
