/*
 * Collects the operator's keystrokes into a line and carries out the command it holds.
 * console_poll edits s.command_line one key at a time and, on Enter, hands it to console_run_line,
 * which tries the command patterns in a fixed order and stops at the first that fits. The helpers
 * act on the Server or on the ban list file and answer through print_console with numbered texts
 * from format_text. A result of -1 travels back through both functions when the operator asks to
 * quit; otherwise they return 0.
 */
#include "shell/console.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "net/address_list.h"
#include "net/ban_list.h"
#include "game/chat.h"
#include "net/messages.h"
#include "net/send.h"
#include "shell/console_info.h"
#include "base/language.h"
#include "base/log.h"
#include "shell/server.h"

namespace {

constexpr const char* BAN_LIST = "banlist.txt";

// "%i" into a long, so a number too large for the slot range never wraps
// into it; the printed fog values saturate as a 32-bit long would.
int as_int32(long v) {
  // With a 64-bit long, 3000000000 comes out as 2147483647 instead of wrapping to a negative
  // number.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// The slot of a "kick %li%n"-style line, or -1 when the line does not name a
// connected player; rest (when given) is where the text after the number starts.
int connected_slot(const Server& s, const char* line, const char* pattern,
                   const char** rest = nullptr) {
  long n = -1;
  int used = 0;
  // %n does not count towards sscanf's result, so 1 means the number was read. %li also takes
  // hexadecimal and octal: "0x1F" is slot 31 and "010" is slot 8.
  if (std::sscanf(line, pattern, &n, &used) != 1) return -1;
  // The range tests must stay ahead of the array access, which they guard.
  if (n < 0 || n >= MAX_PLAYERS || s.match.players[n].connected == 0) return -1;
  if (rest != nullptr) *rest = line + used;
  return static_cast<int>(n);
}

int64_t wall_clock() { return static_cast<int64_t>(std::time(nullptr)); }

// "ADDRESS[/PREFIX] until TIME, reason: TEXT" in the operator's language.
std::string describe_ban(uint32_t network, int prefix, int64_t until, const std::string& reason) {
  char target[20];
  format_ban_target(network, prefix, target);
  std::string text = target;
  // An until of 0 stands for a ban without an end, so no time is printed.
  if (until != 0) {
    char when[21];
    format_utc_time(until, when);
    text = format_text(136, text.c_str(), when);
  }
  if (!reason.empty()) text = format_text(137, text.c_str(), reason.c_str());
  return text;
}

// "banip ADDRESS[/PREFIX] [MINUTES] [REASON]", "unban ADDRESS[/PREFIX]":
// the target word and the text after it; false when the line is not the command.
bool read_target(const char* line, const char* pattern, uint32_t& network, int& prefix,
                 const char** rest) {
  // The patterns passed in read at most 63 characters with %63s, so word needs room for at least
  // 64 bytes; a wider pattern needs a larger buffer.
  char word[COMMAND_LINE_MAX + 1];
  int used = 0;
  if (std::sscanf(line, pattern, word, &used) != 1) return false;
  if (!parse_ban_target(word, std::strlen(word), network, prefix)) return false;
  *rest = line + used;
  return true;
}

void ban_target(Server& s, uint32_t network, int prefix, const char* rest) {
  std::string reason;
  // The same terms go to the file and to the message, so the end time shown is the one handed over
  // for storing.
  const BanTerms terms = read_ban_terms(rest, wall_clock(), reason);
  ban_list_append_target(BAN_LIST, network, prefix, terms);
  print_console(format_text(131, describe_ban(network, prefix, terms.until, reason).c_str()));
}

void unban_target(Server& s, uint32_t network, int prefix) {
  char target[20];
  format_ban_target(network, prefix, target);
  const int removed = ban_list_remove(BAN_LIST, network, prefix, s.net.admission.ban_reports);
  // A negative count reports a failure, 0 that nothing matched the target, and a positive count a
  // removal.
  if (removed < 0) print_console(format_text(134));
  else print_console(format_text(removed > 0 ? 132 : 133, target));
}

void list_bans(Server& s) {
  const std::vector<BanEntry> bans = ban_list_in_force(BAN_LIST, wall_clock(), s.net.admission.ban_reports);
  print_console(format_text(135, static_cast<int>(bans.size())));
  for (const BanEntry& e : bans)
    print_console(describe_ban(e.network, e.prefix, e.until, e.reason).c_str());
}

void change_map(Server& s, const char* word) {
  char name[260];
  // "reset" uses the server's current map_file_name as it stands, while "map foo" looks for
  // "foo.vxl".
  if (std::strcmp(word, "reset") == 0) std::snprintf(name, sizeof name, "%s", s.map_file_name);
  else std::snprintf(name, sizeof name, "%s.vxl", word);
  // The file is opened only to prove that it can be read; an empty name counts as missing. Nothing
  // is scheduled when this fails, so the running map stays.
  FILE* f = name[0] != 0 ? std::fopen(name, "rb") : nullptr;
  if (f == nullptr) {
    print_console(format_text(37));
    return;
  }
  std::fclose(f);
  schedule_map_change(s, name, MapPlan{});
}

void set_fog(Server& s, long r, long g, long b) {
  // Stored in reverse order, b first, and cut to the low byte, while the reply prints the numbers
  // as typed: "fog 300 0 0" stores 44 at index 2 but shows 300. The colour has to be stored before
  // build_fog_colour reads it for the players.
  s.cfg.game.fog_colour[0] = static_cast<uint8_t>(b & 0xFF);
  s.cfg.game.fog_colour[1] = static_cast<uint8_t>(g & 0xFF);
  s.cfg.game.fog_colour[2] = static_cast<uint8_t>(r & 0xFF);
  print_console(format_text(23, as_int32(r), as_int32(g), as_int32(b)));
  uint8_t msg[LEN_FOG_COLOUR];
  size_t len = build_fog_colour(msg, 0, s.cfg.game.fog_colour);
  send_to_all(s, msg, len, SEND_RELIABLE);
}

// The operator's view of the match and of how the ticks keep up.
void print_status(const Server& s) {
  const Match& m = s.match;
  print_console(format_text(96, static_cast<int>(m.player_count), static_cast<int>(s.net.admission.max_players)));
  print_console(format_text(97, mode_word(m.game_mode)));
  print_console(format_text(98, static_cast<int>(m.team_score[0]), static_cast<int>(m.team_score[1]),
                            static_cast<int>(m.cap_limit)));
  print_console(format_text(99, s.map_file_name[0] != 0 ? s.map_file_name : "-"));
  const TickSummary t = metrics_summary(s.metrics);
  // Milliseconds are passed as whole thousandths, so 1.25 ms becomes 1250 and anything finer is
  // dropped.
  print_console(format_text(100, static_cast<int>(t.p50_ms * 1000.0f),
                            static_cast<int>(t.p99_ms * 1000.0f), static_cast<int>(t.max_ms * 1000.0f)));
  print_console(format_text(101, static_cast<int>(t.ticks), static_cast<int>(t.late_ticks)));
}

}  // namespace

// A command whose arguments do not fit is not reported on its own: it falls through the later
// patterns and ends at the unknown-command text. "kick 5" does so when slot 5 is empty.
int console_run_line(Server& s, const char* line) {
  int slot;
  const char* rest = nullptr;
  if ((slot = connected_slot(s, line, "kick %li%n")) >= 0) {
    remove_player(s, slot, REMOVE_KICK);
    return 0;
  }
  // For "ban 3 60 spam" rest points at " 60 spam". A "banip" line does not match here, because %li
  // fails on the "ip", and so it reaches its own test below.
  if ((slot = connected_slot(s, line, "ban %li%n", &rest)) >= 0) {
    std::string reason;
    const BanTerms terms = read_ban_terms(rest, wall_clock(), reason);
    remove_player(s, slot, REMOVE_BAN, &terms);
    return 0;
  }
  uint32_t network;
  int prefix;
  if (read_target(line, "banip %63s%n", network, prefix, &rest)) {
    ban_target(s, network, prefix, rest);
    return 0;
  }
  if (read_target(line, "unban %63s%n", network, prefix, &rest)) {
    unban_target(s, network, prefix);
    return 0;
  }
  if (std::strcmp(line, "bans") == 0) {
    list_bans(s);
    return 0;
  }
  if ((slot = connected_slot(s, line, "admin %li%n")) >= 0) {
    const Slot& p = s.slots[slot];
    list_append_entry("adminlist.txt", p.address, p.name);  // rights stay even if not stored
    grant_admin(s, slot);
    return 0;
  }
  char word[COMMAND_LINE_MAX + 1];
  uint32_t seed;
  // This must come before the plain map pattern, which would take "gen" for a map name. When the
  // seed cannot be read, that is what happens, and "gen.vxl" is looked for.
  if (std::sscanf(line, "map gen %63s", word) == 1 && read_seed(word, seed)) {
    schedule_generated_map(s, seed, MapPlan{});
    return 0;
  }
  if (std::sscanf(line, "map %63s", word) == 1) {
    change_map(s, word);
    return 0;
  }
  if (std::strcmp(line, "nextmap") == 0) {
    rotation_next(s);
    return 0;
  }
  if (std::strcmp(line, "rotation") == 0) {
    rotation_print(s);
    return 0;
  }
  long r, g, b;
  // All three numbers are required; "fog 10 20" yields 2 and falls through.
  if (std::sscanf(line, "fog %li %li %li", &r, &g, &b) == 3) {
    set_fog(s, r, g, b);
    return 0;
  }
  if (std::strcmp(line, "quit") == 0 || std::strcmp(line, "exit") == 0) return -1;
  if (std::strcmp(line, "status") == 0) {
    print_status(s);
    return 0;
  }
  if (std::strcmp(line, "help") == 0) {
    print_console_help();
    return 0;
  }
  if (std::strcmp(line, "players") == 0) {
    print_players(s);
    return 0;
  }
  // A nonzero result means stats_console took the line; only then is the unknown-command text
  // skipped.
  if (stats_console(s, line)) return 0;
  print_console(format_text(35));
  return 0;
}

// Expects a key that was really read: the -1 console_read_key gives when nothing is waiting would
// be added to the line as a character.
int console_poll(Server& s, int key) {
  char* line = s.command_line;
  size_t len = std::strlen(line);
  if (key == 0) return 0;  // first half of a special key
  if (key == 8 || key == 127) {
    if (len > 0) {
      line[len - 1] = 0;
      // The shortened line is printed afresh on a new row. It has no newline at its end, so it
      // needs the flush to show at once.
      std::printf("\n%s", line);
      std::fflush(stdout);
    }
    return 0;
  }
  if (key == '\r' || key == '\n') {
    if (len == 0) return 0;
    int r = console_run_line(s, line);
    // Cleared only after the command has run, because console_run_line and the pointers it takes
    // to the remaining text read this same buffer.
    line[0] = 0;
    return r;
  }
  // Further characters are dropped once the line is full. The last one accepted lands at
  // COMMAND_LINE_MAX - 1 and the terminator at COMMAND_LINE_MAX, so the buffer needs one byte more
  // than the limit.
  if (len < COMMAND_LINE_MAX) {
    line[len] = static_cast<char>(key);
    line[len + 1] = 0;
  }
  return 0;
}
