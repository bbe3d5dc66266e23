/*
 * Runs commands that arrive over the network through the same table as typed ones, and sends back
 * what the console printed. Starting finds a password and opens the listener; its pointer in
 * s.remote is the on/off state that the tick and the reload test first. Each tick logs the network
 * side's events, then the count of lost reports, then runs the waiting commands one by one. A
 * command's ticket ties its answer to it, whether that is sent at once or later by the statistics
 * link.
 */
#include "shell/remote_console.h"

#include <cstring>
#include <string>

#include "base/language.h"
#include "base/log.h"
#include "ops/rcon.h"
#include "ops/rcon_password.h"
#include "platform/platform.h"
#include "shell/console.h"
#include "shell/server.h"

namespace {

// These numbers select texts for format_text, whose arguments must match the chosen text; the
// compiler does not check the pairing.
constexpr int TEXT_LISTENING = 260;
constexpr int TEXT_NO_PASSWORD = 261;
constexpr int TEXT_FILE_UNREADABLE = 262;
constexpr int TEXT_BAD_ADDRESS = 263;
constexpr int TEXT_NO_LISTEN = 264;
constexpr int TEXT_LOGIN = 265;
constexpr int TEXT_WRONG_PASSWORD = 266;
constexpr int TEXT_REFUSING = 267;
constexpr int TEXT_COMMAND = 268;
constexpr int TEXT_TOO_LARGE = 269;
constexpr int TEXT_MALFORMED = 270;
constexpr int TEXT_SLOW = 271;
constexpr int TEXT_NOT_LOGGED_IN = 272;
constexpr int TEXT_PASSWORD_READ = 273;
constexpr int TEXT_PASSWORD_KEPT = 274;
constexpr int TEXT_STOPPING = 275;
constexpr int TEXT_PASSWORD_EMPTY = 276;
constexpr int TEXT_REPORTS_LOST = 277;

void report(const RconEvent& e, int refusal_minutes) {
  switch (e.kind) {
    case RCON_EVENT_LOGIN: print_line(format_text(TEXT_LOGIN, e.address)); return;
    case RCON_EVENT_LOGIN_FAILED: print_line(format_text(TEXT_WRONG_PASSWORD, e.address)); return;
    case RCON_EVENT_REFUSING: print_line(format_text(TEXT_REFUSING, e.address, refusal_minutes)); return;
    case RCON_EVENT_DROPPED: break;
  }
  // Only dropped connections get here. A reason not tested below is reported as malformed.
  int text = TEXT_MALFORMED;
  if (e.reason == RCON_DROP_TOO_LARGE) text = TEXT_TOO_LARGE;
  else if (e.reason == RCON_DROP_SLOW) text = TEXT_SLOW;
  else if (e.reason == RCON_DROP_NOT_LOGGED_IN) text = TEXT_NOT_LOGGED_IN;
  print_line(format_text(text, e.address));
}

// The line as the console would hold it: up to the first line break (one
// command per packet), at most COMMAND_LINE_MAX characters.
void console_line(const RconCommand& c, char* line) {
  // The length tests come before the read of c.text[n], so text without a terminator is not read
  // past its end. For "say hi\nquit" n stops at 6 and "quit" is ignored.
  size_t n = 0;
  while (n < c.len && n < static_cast<size_t>(COMMAND_LINE_MAX) && c.text[n] != '\n' && c.text[n] != '\r') n++;
  std::memcpy(line, c.text, n);
  line[n] = 0;
}

// Runs one command as if typed, logs it with its address and answers with
// what the console showed meanwhile; true when it was quit or exit.
bool run_command(Server& s, const RconCommand& c) {
  // One byte more than the limit, for the terminating zero that console_line writes after a line
  // of full length.
  char line[COMMAND_LINE_MAX + 1];
  console_line(c, line);
  char shown[COMMAND_LINE_MAX + 1];
  // Only the log gets the printable copy; the command that runs is the unaltered line.
  printable_copy(shown, sizeof shown, line);
  print_line(format_text(TEXT_COMMAND, c.address, shown));
  static std::string answer;  // its capacity stays from one command to the next
  answer.clear();
  // Capturing starts after the command was logged, which keeps that log line out of the answer.
  console_capture_begin(&answer);
  // Taken before the command runs, so that a reply it queues can be told from those already
  // waiting.
  const int waiting = s.stats_link.reply_count;
  // An empty line is not run but still goes on to be answered.
  const bool quit = line[0] != 0 && console_run_line(s, line) == -1;
  console_capture_end();
  // top and lastmatches answer when the statistics reader has read the store.
  if (stats_link_answer_later(s, waiting, c.ticket, answer)) return quit;
  if (quit) {
    answer += format_text(TEXT_STOPPING);
    answer += '\n';
  }
  rcon_answer(*s.remote.server, c.ticket, answer.data(), answer.size());
  return quit;
}

}  // namespace

void remote_console_start(Server& s) {
  if (s.cfg.rcon[0] == 0) return;
  const RconPassword pw = rcon_find_password(s.cfg.rcon_password_file, platform_environment());
  if (pw.source == RCON_PASSWORD_UNREADABLE) {
    print_line(format_text(TEXT_FILE_UNREADABLE, s.cfg.rcon_password_file));
    return;
  }
  if (pw.source == RCON_PASSWORD_NONE) {
    print_line(format_text(TEXT_NO_PASSWORD));
    return;
  }
  RconSettings settings;
  settings.address = s.cfg.rcon;
  settings.password = pw.value;
  RconStartError why = RCON_STARTED;
  s.remote.server = rcon_start(settings, &why);
  if (s.remote.server == nullptr) {
    print_line(format_text(why == RCON_BAD_ADDRESS ? TEXT_BAD_ADDRESS : TEXT_NO_LISTEN, s.cfg.rcon));
    return;
  }
  // The cast cuts off the fraction: 90 seconds are reported as 1 minute, and anything under 60 as
  // 0.
  s.remote.refusal_minutes = static_cast<int>(settings.refusal_seconds / 60.0);
  s.remote.reports_lost = 0;
  print_line(format_text(TEXT_LISTENING, s.cfg.rcon));
}

void remote_console_stop(Server& s) {
  rcon_stop(s.remote.server);
  // Null makes later ticks and reloads return at once instead of using the stopped server.
  s.remote.server = nullptr;
}

void remote_console_tick(Server& s) {
  if (s.remote.server == nullptr) return;
  RconEvent e;
  while (rcon_next_event(*s.remote.server, e)) report(e, s.remote.refusal_minutes);
  // events_lost is a running total, so only the growth is printed: with 3 reported and 5 lost now,
  // the line says 2.
  const uint64_t lost = rcon_stats(*s.remote.server).events_lost;
  if (lost != s.remote.reports_lost) {
    print_line(format_text(TEXT_REPORTS_LOST, static_cast<int>(lost - s.remote.reports_lost)));
    s.remote.reports_lost = lost;
  }
  static RconCommand c;  // 4 KiB: kept off the stack and reused
  // The quit flag is tested before a command is taken, so commands queued behind a quit are not
  // run.
  while (!s.quit_requested && rcon_next_command(*s.remote.server, c))
    if (run_command(s, c)) s.quit_requested = true;
}

void remote_console_reload(Server& s) {
  if (s.remote.server == nullptr || s.cfg.rcon_password_file[0] == 0) return;
  // The null environment limits the search to the file. If that cannot be read, the function
  // returns before rcon_set_password and the password in force stays.
  const RconPassword pw = rcon_find_password(s.cfg.rcon_password_file, nullptr);
  if (pw.source == RCON_PASSWORD_UNREADABLE) {
    print_line(format_text(TEXT_PASSWORD_KEPT, s.cfg.rcon_password_file));
    return;
  }
  // An emptied file locks everybody out until it holds a password again.
  rcon_set_password(*s.remote.server, pw.value);
  print_line(format_text(pw.value.empty() ? TEXT_PASSWORD_EMPTY : TEXT_PASSWORD_READ));
}
