// One small interface over the two stores: SQLite (a file, the default)
// and PostgreSQL (a "postgresql://" URL, for many servers sharing one
// store). Statements are written once with $1, $2, ... placeholders, which
// both understand, numbered in the order they first appear.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

enum StatsBackend : uint8_t { STATS_SQLITE, STATS_POSTGRES };

struct SqlParam {
  enum Kind : uint8_t { NUL, INT, TEXT } kind;
  int64_t number;
  const char* text;
};
inline SqlParam sql_int(int64_t v) { return SqlParam{SqlParam::INT, v, nullptr}; }
inline SqlParam sql_text(const char* v) { return SqlParam{SqlParam::TEXT, 0, v}; }
inline SqlParam sql_null() { return SqlParam{SqlParam::NUL, 0, nullptr}; }

struct StatsDb;

// A row of a result, valid only inside the callback that receives it.
struct SqlRow {
  const StatsDb* db;
  void* result;  // the backend's statement or result
  int row;
};
int64_t sql_column_int(const SqlRow& r, int column);  // 0 for NULL
std::string sql_column_text(const SqlRow& r, int column);
bool sql_column_null(const SqlRow& r, int column);

// True for "postgresql://..." and "postgres://...": the rest are SQLite files.
bool stats_url_is_postgres(const char* url);
// The URL without its password, for reports.
std::string stats_url_for_reports(const char* url);

struct StatsOpenOptions {
  bool create = true;             // SQLite: make the file when it is not there
  int busy_milliseconds = 250;    // how long one statement waits for a lock
  int connect_seconds = 3;        // PostgreSQL: the connection attempt
  int statement_seconds = 10;     // PostgreSQL: one statement at most
};

StatsDb* stats_db_open(const char* url, const StatsOpenOptions& options, std::string& error);
void stats_db_close(StatsDb* db);
StatsBackend stats_db_backend(const StatsDb* db);
// False when the connection is known to be lost (PostgreSQL), so the caller
// opens a new one.
bool stats_db_usable(const StatsDb* db);

// Statements without parameters, several separated by ';'.
bool stats_db_exec(StatsDb* db, const char* sql, std::string& error);
// One statement with parameters; on_row (may be empty) sees each result row.
bool stats_db_run(StatsDb* db, const char* sql, const SqlParam* params, int count,
                  const std::function<void(const SqlRow&)>& on_row, std::string& error);

// Makes a statement running on db (from another thread) give up soon.
void stats_db_interrupt(StatsDb* db);
