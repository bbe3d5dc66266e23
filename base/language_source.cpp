/*
 * Converts language texts between an editable line format and the binary table the server loads.
 * Compiling gathers texts and kinds by number, checks each line as it comes, then lays out header,
 * entries and strings in one buffer. Dumping walks the entries and writes a source line for each
 * one whose kind is not 0. The first problem ends either direction with a message, and the output
 * may then be partly filled.
 */
#include "base/language_source.h"

#include <cstdio>
#include <cstring>

#include "base/language.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the escapes one character at a time. \x takes exactly two hex digits, so \x41 gives 4 *
// 16 + 1 = 65, 'A', and a digit after it stays text. \x00 is refused because a zero byte would end
// the stored string early.
bool unescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= in.size()) return false;
    switch (in[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        int hi = i + 1 < in.size() ? hex_digit(in[i + 1]) : -1;
        int lo = i + 2 < in.size() ? hex_digit(in[i + 2]) : -1;
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// The inverse of unescape: line breaks must be escaped since a source line holds one text. Bytes
// from 0x80 up pass unchanged, so UTF-8 stays readable.
std::string escape(const char* s) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; p++) {
    if (*p == '\n') out += "\\n";
    else if (*p == '\t') out += "\\t";
    else if (*p == '\r') out += "\\r";
    else if (*p == '\\') out += "\\\\";
    else if (*p < 0x20 || *p == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", *p);
      out += hex;
    } else out += static_cast<char>(*p);
  }
  return out;
}

void put_u32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; i++) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

uint32_t get_u32(const std::vector<uint8_t>& v, size_t at) {
  uint32_t x = 0;
  for (int i = 0; i < 4; i++) x |= static_cast<uint32_t>(v[at + i]) << (8 * i);
  return x;
}

bool fail(std::string& error, int line, const char* what) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "line %d: %s", line, what);
  error = buf;
  return false;
}

}  // namespace

bool language_compile(const std::string& source, std::vector<uint8_t>& out, std::string& error) {
  std::vector<std::string> texts;
  std::vector<int> kinds;
  size_t pos = 0;
  int line_no = 0;
  while (pos < source.size()) {
    size_t end = source.find('\n', pos);
    if (end == std::string::npos) end = source.size();
    std::string line = source.substr(pos, end - pos);
    pos = end + 1;
    line_no++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    int number = -1, kind = -1, used = 0;
    // %n stores how many characters the two numbers took and is not counted in the result, hence
    // the 2. For "12 4 Hi %s" used is 4, the space after the kind, and the text starts at 5;
    // further spaces belong to the text.
    if (std::sscanf(line.c_str(), "%d %d%n", &number, &kind, &used) != 2)
      return fail(error, line_no, "expected: NUMBER KIND text");
    if (number < 0 || number > LANGUAGE_NUMBER_MAX) return fail(error, line_no, "number out of range");
    if (kind < 0 || kind >= KIND_COUNT) return fail(error, line_no, "kind must be 0..9");
    std::string raw;
    if (static_cast<size_t>(used) < line.size()) {
      if (line[used] != ' ') return fail(error, line_no, "one space must follow the kind");
      raw = line.substr(used + 1);
    }
    std::string text;
    if (!unescape(raw, text)) return fail(error, line_no, "bad escape");
    if (kind != KIND_EMPTY && !format_matches_kind(text.c_str(), kind))
      return fail(error, line_no, "the text's conversions do not fit its kind");
    if (static_cast<size_t>(number) >= texts.size()) {
      // Both vectors grow together, and a kind of -1 marks a number not given yet, which the
      // duplicate check below relies on.
      texts.resize(number + 1);
      kinds.resize(number + 1, -1);
    }
    if (kinds[number] >= 0) return fail(error, line_no, "number given twice");
    texts[number] = text;
    kinds[number] = kind;
  }
  size_t count = texts.size();
  out.assign(8 + 4 * count, 0);
  put_u32(out, 0, LANGUAGE_MAGIC);
  put_u32(out, 4, static_cast<uint32_t>(count));
  size_t empty_at = out.size();
  out.push_back(0);  // shared by every missing number
  for (size_t n = 0; n < count; n++) {
    size_t at = empty_at;
    int kind = kinds[n] < 0 ? KIND_EMPTY : kinds[n];
    // An empty text that was given keeps its own kind but points at the shared zero byte.
    if (kinds[n] >= 0 && !texts[n].empty()) {
      at = out.size();
      out.insert(out.end(), texts[n].begin(), texts[n].end());
      out.push_back(0);
    }
    // A larger offset would spill into the kind byte of the entry.
    if (at > 0xFFFFFF) {
      error = "texts too long for 24-bit offsets";
      return false;
    }
    // With three texts the entries end at 20, the shared zero byte sits there and the first string
    // starts at 21; with kind 4 its entry is 0x04000015.
    put_u32(out, 8 + 4 * n, static_cast<uint32_t>(at) | static_cast<uint32_t>(kind) << 24);
  }
  return true;
}

bool language_dump(const std::vector<uint8_t>& file, std::string& source, std::string& error) {
  source.clear();
  if (file.size() < 8 || get_u32(file, 0) != LANGUAGE_MAGIC) {
    error = "not a language file (magic STR0 missing)";
    return false;
  }
  int32_t count = static_cast<int32_t>(get_u32(file, 4));
  // Widening count before multiplying avoids int overflow, and this bound keeps every entry read
  // below inside the file.
  if (count < 0 || 8 + 4 * static_cast<size_t>(count) > file.size()) {
    error = "text count does not fit the file";
    return false;
  }
  for (int32_t n = 0; n < count; n++) {
    uint32_t word = get_u32(file, 8 + 4 * static_cast<size_t>(n));
    size_t offset = word & 0xFFFFFF;
    int kind = static_cast<int>(word >> 24);
    if (kind == KIND_EMPTY) continue;
    // The zero byte must lie within the file, since escape reads until it finds one.
    if (offset >= file.size() || std::memchr(&file[offset], 0, file.size() - offset) == nullptr) {
      error = "text " + std::to_string(n) + " lies outside the file";
      return false;
    }
    source += std::to_string(n) + " " + std::to_string(kind) + " " +
              escape(reinterpret_cast<const char*>(&file[offset])) + "\n";
  }
  return true;
}
