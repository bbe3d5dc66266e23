/*
 * Turns the server's match progress into events for the statistics writer, and console questions
 * into requests to the reader. A question becomes a heap-allocated reply queued in the server's
 * StatsLink; the reader's callback fills it, and a later tick prints it or sends it to the remote
 * console. The callback touches only its own reply, while the queue and its count have no lock and
 * belong to the thread that ticks. Shutdown needs stats_link_stop first, then stats_link_free.
 */
#include "shell/stats_link.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/language.h"
#include "base/log.h"
#include "net/ban_list.h"
#include "observe/observe.h"
#include "ops/rcon.h"
#include "shell/server.h"
#include "stats/db.h"
#include "stats/reader.h"
#include "stats/stats.h"

// One queued question and its answer. stats_console allocates it, and print_replies deletes it
// once shown; stats_link_free deletes what is left. The reader's callback holds a bare pointer to
// it, so it must not be freed while a request is pending.
struct StatsConsoleReply {
  uint8_t want;
  std::atomic<bool> ready{false};
  StatsReport report;  // written by the reader before ready
  bool remote = false;  // asked through the remote console: answered to ticket
  uint32_t ticket = 0;
  std::string answer;   // the remote answer so far
};

namespace {

constexpr int TEXT_RECORDING = 300;
constexpr int TEXT_FAILING = 301;
constexpr int TEXT_WRITTEN_AGAIN = 302;
constexpr int TEXT_DROPPING = 303;
constexpr int TEXT_OFF = 304;
constexpr int TEXT_TOP_HEADER = 306;
constexpr int TEXT_NO_PLAYERS = 307;
constexpr int TEXT_MATCHES_HEADER = 308;
constexpr int TEXT_NO_MATCHES = 309;
constexpr int TEXT_UNREADABLE = 310;
constexpr int TEXT_NO_WINNER = 311;
constexpr int TEXT_BUSY = 312;
constexpr int TEXT_TEAM = 313;
constexpr double STOP_WAIT_SECONDS = 3.0;

int64_t wall_clock() { return static_cast<int64_t>(std::time(nullptr)); }

std::string store_name(const Server& s) { return stats_url_for_reports(s.cfg.stats); }

// A failure is printed before an opening, so when both bits arrive together the last line tells
// that the store is open. The first opening is worded as the start of recording, later ones as
// writing again.
void say_notices(Server& s) {
  std::string detail;
  const uint32_t n = stats_take_notices(s.stats, detail);
  const std::string store = store_name(s);
  if (n & STATS_NOTICE_FAILING) print_line(format_text(TEXT_FAILING, store.c_str(), detail.c_str()));
  if (n & STATS_NOTICE_OPEN) {
    print_line(format_text(s.stats_link.said_open ? TEXT_WRITTEN_AGAIN : TEXT_RECORDING, store.c_str()));
    s.stats_link.said_open = true;
  }
  if (!s.stats_link.said_dropping && stats_dropped(s.stats) > 0) {
    print_line(format_text(TEXT_DROPPING));
    s.stats_link.said_dropping = true;
  }
}

void print_top(const StatsReport& r) {
  if (r.players.empty()) {
    print_console(format_text(TEXT_NO_PLAYERS));
    return;
  }
  print_console(format_text(TEXT_TOP_HEADER));
  int rank = 1;
  for (const StatsPlayerLine& p : r.players) {
    char name[16];
    printable_copy(name, sizeof name, p.name.c_str());
    char row[160];
    std::snprintf(row, sizeof row, "%4d  %-15s  %5lld  %6lld  %8lld  %4lld  %7lld  %s", rank++, name,
                  static_cast<long long>(p.kills), static_cast<long long>(p.deaths),
                  static_cast<long long>(p.captures), static_cast<long long>(p.wins),
                  static_cast<long long>(p.matches), stats_duration_text(p.seconds_played).c_str());
    print_console_row(row);
  }
}

void print_matches(const StatsReport& r) {
  if (r.matches.empty()) {
    print_console(format_text(TEXT_NO_MATCHES));
    return;
  }
  print_console(format_text(TEXT_MATCHES_HEADER));
  for (const StatsMatchLine& m : r.matches) {
    char ended[21], map[64], score[32];
    format_utc_time(m.ended, ended);
    printable_copy(map, sizeof map, m.map.c_str());
    std::snprintf(score, sizeof score, "%lld:%lld", static_cast<long long>(m.score[0]),
                  static_cast<long long>(m.score[1]));
    const std::string winner = m.winner == 1 || m.winner == 2 ? format_text(TEXT_TEAM, m.winner)
                                                              : format_text(TEXT_NO_WINNER);
    char row[200];
    std::snprintf(row, sizeof row, "%-20s  %-16s  %-4s  %-5s  %-8s %lld", ended, map, m.mode.c_str(), score,
                  winner.c_str(), static_cast<long long>(m.players));
    print_console_row(row);
  }
}

void print_replies(Server& s) {
  StatsLink& l = s.stats_link;
  // Stops at the first reply that isn't ready, even if later ones are, so answers come out in the
  // order asked. The acquire load pairs with the callback's release store and makes the whole
  // report visible here.
  while (l.reply_count > 0 && l.replies[0]->ready.load(std::memory_order_acquire)) {
    StatsConsoleReply* r = l.replies[0];
    // Between begin and end the print calls below add to the answer, after any text
    // stats_link_answer_later put there.
    if (r->remote) console_capture_begin(&r->answer);
    if (!r->report.ok) print_console(format_text(TEXT_UNREADABLE, r->report.error.c_str()));
    else if (r->want == STATS_WANT_PLAYERS) print_top(r->report);
    else print_matches(r->report);
    if (r->remote) {
      console_capture_end();
      // Without a remote server the answer is dropped, but the reply still leaves the queue and is
      // freed.
      if (s.remote.server != nullptr) rcon_answer(*s.remote.server, r->ticket, r->answer.data(), r->answer.size());
    }
    delete r;
    l.reply_count--;
    // Closes the gap at the front; reply_count is already lowered, so with three replies queued
    // two pointers move.
    std::memmove(l.replies, l.replies + 1, sizeof l.replies[0] * static_cast<size_t>(l.reply_count));
  }
}

// "top", "top N", "lastmatches", "lastmatches N": which, and N (default 10).
bool read_command(const char* line, uint8_t& want, int& n) {
  const char* rest;
  if (std::strncmp(line, "top", 3) == 0) want = STATS_WANT_PLAYERS, rest = line + 3;
  else if (std::strncmp(line, "lastmatches", 11) == 0) want = STATS_WANT_MATCHES, rest = line + 11;
  else return false;
  n = 10;
  // The bare word keeps the default of 10.
  if (*rest == 0) return true;
  long v;
  int used = 0;
  // The leading blank in the format matches no space too, so "top5" works like "top 5". The li
  // conversion also takes octal and hexadecimal: "top 0x10" gives 16. In "top 5x" used stops at
  // the x, which isn't the end of the line, so the line is refused.
  if (std::sscanf(rest, " %li%n", &v, &used) != 1 || rest[used] != 0 || v < 1) return false;
  n = v > STATS_READ_LIMIT ? STATS_READ_LIMIT : static_cast<int>(v);
  return true;
}

}  // namespace

void stats_link_start(Server& s) {
  // With an empty setting the reader stays null, which stats_console reports as off. A second call
  // while the writer exists does nothing.
  if (s.cfg.stats[0] == 0 || s.stats != nullptr) return;
  StatsOptions o;
  o.url = s.cfg.stats;
  o.server_name = s.server_name;
  o.store_addresses = s.cfg.stats_addresses == 1;
  s.stats = stats_start(o);
  s.stats_link.reader = stats_reader_start(o.url);
  stats_link_match_started(s, wall_clock());
}

void stats_link_match_started(Server& s, int64_t now, bool players_stay) {
  StatsLink& l = s.stats_link;
  // Takes the current win count as the baseline, so that the next tick doesn't mistake an earlier
  // win for one in the new match.
  l.wins_seen = s.match.matches_won;
  if (s.stats == nullptr) return;
  stats_record(s.stats, stats_match_started(now, s.map_name, s.match.game_mode, s.match.cap_limit,
                                            s.played_seed_known, s.played_seed, players_stay));
  l.match_open = true;
}

void stats_link_map_ending(Server& s, int64_t now) {
  // An open match is ended here once at most: after a win seen by the tick, or a second call,
  // match_open is false and no further end is recorded.
  if (s.stats == nullptr || !s.stats_link.match_open) return;
  stats_record(s.stats, stats_match_ended(now, STATS_NO_TEAM, s.match.team_score[0], s.match.team_score[1]));
  s.stats_link.match_open = false;
}

void stats_link_tick(Server& s, int64_t now) {
  StatsLink& l = s.stats_link;
  if (l.reply_count > 0) print_replies(s);
  if (s.stats == nullptr) return;
  // Must come before the check for a new match below: closing the old match here lets its
  // successor start in the same tick.
  if (s.match.matches_won != l.wins_seen) {
    l.wins_seen = s.match.matches_won;
    l.match_open = false;  // the game recorded the win
  }
  // The next match begins at once on the same map, unless a change is
  // coming (the rotation's, or the operator's): then it begins on the new map.
  if (!l.match_open && s.map_change_time == 0) stats_link_match_started(s, now, true);
  // Ticks within the same second skip the notices.
  if (now != l.notice_second) {
    l.notice_second = now;
    say_notices(s);
  }
}

bool stats_console(Server& s, const char* line) {
  uint8_t want;
  int n;
  if (!read_command(line, want, n)) return false;
  StatsLink& l = s.stats_link;
  if (l.reader == nullptr) {
    print_console(format_text(TEXT_OFF));
    return true;
  }
  // Checked before anything is allocated or asked, since the new reply needs a free slot in the
  // fixed array.
  if (l.reply_count >= STATS_CONSOLE_WAITING) {
    print_console(format_text(TEXT_BUSY));
    return true;
  }
  StatsQuery q;
  q.now = wall_clock();
  q.limit = n;
  StatsConsoleReply* r = new StatsConsoleReply;
  r->want = want;
  const bool asked = stats_reader_ask(l.reader, q, want, [r](StatsReport& report) {
    // The report must be moved in before ready is set; the other way round, the tick could print a
    // half-written report.
    r->report = std::move(report);
    r->ready.store(true, std::memory_order_release);
  });
  // The refused reply was never queued, so it is deleted here.
  if (!asked) {
    delete r;
    print_console(format_text(TEXT_BUSY));
    return true;
  }
  // The callback may already have run by now; that is harmless, as it uses the pointer and not the
  // queue.
  l.replies[l.reply_count++] = r;
  return true;
}

bool stats_link_answer_later(Server& s, int waiting, uint32_t ticket, const std::string& shown) {
  StatsLink& l = s.stats_link;
  // A count above waiting means the line queued a reply, and the newest one is last: with waiting
  // 2 and a count of 3 it is replies[2]. Call this before the next tick, which may print that
  // reply and remove it.
  if (l.reply_count <= waiting) return false;
  StatsConsoleReply* r = l.replies[l.reply_count - 1];
  r->remote = true;
  r->ticket = ticket;
  r->answer = shown;
  return true;
}

void stats_link_stop(Server& s) {
  if (s.stats != nullptr) {
    // The end of the match has to be recorded while the writer still takes events, hence before
    // stats_stop.
    stats_link_map_ending(s, wall_clock());
    stats_stop(s.stats, STOP_WAIT_SECONDS);
    s.stats = nullptr;
  }
  // Every request is answered now, the HTTP endpoint's suspended ones too.
  stats_reader_stop(s.stats_link.reader);
  print_replies(s);
}

void stats_link_free(Server& s) {
  StatsLink& l = s.stats_link;
  // The observer's copy of the reader pointer is cleared first, so it doesn't outlive the reader.
  // The replies go last, because the reader's callbacks point into them.
  if (s.observe != nullptr) s.observe->stats_reader = nullptr;
  stats_reader_free(l.reader);
  l.reader = nullptr;
  for (int i = 0; i < l.reply_count; i++) delete l.replies[i];
  l.reply_count = 0;
}
