#include "base/log.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The log sink is one per process, as the console is.
struct LogSink {
  int state = LOG_NEVER_OPENED;
  FILE* file = nullptr;
  char path[260] = {};
  bool mirror = false;  // print_line also writes the log
  bool timestamps = false;
  std::string* capture = nullptr;  // a remote command's answer being collected
};
LogSink sink;

void capture(const char* text) {
  if (sink.capture == nullptr) return;
  sink.capture->append(text);
  sink.capture->push_back('\n');
}

constexpr size_t LOG_INPUT_MAX = 1024;  // tag + text longer than this is dropped
constexpr size_t LOG_LINE_MAX = 1022;   // the line is cut to this before its line break

}  // namespace

void print_line(const char* text) {
  // Flushed per report: a service manager or a panel reading a pipe sees it at once.
  std::printf("\n%s\n", text);
  std::fflush(stdout);
  capture(text);
  if (sink.mirror) log_write("[INFO]", text);
}

void printable_copy(char* out, size_t cap, const char* in) {
  if (cap == 0) return;
  size_t n = 0;
  for (; n + 1 < cap && in[n] != 0; n++) out[n] = printable_char(in[n]);
  out[n] = 0;
}

void print_console(const char* text) {
  std::printf("\n%s\n", text);
  std::fflush(stdout);
  capture(text);
}

void print_console_row(const char* text) {
  std::printf("%s\n", text);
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

void log_reopen() {
  if (sink.state != LOG_OPEN) return;
  std::fclose(sink.file);
  sink.file = std::fopen(sink.path, "a");
  sink.state = sink.file != nullptr ? LOG_OPEN : LOG_CLOSED;
}

void log_open(const char* path) {
  std::snprintf(sink.path, sizeof sink.path, "%s", path);
  if (sink.state == LOG_OPEN) return;
  sink.file = std::fopen(path, "a");
  if (sink.file != nullptr) sink.state = LOG_OPEN;
}

void log_write(const char* tag, const char* text) {
  if (sink.state != LOG_OPEN) return;
  size_t tag_len = std::strlen(tag);
  size_t text_len = std::strlen(text);
  if (tag_len + text_len > LOG_INPUT_MAX) return;
  char line[LOG_INPUT_MAX + 2];
  size_t n = 0;
  std::memcpy(line, tag, tag_len);
  n = tag_len;
  line[n++] = ' ';
  std::memcpy(line + n, text, text_len);
  n += text_len;
  if (n > LOG_LINE_MAX) n = LOG_LINE_MAX;
  line[n++] = '\n';
  if (sink.timestamps) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    const std::tm* t = std::gmtime(&now);
    if (t != nullptr && std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", t) > 0)
      std::fputs(stamp, sink.file);
  }
  std::fwrite(line, 1, n, sink.file);
  // Flushed per line so an operator following the file sees every report.
  std::fflush(sink.file);
}

void log_close() {
  if (sink.state == LOG_NEVER_OPENED) return;
  if (sink.state == LOG_OPEN) {
    std::fflush(sink.file);
    std::fclose(sink.file);
    sink.file = nullptr;
  }
  sink.state = LOG_CLOSED;
}

int log_state() { return sink.state; }
