// A small JSON writer for the documents the HTTP endpoint serves: members
// and elements appended in order, commas placed by the writer.
#pragma once
#include <cmath>
#include <cstdio>
#include <string>

struct Json {
  std::string out;
  bool first = true;  // no comma before the next member or element

  void sep() {
    if (!first) out += ',';
    first = false;
  }
  void key(const char* k) {
    sep();
    str(k);
    out += ':';
    first = true;  // the value follows without a comma
  }
  // Names are 8-bit text of unknown encoding: bytes above 127 are taken as
  // Latin-1, so the document is always valid UTF-8.
  void str(const char* s) {
    out += '"';
    for (; *s != 0; s++) {
      const unsigned char c = static_cast<unsigned char>(*s);
      char b[8];
      if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
      else if (c < 0x20 || c >= 0x7F) std::snprintf(b, sizeof b, "\\u%04x", c), out += b;
      else out += static_cast<char>(c);
    }
    out += '"';
  }
  void num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", std::isfinite(v) ? v : 0.0);
    out += b;
  }
  void integer(long long v) { out += std::to_string(v); }

  void open(char c) {
    sep();
    out += c;
    first = true;
  }
  void close(char c) {
    out += c;
    first = false;
  }
  void member(const char* k, const char* v) { key(k), first = false, str(v); }
  void member(const char* k, long long v) { key(k), first = false, integer(v); }
  void member_num(const char* k, double v) { key(k), first = false, num(v); }
  void member_bool(const char* k, bool v) { key(k), first = false, out += v ? "true" : "false"; }
  void member_null(const char* k) { key(k), first = false, out += "null"; }
  void open_member(const char* k, char c) {
    key(k);
    out += c;
    first = true;
  }
};
