/*
 * Turns a StatsQuery into one of two parameterised SELECTs and the rows into result structs. Both
 * statements take the earliest match start as $1, the row limit as $2 and a player name as $3,
 * where an empty name switches the name filter off. The leaderboard and the single player's record
 * share one statement through totals, so both count alike. The queries do not look at the schema
 * version themselves; stats_read_check does that and has to come first.
 */
#include "stats/read.h"

#include <cstdio>

#include "stats/db.h"
#include "stats/schema.h"

namespace {

// One player's totals over the rows of matches begun since $1, for the
// names $3 selects. A stint still open (the match runs, or was cut off by a
// crash) counts no time yet; a win is a match that ended with the player
// on the winning team.
constexpr const char* TOTALS =
    "SELECT mp.name, SUM(mp.kills),"
    " SUM(mp.deaths_weapon + mp.deaths_headshot + mp.deaths_grenade + mp.deaths_fall + mp.deaths_team_change),"
    " SUM(mp.captures),"
    " SUM(CASE WHEN m.winner = mp.team AND mp.left_at >= m.ended_at THEN 1 ELSE 0 END),"
    " COUNT(DISTINCT mp.match_id), SUM(COALESCE(mp.left_at, mp.joined_at) - mp.joined_at),"
    " SUM(mp.deaths_weapon), SUM(mp.deaths_headshot), SUM(mp.deaths_grenade), SUM(mp.deaths_fall),"
    " SUM(mp.deaths_team_change), SUM(mp.territories), SUM(mp.blocks_built), SUM(mp.blocks_dug),"
    " SUM(mp.grenades_thrown), MIN(mp.joined_at), MAX(COALESCE(mp.left_at, mp.joined_at))"
    " FROM match_players mp JOIN matches m ON m.id = mp.match_id"
    " WHERE m.started_at >= $1 AND ($3 = '' OR mp.name = $3)"
    " GROUP BY mp.name"
    " ORDER BY 2 DESC, 4 DESC, 5 DESC, mp.name"
    " LIMIT $2";

// The window goes by the start: a match begun before $1 is left out even if it ended later.
// DISTINCT counts a player with several rows in a match once. The id settles the order of matches
// that ended in the same second.
constexpr const char* MATCHES =
    "SELECT m.id, m.server, m.map, m.mode, m.winner, m.score1, m.score2, m.started_at, m.ended_at,"
    " (SELECT COUNT(DISTINCT p.name) FROM match_players p WHERE p.match_id = m.id),"
    " m.seed, m.cap_limit"
    " FROM matches m"
    " WHERE m.ended_at IS NOT NULL AND m.started_at >= $1"
    " AND ($3 = '' OR EXISTS (SELECT 1 FROM match_players q WHERE q.match_id = m.id AND q.name = $3))"
    " ORDER BY m.ended_at DESC, m.id DESC"
    " LIMIT $2";

// Days are spans of 86400 seconds, not calendar days: now 1000000 with days 7 gives 1000000 -
// 604800 = 395200. The cast comes first so that a large day count is multiplied in 64 bits.
int64_t since(const StatsQuery& q) { return q.days > 0 ? q.now - static_cast<int64_t>(q.days) * 86400 : 0; }

// Keeps the SQL LIMIT in range: 0 becomes 1, 500 becomes 100.
int clamp_limit(int limit) { return limit < 1 ? 1 : limit > STATS_READ_LIMIT ? STATS_READ_LIMIT : limit; }

// The integer columns of TOTALS, by position (the deaths by cause are 7..11).
using Total = int64_t StatsPlayerLine::*;
// Columns count from 0 (the name) in the SELECT list of TOTALS, while its ORDER BY counts from 1.
// An expression inserted there shifts these numbers, the ORDER BY and the 7 in player_line.
constexpr struct {
  int column;
  Total field;
} TOTAL_COLUMNS[] = {
    {1, &StatsPlayerLine::kills},         {2, &StatsPlayerLine::deaths},
    {3, &StatsPlayerLine::captures},      {4, &StatsPlayerLine::wins},
    {5, &StatsPlayerLine::matches},       {6, &StatsPlayerLine::seconds_played},
    {12, &StatsPlayerLine::territories},  {13, &StatsPlayerLine::blocks_built},
    {14, &StatsPlayerLine::blocks_dug},   {15, &StatsPlayerLine::grenades_thrown},
    {16, &StatsPlayerLine::first_seen},   {17, &StatsPlayerLine::last_seen},
};

StatsPlayerLine player_line(const SqlRow& r) {
  StatsPlayerLine p;
  p.name = sql_column_text(r, 0);
  for (const auto& c : TOTAL_COLUMNS) p.*c.field = sql_column_int(r, c.column);
  // Column 2 is the sum of these five, so a new cause must be added in both places.
  for (int i = 0; i < 5; i++) p.deaths_by[i] = sql_column_int(r, 7 + i);
  return p;
}

bool totals(StatsDb* db, const StatsQuery& q, const std::string& name, int limit,
            std::vector<StatsPlayerLine>& out, std::string& error) {
  const SqlParam p[] = {sql_int(since(q)), sql_int(clamp_limit(limit)), sql_text(name.c_str())};
  out.clear();
  return stats_db_run(db, TOTALS, p, 3, [&](const SqlRow& r) { out.push_back(player_line(r)); }, error);
}

}  // namespace

bool stats_read_check(StatsDb* db, std::string& error) {
  const int v = stats_schema_version(db, error);
  // The error text is already set by stats_schema_version here.
  if (v < 0) return false;
  if (v == 0) error = "the store holds no statistics yet";
  else if (v > STATS_SCHEMA_VERSION)
    error = "the store has schema version " + std::to_string(v) + ", newer than this program's " +
            std::to_string(STATS_SCHEMA_VERSION);
  return v >= 1 && v <= STATS_SCHEMA_VERSION;
}

bool stats_read_top(StatsDb* db, const StatsQuery& q, std::vector<StatsPlayerLine>& out, std::string& error) {
  // The empty name keeps q.name from narrowing the leaderboard.
  return totals(db, q, "", q.limit, out, error);
}

bool stats_read_player(StatsDb* db, const StatsQuery& q, StatsPlayerLine& out, bool& found, std::string& error) {
  std::vector<StatsPlayerLine> lines;
  found = false;
  // An empty name would switch the filter off and return the top player as the one asked for.
  if (q.name.empty()) return true;
  if (!totals(db, q, q.name, 1, lines, error)) return false;
  found = !lines.empty();
  if (found) out = lines[0];
  return true;
}

bool stats_read_matches(StatsDb* db, const StatsQuery& q, std::vector<StatsMatchLine>& out, std::string& error) {
  const SqlParam p[] = {sql_int(since(q)), sql_int(clamp_limit(q.limit)), sql_text(q.name.c_str())};
  out.clear();
  return stats_db_run(db, MATCHES, p, 3,
                      [&](const SqlRow& r) {
                        StatsMatchLine m;
                        m.id = sql_column_int(r, 0);
                        m.server = sql_column_text(r, 1);
                        m.map = sql_column_text(r, 2);
                        m.mode = sql_column_text(r, 3);
                        m.winner = static_cast<int>(sql_column_int(r, 4));
                        m.score[0] = sql_column_int(r, 5);
                        m.score[1] = sql_column_int(r, 6);
                        m.started = sql_column_int(r, 7);
                        m.ended = sql_column_int(r, 8);
                        m.players = sql_column_int(r, 9);
                        // Tells a NULL seed from a real seed of 0.
                        m.has_seed = !sql_column_null(r, 10);
                        m.seed = sql_column_int(r, 10);
                        m.cap_limit = sql_column_int(r, 11);
                        out.push_back(m);
                      },
                      error);
}

// For 3723: 3723 / 3600 = 1, 3723 / 60 % 60 = 2 and 3723 % 60 = 3, so "1h02m03s". The leading part
// is not padded.
std::string stats_duration_text(int64_t s) {
  char b[48];
  const long long h = s / 3600, m = s / 60 % 60, sec = s % 60;
  if (s >= 3600) std::snprintf(b, sizeof b, "%lldh%02lldm%02llds", h, m, sec);
  else if (s >= 60) std::snprintf(b, sizeof b, "%lldm%02llds", m, sec);
  else std::snprintf(b, sizeof b, "%llds", sec);
  return b;
}
