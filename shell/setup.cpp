// Interactive set-up: five questions on the console, then the start.
// The answers are read with the rules of formatted console reads: leading
// white space is skipped, a field takes what its pattern allows. End of
// input is never an answer: the set-up then fails instead of asking forever.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "ops/config.h"
#include "base/language.h"
#include "base/log.h"
#include "shell/rotation.h"
#include "shell/server.h"

namespace {

enum ReadResult { READ_OK, READ_MISMATCH, READ_END };

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space; false at end of input.
bool skip_space() {
  for (;;) {
    int c = platform_input_peek();
    if (c < 0) return false;
    if (!is_space(c)) return true;
    platform_input_get();
  }
}

// Drops what is pending on the current input line, its line break included.
void discard_line() {
  for (;;) {
    int c = platform_input_get();
    if (c < 0 || c == '\n') return;
  }
}

bool in_name_set(int c, bool path) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')
    return true;
  return path && (c == '.' || c == '/');
}

// "\n%31[ ./a-zA-Z0-9]" (path) or "\n%31[ a-zA-Z0-9]": up to width characters.
ReadResult read_set(char* out, size_t width, bool path) {
  out[0] = 0;
  if (!skip_space()) return READ_END;
  size_t n = 0;
  while (n < width) {
    int c = platform_input_peek();
    if (c < 0 || !in_name_set(c, path)) break;
    out[n++] = static_cast<char>(platform_input_get());
  }
  out[n] = 0;
  return n > 0 ? READ_OK : READ_MISMATCH;
}

// "\n%s": one word, of which at most keep characters are kept.
ReadResult read_word(char* out, size_t keep) {
  out[0] = 0;
  if (!skip_space()) return READ_END;
  size_t n = 0;
  for (;;) {
    int c = platform_input_peek();
    if (c < 0 || is_space(c)) break;
    platform_input_get();
    if (n < keep) out[n++] = static_cast<char>(c);
  }
  out[n] = 0;
  return READ_OK;
}

// "\n%u": an optional sign and decimal digits, wrapping as the C library does.
ReadResult read_unsigned(unsigned& out) {
  if (!skip_space()) return READ_END;
  int c = platform_input_peek();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    platform_input_get();
    c = platform_input_peek();
  }
  if (c < '0' || c > '9') return READ_MISMATCH;
  unsigned v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10u + static_cast<unsigned>(c - '0');
    platform_input_get();
    c = platform_input_peek();
  }
  out = negative ? 0u - v : v;
  return READ_OK;
}

// A mismatch discards the pending input and reads once more; that second
// result stands whatever it is.
template <typename Read>
ReadResult read_twice(Read read) {
  ReadResult r = read();
  if (r != READ_MISMATCH) return r;
  discard_line();
  return read();
}

// Question 1: the map. "gen" generates one; otherwise NAME.vxl, then
// vxl/NAME.vxl. False at end of input.
bool ask_map(Server& s, FILE*& map_file) {
  for (;;) {
    print_prompt(format_text(32));
    char answer[32];
    if (read_twice([&] { return read_set(answer, 31, true); }) == READ_END) return false;
    if (std::strcmp(answer, "gen") == 0) {
      std::snprintf(s.map_file_name, sizeof s.map_file_name, "%s", answer);
      map_file = nullptr;
      return true;
    }
    std::snprintf(s.map_file_name, sizeof s.map_file_name, "%s.vxl", answer);
    map_file = std::fopen(s.map_file_name, "rb");
    if (map_file != nullptr) return true;
    std::snprintf(s.map_file_name, sizeof s.map_file_name, "vxl/%s.vxl", answer);
    map_file = std::fopen(s.map_file_name, "rb");
    if (map_file != nullptr) return true;
  }
}

bool ask_mode(int& mode) {
  for (;;) {
    print_prompt("Game mode ('ctf' or 'tc'):\n");
    char word[260];
    if (read_twice([&] { return read_word(word, 259); }) == READ_END) return false;
    if (mode_of_word(word, mode)) return true;
  }
}

bool ask_capacity(unsigned& capacity) {
  for (;;) {
    print_prompt(format_text(44));
    ReadResult r = read_unsigned(capacity);
    if (r == READ_END) return false;
    if (r == READ_MISMATCH) discard_line();
    else if (capacity >= 1 && capacity <= 32) return true;
  }
}

bool ask_name(char name[32]) {
  print_prompt(format_text(75));
  return read_twice([&] { return read_set(name, 31, false); }) != READ_END;
}

bool ask_register(int& register_master) {
  for (;;) {
    print_prompt(format_text(0));
    char word[64];
    if (read_twice([&] { return read_word(word, 63); }) == READ_END) return false;
    const LanguageLetters& l = language_letters();
    char c = word[0];
    if (c == l.yes_upper || c == l.yes_lower) { register_master = 1; return true; }
    if (c == l.no_upper || c == l.no_lower) { register_master = 0; return true; }
  }
}

}  // namespace

bool ask_start_values(Server& s, StartValues& v) {
  v = StartValues{};
  if (!ask_map(s, v.map_file)) return false;
  std::snprintf(v.map_path, sizeof v.map_path, "%s", s.map_file_name);
  if (ask_mode(v.mode) && ask_capacity(v.max_players) && ask_name(v.server_name) &&
      ask_register(v.register_master))
    return true;
  if (v.map_file != nullptr) std::fclose(v.map_file);
  v.map_file = nullptr;
  return false;
}

int start_interactive(Server& s) {
  StartValues v;
  if (!ask_start_values(s, v)) return -1;
  return start_server(s, v.map_file, v.mode, v.max_players, v.server_name, v.register_master,
                      v.map_path);
}
int start_from_config(Server& s) {
  StartValues v;
  read_config_start_values(s.cfg, v);
  rotation_start_values(s, v);
  return start_server(s, v.map_file, v.mode, v.max_players, v.server_name, v.register_master,
                      v.map_file != nullptr ? v.map_path : nullptr);
}
