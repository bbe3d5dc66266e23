#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/language.h"
#include "base/log_events.h"
#include "base/log_writer.h"

namespace {

// The log sink is one per process, as the console is. Its lines are
// written by the log's own thread (base/log_writer.h).
struct LogSink {
  int state = LOG_NEVER_OPENED;
  bool mirror = false;  // print_line also writes the log
  bool timestamps = false;
  int format = LOG_FORMAT_TEXT;
  std::string* capture = nullptr;  // a remote command's answer being collected
};
LogSink sink;

void capture(const char* text) {
  if (sink.capture == nullptr) return;
  for (const char* c = text; *c != 0; c++) sink.capture->push_back(*c == '\n' ? '\n' : printable_char(*c));
  sink.capture->push_back('\n');
}

constexpr size_t LOG_INPUT_MAX = 1024;  // tag + text longer than this is dropped
constexpr size_t LOG_LINE_MAX = 1022;   // the line is cut to this before its line break
constexpr size_t JSON_LINE_MAX = 4096;  // a JSON line's text is cut to fit

const char* const LEVEL_TAGS[] = {"[INFO]", "[WARN]", "[ERROR]"};
const char* const LEVEL_NAMES[] = {"info", "warn", "error"};

LogLevel level_of_tag(const char* tag) {
  for (int l = 0; l < 3; l++)
    if (std::strcmp(tag, LEVEL_TAGS[l]) == 0) return static_cast<LogLevel>(l);
  return LEVEL_INFO;
}

// Appends to a bounded line; whatever does not fit is dropped (cut is
// set), and a JSON value is never cut inside an escape or a character.
struct Line {
  char* p;
  size_t cap, len;
  bool cut = false;
  void raw(const char* s, size_t n) {
    if (cut || len + n > cap) {
      cut = true;
      return;
    }
    std::memcpy(p + len, s, n);
    len += n;
  }
  void text(const char* s) { raw(s, std::strlen(s)); }
  void number(long long v) {
    char b[24];
    const int n = std::snprintf(b, sizeof b, "%lld", v);
    raw(b, static_cast<size_t>(n));
  }
  // A JSON string, closed even when its content is cut: quotes, backslashes
  // and control characters escaped; bytes that are no UTF-8 (player names
  // come as clients send them) read as Latin-1, so every line is valid JSON.
  void string(const char* s) {
    if (len + 2 > cap) {
      cut = true;
      return;
    }
    raw("\"", 1);
    cap -= 1;  // the closing quote always fits
    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
    while (*u != 0 && !cut) {
      const unsigned char c = *u;
      size_t seq = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      for (size_t i = 1; i < seq; i++)
        if ((u[i] & 0xC0) != 0x80) seq = 0;
      if (seq == 2 && c < 0xC2) seq = 0;  // overlong
      if (c == '"' || c == '\\') {
        const char e[2] = {'\\', static_cast<char>(c)};
        raw(e, 2);
      } else if (c < 0x20 || c == 0x7F || seq == 0) {
        char e[8];
        std::snprintf(e, sizeof e, "\\u%04x", c);
        raw(e, 6);
        seq = 1;
      } else {
        raw(reinterpret_cast<const char*>(u), seq);
      }
      u += seq;
    }
    cap += 1;
    p[len++] = '"';
  }
};

// "2026-12-18T18:40:00Z" (seconds) or "2026-12-18T18:40:00.123Z" (milliseconds).
void utc_now(char* out, size_t cap, bool millis) {
  const auto now = std::chrono::system_clock::now();
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
  out[0] = 0;
  if (gmtime_r(&seconds, &t) == nullptr) return;
  char base[24];
  if (std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &t) == 0) return;
  if (millis) std::snprintf(out, cap, "%s.%03dZ", base, static_cast<int>(ms % 1000));
  else std::snprintf(out, cap, "%sZ", base);
}

// A text on the console: what it quotes (names, values, lines of files)
// can neither break its line nor steer the terminal. A console reply of
// several lines (help, listings) keeps the line breaks it was made with;
// what it quotes was made printable where it was quoted.
void put_printable(const char* text, bool lines = false) {
  for (const char* c = text; *c != 0; c++) std::putchar(lines && *c == '\n' ? '\n' : printable_char(*c));
}

void write_text_line(const char* tag, const char* text) {
  size_t tag_len = std::strlen(tag);
  size_t text_len = std::strlen(text);
  if (tag_len + text_len > LOG_INPUT_MAX) return;
  char line[32 + LOG_INPUT_MAX + 2];
  size_t n = 0;
  if (sink.timestamps) {
    utc_now(line, 32, false);
    n = std::strlen(line);
    if (n > 0) line[n++] = ' ';
  }
  const size_t start = n;
  std::memcpy(line + n, tag, tag_len);
  n += tag_len;
  line[n++] = ' ';
  for (size_t i = 0; i < text_len; i++) line[n++] = printable_char(text[i]);
  if (n - start > LOG_LINE_MAX) n = start + LOG_LINE_MAX;
  line[n++] = '\n';
  log_writer_push(line, n);
}

void write_line(const LogEvent& event, const char* text, LogFields fields) {
  if (sink.state != LOG_OPEN) return;
  if (sink.format == LOG_FORMAT_JSON) {
    char time[32];
    utc_now(time, sizeof time, true);
    char line[JSON_LINE_MAX];
    log_writer_push(line, log_json_line(line, sizeof line, time, event, text, fields));
  } else {
    write_text_line(LEVEL_TAGS[event.level], text);
  }
}

// What the log's thread writes when it had to drop lines.
size_t dropped_lines_line(char* out, size_t cap, uint64_t count) {
  char text[96];
  std::snprintf(text, sizeof text, "%llu log lines were dropped: the log file could not keep up",
                static_cast<unsigned long long>(count));
  if (sink.format == LOG_FORMAT_JSON) {
    char time[32];
    utc_now(time, sizeof time, true);
    return log_json_line(out, cap, time, LogEvent{"log_lines_dropped", LEVEL_WARN}, text,
                         {{"count", static_cast<long long>(count)}});
  }
  const int n = std::snprintf(out, cap, "[WARN] %s\n", text);
  return n > 0 && static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : 0;
}

void print_text(const char* text, bool lines = false) {
  // Flushed per report: a service manager or a panel reading a pipe sees it at once.
  std::putchar('\n');
  put_printable(text, lines);
  std::putchar('\n');
  std::fflush(stdout);
  capture(text);
}

}  // namespace

size_t log_json_line(char* out, size_t cap, const char* time, const LogEvent& event, const char* text,
                     LogFields fields) {
  if (cap < 64) return 0;
  // The fields are short (names, numbers, addresses) and come whole or not
  // at all; the text is cut to what room they leave.
  char tail[1024];
  Line rest{tail, sizeof tail, 0};
  for (const LogField& f : fields) {
    rest.text(",");
    rest.string(f.key);
    rest.text(":");
    if (f.text != nullptr) rest.string(f.text);
    else rest.number(f.number);
  }
  if (rest.cut || rest.len + 64 > cap) rest.len = 0;
  rest.cut = false;
  rest.raw("}\n", 2);
  Line line{out, cap - rest.len, 0};
  line.text("{\"time\":");
  line.string(time);
  line.text(",\"level\":\"");
  line.text(LEVEL_NAMES[event.level]);
  line.text("\",\"event\":");
  line.string(event.name);
  line.text(",\"text\":");
  line.string(text);
  std::memcpy(out + line.len, tail, rest.len);
  return line.len + rest.len;
}

void print_line(const char* text) {
  print_text(text);
  if (!sink.mirror) return;
  const int number = language_result_number(text);
  write_line(number >= 0 ? text_event(number) : EVENT_REPORT, text, {});
}

void print_report(int number, const char* text, LogFields fields) {
  print_event(text_event(number), text, fields);
}

void print_event(const LogEvent& event, const char* text, LogFields fields) {
  print_text(text);
  if (sink.mirror) write_line(event, text, fields);
}

void log_event(const LogEvent& event, const char* text, LogFields fields) {
  if (sink.mirror) write_line(event, text, fields);
}

void printable_copy(char* out, size_t cap, const char* in) {
  if (cap == 0) return;
  size_t n = 0;
  for (; n + 1 < cap && in[n] != 0; n++) out[n] = printable_char(in[n]);
  out[n] = 0;
}

std::string printable_text(std::string text) {
  for (char& c : text) c = printable_char(c);
  return text;
}

void print_console(const char* text) { print_text(text, true); }

void print_console_row(const char* text) {
  put_printable(text, true);
  std::putchar('\n');
  std::fflush(stdout);
  capture(text);
}

void console_capture_begin(std::string* into) { sink.capture = into; }

void console_capture_end() { sink.capture = nullptr; }

void print_prompt(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void log_set_enabled(int logging) { sink.mirror = logging == 1; }

void log_set_timestamps(bool on) { sink.timestamps = on; }

void log_set_format(int format) { sink.format = format == LOG_FORMAT_JSON ? LOG_FORMAT_JSON : LOG_FORMAT_TEXT; }

void log_reopen() {
  if (sink.state == LOG_OPEN) log_writer_reopen();
}

void log_open(const char* path) {
  if (sink.state == LOG_OPEN) return;
  if (log_writer_open(path, dropped_lines_line)) sink.state = LOG_OPEN;
}

void log_flush() { log_writer_drain(); }

void log_write(const char* tag, const char* text) {
  if (sink.state != LOG_OPEN) return;
  if (sink.format == LOG_FORMAT_JSON) {
    write_line(LogEvent{EVENT_REPORT.name, level_of_tag(tag)}, text, {});
    return;
  }
  write_text_line(tag, text);
}

void log_close() {
  if (sink.state == LOG_NEVER_OPENED) return;
  if (sink.state == LOG_OPEN) log_writer_close();
  sink.state = LOG_CLOSED;
}

int log_state() { return sink.state; }
