/*
 * Turns a rotation file into a fixed table of entries, or only counts its readable and unreadable
 * lines. Both go through visit_rotation_file, which reads the file whole, skips blank and comment
 * lines and passes the others, parsed, to a callback, so counting and loading judge a line by the
 * same rules. Only loading applies ROTATION_MAX: of 70 good lines it keeps 64 and reports 6.
 */
#include "ops/rotation_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/language.h"
#include "base/log.h"
#include "base/mode_word.h"

namespace {

constexpr int BAD_LINE_TEXT = 140;
constexpr int EMPTY_FILE_TEXT = 141;
constexpr int NOT_REGULAR_TEXT = 292;
constexpr int TOO_LARGE_TEXT = 293;

// CAPLIMIT as the configuration takes it: 1..63, clamped.
bool read_cap_limit(const char* word, int32_t& cap) {
  char* end = nullptr;
  const long v = std::strtol(word, &end, 10);
  // No digits at all, or text after them, is an error rather than a clamp: "100" gives 63, "10x"
  // fails.
  if (end == word || *end != 0) return false;
  cap = v < 1 ? 1 : v > 63 ? 63 : static_cast<int32_t>(v);
  return true;
}

}  // namespace

bool read_seed(const char* word, uint32_t& seed) {
  char* end = nullptr;
  // Base 0 lets the prefix choose: "0x10" is 16 and "010" is 8. strtoul itself accepts a minus
  // sign, hence the separate test below.
  const unsigned long v = std::strtoul(word, &end, 0);
  if (end == word || *end != 0 || word[0] == '-') return false;
  seed = static_cast<uint32_t>(v);
  return true;
}

void rotation_map_path(const RotationEntry& e, char* out, size_t cap) {
  std::snprintf(out, cap, "vxl/%s.vxl", e.map);
}

bool rotation_parse_line(const char* line, RotationEntry& e) {
  e = RotationEntry{};
  char words[4][64];
  char extra[2];
  const int n = std::sscanf(line, "%63s %63s %63s %63s %1s", words[0], words[1], words[2],
                            words[3], extra);
  if (n < 2 || n > 4) return false;
  // The listing shows the words, without the line's own spacing.
  std::string text;
  for (int i = 0; i < n; i++) text += (i > 0 ? " " : "") + std::string(words[i]);
  std::snprintf(e.text, sizeof e.text, "%s", text.c_str());
  int at = 1;
  if (std::strcmp(words[0], "gen") == 0) {
    e.generate = true;
    // The mode is tried first, so "gen ctf 5" has no seed and 5 is its capture limit, while "gen 7
    // tc" has seed 7 and its mode one word later.
    if (!mode_of_word(words[1], e.mode)) {
      if (!read_seed(words[1], e.seed)) return false;
      e.has_seed = true;
      at = 2;
      if (n < 3) return false;
    }
  } else {
    std::snprintf(e.map, sizeof e.map, "%s", words[0]);
  }
  if (at >= n || !mode_of_word(words[at], e.mode)) return false;
  at++;
  if (at < n && !read_cap_limit(words[at], e.cap_limit)) return false;
  // Here at is the capture limit's index or already past the end. "a ctf 5 6" arrives with at 2
  // and n 4 and is refused for its extra word.
  return at + 1 >= n;
}

namespace {

// Calls visit(number, line, entry, readable) for every line with a word that
// is no comment, once the whole file is read (a regular file of at most
// ROTATION_FILE_MAX bytes: a FIFO is never waited on).
template <typename Visit>
FileRead visit_rotation_file(const char* path, Visit visit) {
  std::string text;
  const FileRead r = read_bounded_file(path, ROTATION_FILE_MAX, text);
  if (r != FILE_READ_OK) return r;
  int number = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // Skipped lines count too, so a reported number matches the line in an editor.
    number++;
    line.resize(std::strcspn(line.c_str(), "\r"));
    char first[2];
    // %1s passes over leading blanks, so an indented '#' still starts a comment.
    if (std::sscanf(line.c_str(), "%1s", first) != 1 || first[0] == '#') continue;
    RotationEntry e;
    const bool readable = rotation_parse_line(line.c_str(), e);
    visit(number, line.c_str(), e, readable);
  }
  return r;
}

}  // namespace

FileRead rotation_count(const char* path, int& entries, int& unreadable) {
  entries = unreadable = 0;
  return visit_rotation_file(path, [&](int, const char*, const RotationEntry&, bool readable) {
    (readable ? entries : unreadable)++;
  });
}

int rotation_load(Rotation& r, const char* path) {
  // Emptied before reading, so a refused file leaves no old entries in play.
  r.count = 0;
  r.current = -1;
  const FileRead read = visit_rotation_file(path, [&](int number, const char* line, const RotationEntry& e, bool readable) {
    if (!readable || r.count >= ROTATION_MAX) {
      print_line(format_text(BAD_LINE_TEXT, number, line));
      return;
    }
    r.entries[r.count++] = e;
  });
  if (read == FILE_READ_NOT_REGULAR || read == FILE_READ_FAILED) print_line(format_text(NOT_REGULAR_TEXT, path));
  else if (read == FILE_READ_TOO_LARGE) print_line(format_text(TOO_LARGE_TEXT, path));
  else if (r.count == 0) print_line(format_text(EMPTY_FILE_TEXT, path));
  return r.count;
}
