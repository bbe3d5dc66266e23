// The shell's part of the statistics: it starts and stops the writer and
// the reader, marks where matches begin (the start, a map change, the match
// after a win) and end (a map change, the shutdown; the game itself records
// a win), says what the writer has to report, and answers the console's
// top and lastmatches without ever waiting for the store.
#pragma once
#include <cstdint>
#include <string>

struct Server;
struct StatsReader;
struct StatsConsoleReply;

constexpr int STATS_CONSOLE_WAITING = 8;  // console requests waiting for the reader at once

struct StatsLink {
  StatsReader* reader;  // null: statistics off
  bool match_open;      // a match was started and not yet ended
  int32_t wins_seen;    // the match's matches_won when last looked at
  bool said_open;       // the store was reported open once already
  bool said_dropping;   // the first dropped event was reported
  int64_t notice_second;
  StatsConsoleReply* replies[STATS_CONSOLE_WAITING];  // in the order asked
  int reply_count;
};

// At start, once the map and the mode are in place: opens nothing itself
// (the writer does, on its thread) and records the first match's start.
void stats_link_start(Server& s);
// At shutdown: the match being played ends (no winner), what waits is
// written for at most a few seconds, the reader answers what it holds.
void stats_link_stop(Server& s);
// After the HTTP endpoint is stopped: frees the reader.
void stats_link_free(Server& s);
// Every tick (cheap): the match after a win, the console's answers, and once
// a second what the writer has to say.
void stats_link_tick(Server& s, int64_t now);
// Around a map change: the old match ends without a winner, the new one starts.
void stats_link_map_ending(Server& s, int64_t now);
// players_stay: the match follows a win on the same map (nobody joins again).
void stats_link_match_started(Server& s, int64_t now, bool players_stay = false);
// "top [N]" and "lastmatches [N]": true when the line was one of them.
bool stats_console(Server& s, const char* line);
// The remote console: when the line it just ran (waiting was reply_count
// before it) asked the reader, the answer goes to ticket once it comes,
// after what the line showed at once; true then, and the caller does not
// answer now.
bool stats_link_answer_later(Server& s, int waiting, uint32_t ticket, const std::string& shown);
