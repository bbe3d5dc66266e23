// The store's tables, versioned. The writer brings a store up to date when
// it opens it; readers only check that they understand it.
#pragma once
#include <string>

struct StatsDb;

// Version 1:
//   schema_version(version, applied_at)   one row per migration applied
//   store_meta(name, value)               'address_salt': the key of the address hashes
//   matches(id, server, map, mode, seed, cap_limit, started_at, ended_at, winner, score1, score2)
//   match_players(id, match_id, server, name, team, address, address_hash, joined_at, left_at,
//                 kills, deaths_weapon, deaths_headshot, deaths_grenade, deaths_fall,
//                 deaths_team_change, captures, territories, blocks_built, blocks_dug,
//                 grenades_thrown)
// Times are Unix seconds (UTC); teams and winners 1 or 2 (NULL: none).
constexpr int STATS_SCHEMA_VERSION = 1;

// The version the store holds: 0 for an empty store, -1 on an error.
int stats_schema_version(StatsDb* db, std::string& error);
// Creates or migrates the tables to STATS_SCHEMA_VERSION in one transaction
// (servers starting together take turns). Refuses a store of a newer version.
bool stats_schema_migrate(StatsDb* db, std::string& error);
// The key of the address hashes, as 32 hexadecimal digits ("" on an error).
std::string stats_address_salt(StatsDb* db, std::string& error);
