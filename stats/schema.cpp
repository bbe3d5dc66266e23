/*
 * Creates the tables, moves a store from version to version and reads back what it holds.
 * stats_schema_migrate opens a transaction, and migrate_locked then reads the version and applies
 * each missing entry of MIGRATIONS, recording it in schema_version. Any failure rolls the whole
 * run back, so a store is never left between two versions. stats_schema_version changes nothing,
 * which lets readers use it on a store that has no tables yet.
 */
#include "stats/schema.h"

#include <cstdio>
#include <ctime>
#include <random>

#include "stats/db.h"

namespace {

// "@ID@" is the backend's auto-numbered key.
const char* const MIGRATIONS[] = {
    // 1: matches and the players' part in them.
    "CREATE TABLE store_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE matches ("
    " id @ID@, server TEXT NOT NULL, map TEXT NOT NULL, mode TEXT NOT NULL, seed BIGINT,"
    " cap_limit INTEGER NOT NULL, started_at BIGINT NOT NULL, ended_at BIGINT, winner INTEGER,"
    " score1 INTEGER NOT NULL DEFAULT 0, score2 INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX matches_ended ON matches (ended_at);"
    "CREATE INDEX matches_started ON matches (started_at);"
    "CREATE TABLE match_players ("
    " id @ID@, match_id BIGINT NOT NULL REFERENCES matches (id), server TEXT NOT NULL,"
    " name TEXT NOT NULL, team INTEGER, address TEXT, address_hash TEXT,"
    " joined_at BIGINT NOT NULL, left_at BIGINT,"
    " kills INTEGER NOT NULL DEFAULT 0, deaths_weapon INTEGER NOT NULL DEFAULT 0,"
    " deaths_headshot INTEGER NOT NULL DEFAULT 0, deaths_grenade INTEGER NOT NULL DEFAULT 0,"
    " deaths_fall INTEGER NOT NULL DEFAULT 0, deaths_team_change INTEGER NOT NULL DEFAULT 0,"
    " captures INTEGER NOT NULL DEFAULT 0, territories INTEGER NOT NULL DEFAULT 0,"
    " blocks_built INTEGER NOT NULL DEFAULT 0, blocks_dug INTEGER NOT NULL DEFAULT 0,"
    " grenades_thrown INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX match_players_match ON match_players (match_id);"
    "CREATE INDEX match_players_name ON match_players (name);",
};
constexpr int MIGRATION_COUNT = sizeof MIGRATIONS / sizeof MIGRATIONS[0];
// Entry v - 1 leads to version v. With too few entries the loop in migrate_locked would read past
// the array; with too many the last would never run.
static_assert(MIGRATION_COUNT == STATS_SCHEMA_VERSION, "one migration per version");

// Replaces every "@ID@" (4 characters), two of them in version 1. The search starts over each time
// and ends because neither replacement contains the mark.
std::string for_backend(StatsDb* db, const char* sql) {
  const char* id = stats_db_backend(db) == STATS_POSTGRES ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY";
  std::string out = sql;
  for (size_t at; (at = out.find("@ID@")) != std::string::npos;) out.replace(at, 4, id);
  return out;
}

// Four 32-bit values of 8 digits each make 32 digits. Each snprintf also writes a terminator,
// which the next one overwrites; the last lands in hex[32], hence 33 bytes.
std::string random_salt() {
  std::random_device rd;
  char hex[33];
  for (int i = 0; i < 4; i++) std::snprintf(hex + i * 8, 9, "%08x", static_cast<unsigned>(rd()));
  return hex;
}

int read_version(StatsDb* db, std::string& error) {
  int version = 0;
  if (!stats_db_run(db, "SELECT MAX(version) FROM schema_version", nullptr, 0,
                    [&](const SqlRow& r) { version = static_cast<int>(sql_column_int(r, 0)); }, error))
    return -1;
  return version;
}

const char* CREATE_VERSION_TABLE =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL, applied_at BIGINT NOT NULL)";

// Must run inside the transaction of stats_schema_migrate: the version is read under its lock, so
// a server that had to wait sees what the first one committed. At the current version the loop
// does not run, and calling this at each start is harmless.
bool migrate_locked(StatsDb* db, std::string& error) {
  if (!stats_db_exec(db, CREATE_VERSION_TABLE, error)) return false;
  const int version = read_version(db, error);
  if (version < 0) return false;
  if (version > STATS_SCHEMA_VERSION) {
    error = "the store has schema version " + std::to_string(version) + ", newer than this server's " +
            std::to_string(STATS_SCHEMA_VERSION);
    return false;
  }
  for (int v = version + 1; v <= STATS_SCHEMA_VERSION; v++) {
    if (!stats_db_exec(db, for_backend(db, MIGRATIONS[v - 1]).c_str(), error)) return false;
    if (v == 1) {
      // Made once, together with store_meta and in the same transaction, so a store at version 1
      // has its salt. Hashes are comparable only under one salt, so a later migration must not
      // replace it.
      const std::string salt = random_salt();
      const SqlParam p[] = {sql_text(salt.c_str())};
      if (!stats_db_run(db, "INSERT INTO store_meta (name, value) VALUES ('address_salt', $1)", p, 1, {},
                        error))
        return false;
    }
    const SqlParam p[] = {sql_int(v), sql_int(static_cast<int64_t>(std::time(nullptr)))};
    if (!stats_db_run(db, "INSERT INTO schema_version (version, applied_at) VALUES ($1, $2)", p, 2, {},
                      error))
      return false;
  }
  return true;
}

}  // namespace

// Looks the table up in the catalogue first, since selecting from a missing table would be an
// error and could not be told from a real failure. On PostgreSQL only the current schema counts,
// so a table of that name in another one is not mistaken for ours.
int stats_schema_version(StatsDb* db, std::string& error) {
  // A store nobody wrote yet has no version table: version 0.
  const char* probe = stats_db_backend(db) == STATS_POSTGRES
                          ? "SELECT COUNT(*) FROM information_schema.tables WHERE table_name = 'schema_version'"
                            " AND table_schema = current_schema()"
                          : "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'";
  int64_t tables = 0;
  if (!stats_db_run(db, probe, nullptr, 0, [&](const SqlRow& r) { tables = sql_column_int(r, 0); }, error))
    return -1;
  return tables == 0 ? 0 : read_version(db, error);
}

bool stats_schema_migrate(StatsDb* db, std::string& error) {
  // One server at a time: SQLite takes the write lock at once, PostgreSQL
  // a lock of the transaction, so the second one finds the work done.
  const char* begin = stats_db_backend(db) == STATS_POSTGRES
                          ? "BEGIN; SELECT pg_advisory_xact_lock(7263032)"
                          : "BEGIN IMMEDIATE";
  if (!stats_db_exec(db, begin, error)) return false;
  if (migrate_locked(db, error) && stats_db_exec(db, "COMMIT", error)) return true;
  // Takes the error of the ROLLBACK, so that the caller still gets the reason the migration
  // failed.
  std::string ignored;
  stats_db_exec(db, "ROLLBACK", ignored);
  return false;
}

std::string stats_address_salt(StatsDb* db, std::string& error) {
  std::string salt;
  if (!stats_db_run(db, "SELECT value FROM store_meta WHERE name = 'address_salt'", nullptr, 0,
                    [&](const SqlRow& r) { salt = sql_column_text(r, 0); }, error))
    return "";
  // With no such row the callback never runs and salt stays empty, although the query itself
  // succeeded.
  if (salt.empty()) error = "the store has no address salt";
  return salt;
}
