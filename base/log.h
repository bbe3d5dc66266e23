// Console output and the log file.
//
// Every report goes to the console and, with logging on, into the log as one
// line of its level: "[INFO] text", "[WARN] text" or "[ERROR] text", or with
// logformat = json one JSON object a line for log collectors:
//   {"time":"2026-12-18T18:40:00.123Z","level":"info","event":"player_joined","text":"...","slot":3,...}
// The event name says what kind of line it is and never changes; the fields
// after the text carry its parts (names, slots, addresses) for machines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

enum LogLevel : uint8_t { LEVEL_INFO = 0, LEVEL_WARN = 1, LEVEL_ERROR = 2 };

// What a kind of log line is called and how serious it is.
struct LogEvent {
  const char* name;  // stable, lower_snake_case
  LogLevel level;
};

// One field of a JSON log line: a text or a number.
struct LogField {
  const char* key;
  const char* text;  // nullptr: the field is the number
  long long number;
  LogField(const char* k, const char* t) : key(k), text(t != nullptr ? t : ""), number(0) {}
  LogField(const char* k, int n) : key(k), text(nullptr), number(n) {}
  LogField(const char* k, unsigned n) : key(k), text(nullptr), number(n) {}
  LogField(const char* k, long n) : key(k), text(nullptr), number(n) {}
  LogField(const char* k, long long n) : key(k), text(nullptr), number(n) {}
};
using LogFields = std::initializer_list<LogField>;

// "\n%s\n" on the console (flushed at once) and, with logging on, a log line.
// A text formatted by format_text logs with its number's event and level
// (base/log_events.h); any other text as an information line "report".
void print_line(const char* text);
// The same for a language text with its parts as fields: number names the
// text the line was formatted from.
void print_report(int number, const char* text, LogFields fields);
// The same with the event given (a level other than the text's own).
void print_event(const LogEvent& event, const char* text, LogFields fields);
// A log line only, for what was already shown elsewhere (configuration
// problems on stderr, the ready line on stdout).
void log_event(const LogEvent& event, const char* text, LogFields fields = {});
// "\n%s\n" on the console only (console command replies).
void print_console(const char* text);
// Prompt text printed unchanged.
void print_prompt(const char* text);
// One line of a table on the console only, without the blank line around it.
void print_console_row(const char* text);

// While a remote console command runs, what print_line, print_console and
// print_console_row show is also appended to *into, each text followed by
// a line break (without the console's blank lines): the command's answer.
void console_capture_begin(std::string* into);
void console_capture_end();

// Text from clients (player names) on the console, in the log or in a list
// file: every control character becomes '?', so a name can neither break a
// line nor steer the terminal. Clients still receive the name as sent.
inline char printable_char(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F ? '?' : c;
}
// Copies in to out (at most cap - 1 characters and a zero), printable.
void printable_copy(char* out, size_t cap, const char* in);
// The same for a line the server prints outside its reports (--check,
// command-line errors, configuration diagnostics). Every report passes
// through the same rule on its way to the console and a text log, so a
// value from the configuration (a server name typed with an escape) or a
// line quoted from a file is shown with '?' wherever it is printed.
std::string printable_text(std::string text);

// Logging as configured: exactly 1 mirrors print_line into the log.
void log_set_enabled(int logging);
// logtime = 1: every text log line starts with its UTC time, "2026-12-18T18:40:00Z ".
void log_set_timestamps(bool on);
// logformat: the text lines above, or one JSON object a line.
enum LogFormat { LOG_FORMAT_TEXT = 0, LOG_FORMAT_JSON = 1 };
void log_set_format(int format);
void log_open(const char* path);
// Closes the open log and opens the same path again (after logrotate moved
// it); nothing when no log is open.
void log_reopen();
// One line of a level tag ("[INFO]") and a text, taken literally.
void log_write(const char* tag, const char* text);
// Waits until every line so far is in the file (the log's thread writes them).
void log_flush();
// Writes what is queued and closes the file.
void log_close();

constexpr int LOG_NEVER_OPENED = 0;
constexpr int LOG_CLOSED = 1;
constexpr int LOG_OPEN = 2;
int log_state();

// The JSON form of one line (time as given), at most cap - 1 characters and
// a line break; returns its length. Used by the log and its tests.
size_t log_json_line(char* out, size_t cap, const char* time, const LogEvent& event, const char* text,
                     LogFields fields);
