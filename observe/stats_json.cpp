// /stats.json: the leaderboard and the last matches, from one report of the
// statistics reader.
#include "net/ban_list.h"
#include "observe/json.h"
#include "observe/render_text.h"
#include "stats/reader.h"

// Writes a StatsReport as one JSON object holding a "players" and a "matches" array, both in the
// order the report has them. The text builds up in a single Json writer, so each open needs its
// matching close before the result is returned. Nothing is sorted or totalled here.
std::string stats_json(const StatsReport& r) {
  Json j;
  j.open('{');
  j.open_member("players", '[');
  for (const StatsPlayerLine& p : r.players) {
    j.open('{');
    j.member("name", p.name.c_str());
    j.member("kills", static_cast<long long>(p.kills));
    j.member("deaths", static_cast<long long>(p.deaths));
    j.member("captures", static_cast<long long>(p.captures));
    j.member("wins", static_cast<long long>(p.wins));
    j.member("matches", static_cast<long long>(p.matches));
    j.member("seconds_played", static_cast<long long>(p.seconds_played));
    j.close('}');
  }
  j.close(']');
  j.open_member("matches", '[');
  for (const StatsMatchLine& m : r.matches) {
    char started[21], ended[21];
    format_utc_time(m.started, started);
    format_utc_time(m.ended, ended);
    j.open('{');
    j.member("server", m.server.c_str());
    j.member("map", m.map.c_str());
    j.member("mode", m.mode.c_str());
    // Only 1 and 2 name a winning team; any other value becomes null, so the key is present for
    // every match.
    if (m.winner == 1 || m.winner == 2) j.member("winner", static_cast<long long>(m.winner));
    else j.member_null("winner");
    j.open_member("scores", '[');
    // Bare array elements need sep() before each value, unlike the member calls.
    j.sep();
    j.integer(m.score[0]);
    j.sep();
    j.integer(m.score[1]);
    j.close(']');
    j.member("started", started);
    j.member("ended", ended);
    j.member("players", static_cast<long long>(m.players));
    j.close('}');
  }
  j.close(']');
  j.close('}');
  return j.out;
}
