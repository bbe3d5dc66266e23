// Reads a statistics store directly (the server need not run):
//   zdr_stats [--db URL] [--days N] [--limit N] top|player NAME|matches
// URL is a SQLite file (default stats.sqlite3 in the current folder) or
// postgresql://... Exit status 0 on success, 1 when the store cannot be
// read or the player never played, 2 for a wrong command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "net/ban_list.h"
#include "base/log.h"
#include "stats/db.h"
#include "stats/read.h"

namespace {

// Names from the store pass through printable_copy before they reach the terminal. The 64-byte
// buffer caps the result at 63 characters plus the terminator, however long the stored text is.
std::string printable(const std::string& s) {
  char out[64];
  printable_copy(out, sizeof out, s.c_str());
  return out;
}

// The buffer holds 20 characters and the terminator, which matches the 20-wide "ended" column in
// print_matches.
std::string utc(int64_t t) {
  char b[21];
  format_utc_time(t, b);
  return b;
}

// For printf's %lld.
long long ll(int64_t v) { return static_cast<long long>(v); }

// Only 1 and 2 name a team: 2 gives "team 2", while 0, 3 or a negative value gives "none".
std::string winner(int w) { return w == 1 || w == 2 ? "team " + std::to_string(w) : "none"; }

// The indent goes before each line, the header and "no matches" included, so the same table serves
// the player record (two spaces) and the matches command (none).
void print_matches(const std::vector<StatsMatchLine>& matches, const char* indent) {
  if (matches.empty()) {
    std::printf("%sno matches\n", indent);
    return;
  }
  // These widths must stay equal to those of the row format below. They are minimums: a longer
  // name pushes the later columns right and is not cut.
  std::printf("%s%-20s  %-16s  %-16s  %-4s  %-7s  %-7s  %s\n", indent, "ended", "server", "map", "mode", "score",
              "winner", "players");
  for (const StatsMatchLine& m : matches) {
    const std::string score = std::to_string(m.score[0]) + ":" + std::to_string(m.score[1]);
    // The strings made by utc, printable and winner live until the whole printf call ends, so
    // their c_str pointers stay valid while it prints.
    std::printf("%s%-20s  %-16s  %-16s  %-4s  %-7s  %-7s  %lld\n", indent, utc(m.ended).c_str(),
                printable(m.server).c_str(), printable(m.map).c_str(), m.mode.c_str(), score.c_str(),
                winner(m.winner).c_str(), ll(m.players));
  }
}

int top(StatsDb* db, const StatsQuery& q) {
  std::vector<StatsPlayerLine> lines;
  std::string error;
  if (!stats_read_top(db, q, lines, error)) {
    std::fprintf(stderr, "zdr_stats: %s\n", error.c_str());
    return 1;
  }
  // An empty leaderboard is a valid answer and exits 0, whereas player exits 1 for an unknown
  // name.
  if (lines.empty()) {
    std::printf("no players\n");
    return 0;
  }
  std::printf("%4s  %-15s  %6s  %6s  %8s  %5s  %7s  %s\n", "rank", "name", "kills", "deaths", "captures", "wins",
              "matches", "played");
  // The rank is just the position in the order stats_read_top returned, so players with equal
  // figures still get successive numbers.
  int rank = 1;
  for (const StatsPlayerLine& p : lines)
    std::printf("%4d  %-15s  %6lld  %6lld  %8lld  %5lld  %7lld  %s\n", rank++, printable(p.name).c_str(),
                ll(p.kills), ll(p.deaths), ll(p.captures), ll(p.wins),
                ll(p.matches), stats_duration_text(p.seconds_played).c_str());
  return 0;
}

int player(StatsDb* db, StatsQuery q) {
  StatsPlayerLine p;
  bool found = false;
  std::vector<StatsMatchLine> matches;
  std::string error;
  // The matches are read only once the player is found. An unknown name makes the whole condition
  // false and falls through to the check below, so it is not reported as a read error.
  if (!stats_read_player(db, q, p, found, error) || (found && !stats_read_matches(db, q, matches, error))) {
    std::fprintf(stderr, "zdr_stats: %s\n", error.c_str());
    return 1;
  }
  if (!found) {
    std::fprintf(stderr, "zdr_stats: no player %s in the store\n", printable(q.name).c_str());
    return 1;
  }
  std::printf("player: %s\n", printable(p.name).c_str());
  std::printf("matches: %lld, wins: %lld, played: %s\n", ll(p.matches), ll(p.wins),
              stats_duration_text(p.seconds_played).c_str());
  // The labels rely on the order of deaths_by: 0 weapon, 1 headshot, 2 grenade, 3 fall, 4 team
  // change.
  std::printf("kills: %lld, deaths: %lld (weapon %lld, headshot %lld, grenade %lld, fall %lld, team change %lld)\n",
              ll(p.kills), ll(p.deaths), ll(p.deaths_by[0]), ll(p.deaths_by[1]),
              ll(p.deaths_by[2]), ll(p.deaths_by[3]), ll(p.deaths_by[4]));
  std::printf("captures: %lld, territories: %lld\n", ll(p.captures), ll(p.territories));
  std::printf("blocks built: %lld, dug: %lld, grenades thrown: %lld\n", ll(p.blocks_built),
              ll(p.blocks_dug), ll(p.grenades_thrown));
  std::printf("first seen: %s, last seen: %s\n", utc(p.first_seen).c_str(), utc(p.last_seen).c_str());
  std::printf("last matches:\n");
  print_matches(matches, "  ");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Statistics: the leaderboard, a player's record and the last matches, read from a store.",
               "zdr_stats"};
  // Exactly one subcommand is required, so a bare call is a parse error, and the last else below
  // can only mean matches.
  app.require_subcommand(1);
  std::string url = "stats.sqlite3";
  StatsQuery q;
  // These options belong to the app and not to a subcommand, so they must come before it: "--limit
  // 5 top" parses, "top --limit 5" does not.
  app.add_option("--db", url, "the store: a SQLite file or postgresql://... (default stats.sqlite3)");
  app.add_option("--days", q.days, "only matches begun in the last N days (default: all)")
      ->check(CLI::Range(0, 100000));
  app.add_option("--limit", q.limit, "lines at most (default 10)")->check(CLI::Range(1, STATS_READ_LIMIT));
  CLI::App* top_cmd = app.add_subcommand("top", "players by kills, then captures and wins");
  CLI::App* player_cmd = app.add_subcommand("player", "one player's record and last matches");
  player_cmd->add_option("NAME", q.name, "the player's name")->required();
  app.add_subcommand("matches", "the last ended matches");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "zdr_stats: %s\n", e.what());
    std::fprintf(stderr, "usage: zdr_stats [--db URL] [--days N] [--limit N] top|player NAME|matches\n");
    return 2;
  }
  // The clock is read once, so both reads made by player work from the same moment.
  q.now = static_cast<int64_t>(std::time(nullptr));
  StatsOpenOptions o;
  o.create = false;  // reading never makes a store
  o.busy_milliseconds = 2000;
  std::string error;
  StatsDb* db = stats_db_open(url.c_str(), o, error);
  // A failed open and a failed check share this path, so stats_db_close also receives null here.
  // The URL is printed through stats_url_for_reports because a postgresql URL can carry a
  // password.
  if (db == nullptr || !stats_read_check(db, error)) {
    std::fprintf(stderr, "zdr_stats: %s: %s\n", stats_url_for_reports(url.c_str()).c_str(), error.c_str());
    stats_db_close(db);
    return 1;
  }
  // Each branch sets status and does not return, so the store is closed on the way out whatever
  // the result.
  int status;
  if (top_cmd->parsed()) {
    status = top(db, q);
  } else if (player_cmd->parsed()) {
    status = player(db, q);
  } else {
    std::vector<StatsMatchLine> matches;
    status = stats_read_matches(db, q, matches, error) ? 0 : 1;
    if (status == 0) print_matches(matches, "");
    else std::fprintf(stderr, "zdr_stats: %s\n", error.c_str());
  }
  stats_db_close(db);
  return status;
}
