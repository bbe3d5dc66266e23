// What the store says: the leaderboard, the last matches and one player's
// record. Used by /stats.json, the console's top and lastmatches, and
// zdr_stats; each call is a few queries on a connection of the caller's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct StatsDb;

struct StatsPlayerLine {
  std::string name;
  int64_t kills = 0, deaths = 0, captures = 0, wins = 0, matches = 0, seconds_played = 0;
  // zdr_stats player: the rest of the record.
  int64_t deaths_by[5] = {};  // StatsDeathCause order
  int64_t territories = 0, blocks_built = 0, blocks_dug = 0, grenades_thrown = 0;
  int64_t first_seen = 0, last_seen = 0;
};

struct StatsMatchLine {
  int64_t id = 0;
  std::string server, map, mode;
  int winner = 0;  // 1 or 2; 0: none
  int64_t score[2] = {0, 0};
  int64_t started = 0, ended = 0;
  int64_t players = 0;  // names that took part
  bool has_seed = false;
  int64_t seed = 0;
  int64_t cap_limit = 0;
};

struct StatsQuery {
  int64_t now = 0;    // wall-clock second the days count back from
  int days = 0;       // only matches begun in the last N days; 0: all
  int limit = 10;     // lines at most (1..STATS_READ_LIMIT)
  std::string name;   // stats_read_matches: only matches this player took part in ("": all)
};
constexpr int STATS_READ_LIMIT = 100;

// The store must be of a version this program knows (error otherwise).
bool stats_read_check(StatsDb* db, std::string& error);
// Players by kills, then captures, then wins (ties by name).
bool stats_read_top(StatsDb* db, const StatsQuery& q, std::vector<StatsPlayerLine>& out, std::string& error);
// Ended matches, the latest first.
bool stats_read_matches(StatsDb* db, const StatsQuery& q, std::vector<StatsMatchLine>& out, std::string& error);
// "57s", "2m19s", "1h02m03s": time played, as the console and zdr_stats show it.
std::string stats_duration_text(int64_t seconds);
// One player's totals; found is false when the name never played.
bool stats_read_player(StatsDb* db, const StatsQuery& q, StatsPlayerLine& out, bool& found, std::string& error);
