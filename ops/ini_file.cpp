#include "ops/ini_file.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// iniparser reads lines of at most this many characters; a longer one made
// it drop the whole file. Here only that line is refused.
constexpr size_t LINE_MAX_CHARS = 1024;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string strip(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) a++;
  while (b > a && blank(s[b - 1])) b--;
  return s.substr(a, b - a);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

enum LineKind { LINE_EMPTY, LINE_SECTION, LINE_VALUE, LINE_ERROR };

// One logical line, with the same patterns iniparser matches, in its order:
// [section] ("[]" keeps the current one); key = "value" or key = 'value' (taken literally); key = value
// up to a ';' or '#'; key = with nothing (or only a comment) after it.
LineKind classify(const std::string& raw, std::string& section, std::string& key, std::string& value) {
  const std::string line = strip(raw);
  if (line.empty() || line[0] == '#' || line[0] == ';') return LINE_EMPTY;
  if (line[0] == '[' && line.back() == ']') {
    const size_t close = line.find(']');
    // "[]" names no section: the keys after it stay in the current one, as
    // the reader the configuration was written for has it.
    if (close > 1) section = lower(strip(line.substr(1, close - 1)));
    return LINE_SECTION;
  }
  const size_t eq = line.find('=');
  if (eq == std::string::npos || eq == 0) return LINE_ERROR;
  key = lower(strip(line.substr(0, eq)));
  size_t p = eq + 1;
  while (p < line.size() && blank(line[p])) p++;
  if (p < line.size() && (line[p] == '"' || line[p] == '\'')) {
    const char quote = line[p];
    // Up to the closing quote, or the end when it is missing.
    const size_t end = line.find(quote, p + 1);
    if (end != p + 1 && p + 1 < line.size()) {
      value = line.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
      return LINE_VALUE;  // spaces inside quotes stay
    }
  }
  const size_t cut = line.find_first_of(";#", p);
  value = strip(line.substr(p, cut == std::string::npos ? std::string::npos : cut - p));
  if (value == "\"\"" || value == "''") value.clear();
  return LINE_VALUE;
}

}  // namespace

void parse_ini_text(const std::string& text, std::vector<IniEntry>& entries,
                    std::vector<IniProblem>& problems) {
  std::string section;
  std::string pending;  // a line continued with a trailing backslash
  int line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    line_no++;
    if (line.size() > LINE_MAX_CHARS) {
      problems.push_back({line_no, "line longer than 1024 characters"});
      pending.clear();
      continue;
    }
    while (!line.empty() && blank(line.back())) line.pop_back();
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      pending += line;
      continue;
    }
    line = pending + line;
    pending.clear();
    std::string key, value;
    switch (classify(line, section, key, value)) {
      case LINE_EMPTY:
      case LINE_SECTION: break;
      case LINE_VALUE: entries.push_back({line_no, section, key, value}); break;
      case LINE_ERROR: problems.push_back({line_no, "cannot read this line: " + strip(line)}); break;
    }
  }
}

FileRead read_ini_file(const char* path, std::vector<IniEntry>& entries,
                       std::vector<IniProblem>& problems) {
  std::string text;
  const FileRead r = read_bounded_file(path, INI_FILE_MAX, text);
  if (r == FILE_READ_OK) parse_ini_text(text, entries, problems);
  return r;
}
