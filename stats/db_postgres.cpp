// The PostgreSQL store, through libpq: many servers write into one
// database, each row carrying its server's name.
#include <libpq-fe.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "stats/db_backend.h"

namespace {

PGconn* conn(const StatsDb& db) { return static_cast<PGconn*>(db.handle); }

// libpq's message on one line: it may span several, indented with tabs.
std::string message_of(PGconn* c) {
  std::string m;
  for (const char* p = PQerrorMessage(c); *p != 0; p++) {
    const bool blank = *p == '\n' || *p == '\t' || *p == ' ';
    if (blank && (m.empty() || m.back() == ' ')) continue;
    m += blank ? ' ' : *p;
  }
  while (!m.empty() && m.back() == ' ') m.pop_back();
  return m;
}

void quiet(void*, const char*) {}  // notices ("already exists, skipping") are no news here

bool done(PGresult* r, PGconn* c, std::string& error) {
  const ExecStatusType st = PQresultStatus(r);
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (!ok) error = message_of(c);
  return ok;
}

}  // namespace

bool postgres_open(StatsDb& db, const char* url, const StatsOpenOptions& o, std::string& error) {
  const std::string timeout = std::to_string(o.connect_seconds);
  // The URL comes last, so a connect_timeout it names wins over ours.
  const char* keys[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {timeout.c_str(), url, nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 1);
  db.handle = c;
  if (c == nullptr) {
    error = "out of memory";
    return false;
  }
  if (PQstatus(c) != CONNECTION_OK) {
    error = message_of(c);
    return false;
  }
  PQsetNoticeProcessor(c, quiet, nullptr);
  db.cancel = PQgetCancel(c);
  const std::string set = "SET statement_timeout = " + std::to_string(o.statement_seconds * 1000) +
                          "; SET lock_timeout = " + std::to_string(o.busy_milliseconds);
  return postgres_exec(db, set.c_str(), error);
}

void postgres_close(StatsDb& db) {
  if (db.cancel != nullptr) PQfreeCancel(static_cast<PGcancel*>(db.cancel));
  if (db.handle != nullptr) PQfinish(conn(db));
  db.cancel = nullptr;
  db.handle = nullptr;
}

bool postgres_usable(const StatsDb& db) { return db.handle != nullptr && PQstatus(conn(db)) == CONNECTION_OK; }

bool postgres_exec(StatsDb& db, const char* sql, std::string& error) {
  PGresult* r = PQexec(conn(db), sql);
  const bool ok = done(r, conn(db), error);
  PQclear(r);
  return ok;
}

bool postgres_run(StatsDb& db, const char* sql, const SqlParam* params, int count,
                  const std::function<void(const SqlRow&)>& on_row, std::string& error) {
  std::vector<std::string> numbers(static_cast<size_t>(count));
  std::vector<const char*> values(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    const SqlParam& p = params[i];
    if (p.kind == SqlParam::INT) {
      numbers[i] = std::to_string(p.number);
      values[i] = numbers[i].c_str();
    } else {
      values[i] = p.kind == SqlParam::TEXT ? p.text : nullptr;
    }
  }
  PGresult* r = PQexecParams(conn(db), sql, count, nullptr, values.data(), nullptr, nullptr, 0);
  const bool ok = done(r, conn(db), error);
  if (ok && on_row) {
    const int rows = PQntuples(r);
    for (int i = 0; i < rows; i++) on_row(SqlRow{&db, r, i});
  }
  PQclear(r);
  return ok;
}

int64_t postgres_column_int(const SqlRow& r, int column) {
  const PGresult* res = static_cast<const PGresult*>(r.result);
  if (PQgetisnull(res, r.row, column)) return 0;
  return std::strtoll(PQgetvalue(res, r.row, column), nullptr, 10);
}

std::string postgres_column_text(const SqlRow& r, int column) {
  return PQgetvalue(static_cast<const PGresult*>(r.result), r.row, column);
}

bool postgres_column_null(const SqlRow& r, int column) {
  return PQgetisnull(static_cast<const PGresult*>(r.result), r.row, column) != 0;
}

void postgres_interrupt(StatsDb& db) {
  char message[256];
  if (db.cancel != nullptr) PQcancel(static_cast<PGcancel*>(db.cancel), message, sizeof message);
}
