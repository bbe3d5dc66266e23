// The two stores behind stats/db.h, each in a file of its own.
#pragma once
#include <string>

#include "stats/db.h"

struct StatsDb {
  StatsBackend backend;
  void* handle;       // sqlite3* or PGconn*
  void* cancel;       // PGcancel* (PostgreSQL)
};

bool sqlite_open(StatsDb& db, const char* path, const StatsOpenOptions& o, std::string& error);
void sqlite_close(StatsDb& db);
bool sqlite_exec(StatsDb& db, const char* sql, std::string& error);
bool sqlite_run(StatsDb& db, const char* sql, const SqlParam* params, int count,
                const std::function<void(const SqlRow&)>& on_row, std::string& error);
int64_t sqlite_column_int(const SqlRow& r, int column);
std::string sqlite_column_text(const SqlRow& r, int column);
bool sqlite_column_null(const SqlRow& r, int column);
void sqlite_interrupt(StatsDb& db);

bool postgres_open(StatsDb& db, const char* url, const StatsOpenOptions& o, std::string& error);
void postgres_close(StatsDb& db);
bool postgres_usable(const StatsDb& db);
bool postgres_exec(StatsDb& db, const char* sql, std::string& error);
bool postgres_run(StatsDb& db, const char* sql, const SqlParam* params, int count,
                  const std::function<void(const SqlRow&)>& on_row, std::string& error);
int64_t postgres_column_int(const SqlRow& r, int column);
std::string postgres_column_text(const SqlRow& r, int column);
bool postgres_column_null(const SqlRow& r, int column);
void postgres_interrupt(StatsDb& db);
