// The SQLite store: one file in the working folder, in WAL mode, so that a
// killed process leaves every committed transaction and readers (the
// status page, zdr_stats) never wait for the writer.
#include <sqlite3.h>

#include <string>

#include "stats/db_backend.h"

namespace {

sqlite3* handle(StatsDb& db) { return static_cast<sqlite3*>(db.handle); }

bool fail(StatsDb& db, std::string& error) {
  error = sqlite3_errmsg(handle(db));
  return false;
}

}  // namespace

bool sqlite_open(StatsDb& db, const char* path, const StatsOpenOptions& o, std::string& error) {
  sqlite3* h = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (o.create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path, &h, flags, nullptr);
  db.handle = h;
  if (rc != SQLITE_OK) {
    error = h != nullptr ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    return false;
  }
  sqlite3_busy_timeout(h, o.busy_milliseconds);
  // WAL: a commit is one append to the log; NORMAL syncs it at checkpoints,
  // which a killed process cannot undo (only a power cut could).
  if (!sqlite_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON",
                   error))
    return false;
  return true;
}

void sqlite_close(StatsDb& db) {
  if (db.handle != nullptr) sqlite3_close_v2(handle(db));
  db.handle = nullptr;
}

bool sqlite_exec(StatsDb& db, const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(handle(db), sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message != nullptr ? message : sqlite3_errmsg(handle(db));
  sqlite3_free(message);
  return false;
}

bool sqlite_run(StatsDb& db, const char* sql, const SqlParam* params, int count,
                const std::function<void(const SqlRow&)>& on_row, std::string& error) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(handle(db), sql, -1, &st, nullptr) != SQLITE_OK) return fail(db, error);
  for (int i = 0; i < count; i++) {
    const std::string name = "$" + std::to_string(i + 1);
    const int at = sqlite3_bind_parameter_index(st, name.c_str());
    if (at == 0) continue;
    const SqlParam& p = params[i];
    if (p.kind == SqlParam::INT) sqlite3_bind_int64(st, at, p.number);
    else if (p.kind == SqlParam::TEXT) sqlite3_bind_text(st, at, p.text, -1, SQLITE_TRANSIENT);
    else sqlite3_bind_null(st, at);
  }
  int rc;
  int row = 0;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (on_row) on_row(SqlRow{&db, st, row});
    row++;
  }
  if (rc != SQLITE_DONE) {
    fail(db, error);
    sqlite3_finalize(st);
    return false;
  }
  sqlite3_finalize(st);
  return true;
}

int64_t sqlite_column_int(const SqlRow& r, int column) {
  return sqlite3_column_int64(static_cast<sqlite3_stmt*>(r.result), column);
}

std::string sqlite_column_text(const SqlRow& r, int column) {
  const unsigned char* t = sqlite3_column_text(static_cast<sqlite3_stmt*>(r.result), column);
  return t != nullptr ? reinterpret_cast<const char*>(t) : "";
}

bool sqlite_column_null(const SqlRow& r, int column) {
  return sqlite3_column_type(static_cast<sqlite3_stmt*>(r.result), column) == SQLITE_NULL;
}

void sqlite_interrupt(StatsDb& db) {
  if (db.handle != nullptr) sqlite3_interrupt(handle(db));
}
