// Console output and the log file.
#pragma once
#include <cstddef>
#include <string>

// "\n%s\n" on the console (flushed at once) and, with logging on, an [INFO] log line.
void print_line(const char* text);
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

// Logging as configured: exactly 1 mirrors print_line into the log.
void log_set_enabled(int logging);
// logtime = 1: every log line starts with its UTC time, "2026-12-18T18:40:00Z ".
void log_set_timestamps(bool on);
void log_open(const char* path);
// Closes the open log and opens the same path again (after logrotate moved
// it); nothing when no log is open.
void log_reopen();
void log_write(const char* tag, const char* text);
void log_close();

constexpr int LOG_NEVER_OPENED = 0;
constexpr int LOG_CLOSED = 1;
constexpr int LOG_OPEN = 2;
int log_state();
