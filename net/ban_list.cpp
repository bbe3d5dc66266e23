#include "net/ban_list.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "net/address_list.h"
#include "platform/platform.h"
#include "base/language.h"
#include "base/log.h"

namespace {

constexpr int UNREADABLE_TEXT = 138;
// Longer bans are kept to a hundred years.
constexpr int64_t MAX_BAN_MINUTES = 100ll * 366 * 24 * 60;
// Old readers looked at lines in pieces of this many characters.
constexpr size_t OLD_PIECE = 63;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool starts_with(const char* p, size_t n, const char* prefix) {
  const size_t k = std::strlen(prefix);
  return n >= k && std::memcmp(p, prefix, k) == 0;
}

// A decimal number without leading zeros, at most max.
bool parse_small(const char* p, size_t n, unsigned max, unsigned& out) {
  if (n == 0 || n > 3 || (n > 1 && p[0] == '0')) return false;
  unsigned v = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(p[i] - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

uint32_t prefix_mask(int prefix) { return prefix == 0 ? 0u : ~0u << (32 - prefix); }

struct Word {
  const char* p;
  size_t n;
};

// The next white-space-delimited word at or after *pos, or n == 0.
Word next_word(const char* line, size_t len, size_t& pos) {
  while (pos < len && is_space(line[pos])) pos++;
  const size_t start = pos;
  while (pos < len && !is_space(line[pos])) pos++;
  return Word{line + start, pos - start};
}

enum LineKind { LINE_SKIP, LINE_ENTRY, LINE_UNREADABLE };

// The fields after the first word. False when an "until=" does not hold a time.
bool parse_fields(const char* line, size_t len, size_t pos, BanEntry& e) {
  bool readable = true;
  for (;;) {
    const size_t at = pos;
    const Word w = next_word(line, len, pos);
    if (w.n == 0) return readable;
    if (starts_with(w.p, w.n, "reason=")) {
      size_t end = len;
      while (end > at && is_space(line[end - 1])) end--;
      const size_t from = static_cast<size_t>(w.p - line) + 7;
      e.reason.assign(line + from, end > from ? end - from : 0);
      return readable;
    }
    if (starts_with(w.p, w.n, "until=")) {
      int64_t t = 0;
      if (parse_utc_time(w.p + 6, w.n - 6, t)) e.until = t;
      else readable = false;
    }
  }
}

// One piece of a line read the old way: its first word, nothing else.
LineKind parse_old_piece(const char* piece, size_t len, BanEntry& e) {
  size_t pos = 0;
  const Word w = next_word(piece, len, pos);
  if (w.n == 0 || w.p[0] == '#') return LINE_SKIP;
  if (!parse_ban_target(w.p, w.n, e.network, e.prefix)) return LINE_UNREADABLE;
  return LINE_ENTRY;
}

// Whether a line uses anything beyond the old format (a prefix or a field).
bool has_new_fields(const char* line, size_t len, const Word& first) {
  if (std::memchr(first.p, '/', first.n) != nullptr) return true;
  size_t pos = static_cast<size_t>(first.p - line) + first.n;
  for (;;) {
    const Word w = next_word(line, len, pos);
    if (w.n == 0) return false;
    if (starts_with(w.p, w.n, "until=") || starts_with(w.p, w.n, "reason=")) return true;
  }
}

uint64_t line_hash(const char* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++) h = (h ^ static_cast<uint8_t>(p[i])) * 1099511628211ull;
  return h;
}

std::atomic<uint64_t> writes{0};

// Counted once the file holds what was written.
void count_write() { writes.fetch_add(1, std::memory_order_release); }

void report_unreadable(BanReports& r, int number, const char* line, size_t len) {
  const uint64_t h = line_hash(line, len);
  for (int i = 0; i < r.count; i++)
    if (r.seen[i] == h) return;
  // Beyond the table's room a line would be reported at every reading;
  // reporting no more is the lesser evil.
  if (r.count >= static_cast<int>(std::size(r.seen))) return;
  r.seen[r.count++] = h;
  std::string text(line, len);
  if (r.held != nullptr) r.held->push_back(UnreadableBanLine{number, std::move(text)});
  else print_line(format_text(UNREADABLE_TEXT, number, text.c_str()));
}

// Calls visit(entry) for every entry of one line (without its line break).
// A line in the old format is read as old readers did: in pieces of 63
// characters, each piece's first word an address. A line with a prefix or
// fields is one entry. An unreadable line is reported once; its address, when
// that much can be read, still bans (for ever when its time is unreadable:
// an old reader banned it too).
template <typename Visit>
void visit_line(const char* line, size_t len, int number, BanReports& reports, Visit visit) {
  if (len > BAN_LINE_MAX) len = BAN_LINE_MAX;
  size_t pos = 0;
  const Word first = next_word(line, len, pos);
  if (first.n == 0) return;
  BanEntry e{};
  if (first.p[0] == '#' || !has_new_fields(line, len, first)) {
    // Old readers took every piece for a line of its own; only the first
    // piece is reported when unreadable, the others were never meant as
    // entries (a long comment, say).
    for (size_t at = 0; at < len; at += OLD_PIECE) {
      const size_t n = len - at < OLD_PIECE ? len - at : OLD_PIECE;
      e = BanEntry{};
      const LineKind k = parse_old_piece(line + at, n, e);
      if (k == LINE_ENTRY) visit(e);
      if (k == LINE_UNREADABLE && at == 0) report_unreadable(reports, number, line, len);
    }
    return;
  }
  const bool target_ok = parse_ban_target(first.p, first.n, e.network, e.prefix);
  const bool fields_ok = parse_fields(line, len, pos, e);
  if (!target_ok || !fields_ok) report_unreadable(reports, number, line, len);
  if (target_ok) visit(e);
}

// Calls visit(entry, line start, line length) for every entry of the file,
// line by line; false when the file does not open.
template <typename Visit>
bool visit_file(const char* path, BanReports& reports, Visit visit) {
  FILE* f = platform_open_regular(path, "r");
  if (f == nullptr) return false;
  char line[BAN_LINE_MAX + 2];
  int number = 0;
  bool rest_of_long_line = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    size_t n = std::strlen(line);
    const bool ended = n > 0 && line[n - 1] == '\n';
    // Only the start of an overlong line is looked at.
    const bool skip = rest_of_long_line;
    rest_of_long_line = !ended;
    if (skip) continue;
    number++;
    if (ended) n--;
    visit_line(line, n, number, reports, visit);
  }
  std::fclose(f);
  return true;
}

bool covers(const BanEntry& e, uint32_t host_address) {
  const uint32_t mask = prefix_mask(e.prefix);
  return (host_address & mask) == e.network;
}

bool in_force(const BanEntry& e, int64_t now) { return e.until == 0 || now < e.until; }

// " until=TIME reason=TEXT" as far as the terms carry them; a reason keeps
// to one line (control characters are written as '?', as in names).
std::string terms_text(const BanTerms& t) {
  std::string out;
  if (t.until != 0) {
    char when[21];
    format_utc_time(t.until, when);
    out += " until=";
    out += when;
  }
  if (t.reason != nullptr && t.reason[0] != 0) {
    out += " reason=";
    for (const char* c = t.reason; *c != 0; c++)
      out += printable_char(*c);
  }
  return out;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

unsigned days_in_month(unsigned y, unsigned m) {
  static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

bool digits(const char* p, int n, unsigned& out) {
  out = 0;
  for (int i = 0; i < n; i++) {
    if (p[i] < '0' || p[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(p[i] - '0');
  }
  return true;
}

}  // namespace

uint32_t host_order(uint32_t network_order) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&network_order);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

bool parse_ban_target(const char* word, size_t len, uint32_t& network, int& prefix) {
  const char* slash = static_cast<const char*>(std::memchr(word, '/', len));
  const size_t address_len = slash != nullptr ? static_cast<size_t>(slash - word) : len;
  uint32_t value = 0;
  size_t at = 0;
  for (int part = 0; part < 4; part++) {
    size_t end = at;
    while (end < address_len && word[end] != '.') end++;
    if ((part < 3) != (end < address_len)) return false;
    unsigned v;
    if (!parse_small(word + at, end - at, 255, v)) return false;
    value = value << 8 | v;
    at = end + 1;
  }
  unsigned p = 32;
  if (slash != nullptr && !parse_small(slash + 1, len - address_len - 1, 32, p)) return false;
  prefix = static_cast<int>(p);
  network = value & prefix_mask(prefix);
  return true;
}

bool parse_utc_time(const char* t, size_t len, int64_t& seconds) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (len != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
      t[19] != 'Z')
    return false;
  unsigned y, mo, d, h, mi, s;
  if (!digits(t, 4, y) || !digits(t + 5, 2, mo) || !digits(t + 8, 2, d) || !digits(t + 11, 2, h) ||
      !digits(t + 14, 2, mi) || !digits(t + 17, 2, s))
    return false;
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 ||
      s > 59)
    return false;
  seconds = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

void format_utc_time(int64_t seconds, char out[21]) {
  if (seconds < 0) seconds = 0;
  int64_t days = seconds / 86400;
  const int64_t rest = seconds % 86400;
  // Civil date from days (inverse of days_from_civil).
  days += 719468;
  const int64_t era = days / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(y % 10000), m,
                d, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  std::memcpy(out, text, 20);
  out[20] = 0;
}

void format_ban_target(uint32_t network, int prefix, char out[20]) {
  const unsigned a = network >> 24, b = (network >> 16) & 255, c = (network >> 8) & 255,
                 d = network & 255;
  if (prefix == 32) std::snprintf(out, 20, "%u.%u.%u.%u", a, b, c, d);
  else std::snprintf(out, 20, "%u.%u.%u.%u/%d", a, b, c, d, prefix);
}

bool ban_list_covers(const char* path, uint32_t address, int64_t now, BanReports& reports,
                     BanEntry* found) {
  const uint32_t host = host_order(address);
  bool banned = false;
  visit_file(path, reports, [&](const BanEntry& e) {
    if (banned || !in_force(e, now) || !covers(e, host)) return;
    banned = true;
    if (found != nullptr) *found = e;
  });
  return banned;
}

bool ban_list_append_player(const char* path, uint32_t address, const char* name,
                            const BanTerms& terms) {
  const std::string fields = terms_text(terms);
  const bool written = list_append_entry(path, address, name, fields.empty() ? nullptr : fields.c_str());
  count_write();
  return written;
}

bool ban_list_append_target(const char* path, uint32_t network, int prefix, const BanTerms& terms) {
  FILE* f = list_open_for_append(path);
  if (f == nullptr) return false;
  char target[20];
  format_ban_target(network, prefix, target);
  std::fprintf(f, "%s%s\n", target, terms_text(terms).c_str());
  const bool written = std::fclose(f) == 0;
  count_write();
  return written;
}

int ban_list_remove(const char* path, uint32_t network, int prefix, BanReports& reports,
                    ReplaceStep step) {
  FILE* f = platform_open_regular(path, "rb");
  if (f == nullptr) return 0;
  std::string text;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  std::fclose(f);

  // Lines are kept byte for byte; a removed line goes with the line break
  // that separates it from the lines kept, so "\nA\nB" without B is "\nA".
  std::vector<std::string> kept;
  int removed = 0, number = 0;
  size_t at = 0;
  for (;;) {
    const size_t end = text.find('\n', at);
    const size_t stop = end == std::string::npos ? text.size() : end;
    const char* line = text.data() + at;
    size_t len = stop - at;
    if (len > 0 && line[len - 1] == '\r') len--;  // as a text-mode read sees it
    bool match = false;
    visit_line(line, len, ++number, reports, [&](const BanEntry& e) {
      if (e.network == network && e.prefix == prefix) match = true;
    });
    if (match) removed++;
    else kept.emplace_back(text, at, stop - at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (removed == 0) return 0;
  std::string out;
  for (size_t i = 0; i < kept.size(); i++) {
    if (i > 0) out += '\n';
    out += kept[i];
  }
  const bool replaced = replace_file(path, out.data(), out.size(), step);
  count_write();
  return replaced ? removed : -1;
}

BanTerms read_ban_terms(const char* text, int64_t now, std::string& reason) {
  BanTerms terms;
  const size_t len = std::strlen(text);
  size_t pos = 0;
  const size_t before = pos;
  const Word w = next_word(text, len, pos);
  bool minutes_word = w.n > 0;
  for (size_t i = 0; i < w.n; i++)
    if (w.p[i] < '0' || w.p[i] > '9') minutes_word = false;
  if (minutes_word) {
    int64_t minutes = 0;
    for (size_t i = 0; i < w.n && minutes <= MAX_BAN_MINUTES; i++) minutes = minutes * 10 + (w.p[i] - '0');
    if (minutes > MAX_BAN_MINUTES) minutes = MAX_BAN_MINUTES;
    if (minutes > 0) terms.until = now + minutes * 60;
  } else {
    pos = before;
  }
  while (pos < len && is_space(text[pos])) pos++;
  size_t end = len;
  while (end > pos && is_space(text[end - 1])) end--;
  reason.assign(text + pos, end - pos);
  terms.reason = reason.c_str();
  return terms;
}

std::vector<BanEntry> ban_list_entries(const char* path, BanReports& reports) {
  std::vector<BanEntry> out;
  visit_file(path, reports, [&](const BanEntry& e) { out.push_back(e); });
  return out;
}

void ban_list_report(BanReports& reports, int number, const char* line, size_t len) {
  report_unreadable(reports, number, line, len);
}

uint64_t ban_list_writes() { return writes.load(std::memory_order_acquire); }

std::vector<BanEntry> ban_list_in_force(const char* path, int64_t now, BanReports& reports) {
  std::vector<BanEntry> out;
  visit_file(path, reports, [&](const BanEntry& e) {
    if (in_force(e, now)) out.push_back(e);
  });
  return out;
}
