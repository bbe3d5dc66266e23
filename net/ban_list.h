// "banlist.txt": addresses and address ranges refused at connection, each
// for ever or until a moment, with an optional reason.
//
// A line's first word is the address, as it always was; an old file reads
// exactly as before. After it, anywhere on the line:
//   203.0.113.0/24 until=2026-12-31T18:00:00Z reason=text to the end of the line
// The first word may carry a prefix (/0../32). A word "until=" followed by a
// UTC time ends the ban at that second; the first word beginning "reason="
// starts the reason, which runs to the end of the line. Lines without a
// word, and lines whose first word begins with '#', are skipped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/file_replace.h"

// What a ban adds to its entry: until 0 = no end; reason empty = none.
struct BanTerms {
  int64_t until = 0;
  const char* reason = "";
};

// The longest line looked at (the rest of a longer line is ignored).
constexpr size_t BAN_LINE_MAX = 4095;

// An unreadable line kept for the tick to report (a reader on another
// thread never prints).
struct UnreadableBanLine {
  int number;
  std::string text;
};

// Unreadable lines already reported, so each is reported once. With held
// set, lines are kept there (each once) instead of printed.
struct BanReports {
  uint64_t seen[64];
  int count;
  std::vector<UnreadableBanLine>* held;
};

// One entry as read from a line.
struct BanEntry {
  uint32_t network;  // host order: a << 24 | b << 16 | c << 8 | d, host bits cleared
  int prefix;        // 0..32
  int64_t until;     // 0 = no end
  std::string reason;
};

// Strict dotted decimal as the network library prints it (no leading zeros),
// optionally followed by "/PREFIX": the parsed network (host bits cleared)
// and prefix (32 without one).
bool parse_ban_target(const char* word, size_t len, uint32_t& network, int& prefix);
// "2026-12-31T18:00:00Z" <-> seconds since 1970 (UTC).
bool parse_utc_time(const char* text, size_t len, int64_t& seconds);
void format_utc_time(int64_t seconds, char out[21]);
// "203.0.113.0/24", or the address alone for a prefix of 32.
void format_ban_target(uint32_t network, int prefix, char out[20]);
// An address in network byte order (as ENet holds it) in host order.
uint32_t host_order(uint32_t network_order);

// True when an entry in force at now (UTC seconds) covers the address
// (network byte order), which is copied to found when given. Expired
// entries are ignored.
bool ban_list_covers(const char* path, uint32_t address, int64_t now, BanReports& reports,
                     BanEntry* found = nullptr);
// Appends a banned player's entry as a line of its own (list_append_entry):
// address, "\t# ", name, then the terms (" until=TIME", " reason=TEXT") and a
// line feed. Without terms the entry reads exactly as the old one. False
// when the file cannot be written.
bool ban_list_append_player(const char* path, uint32_t address, const char* name,
                            const BanTerms& terms);
// Appends an address or range, then the terms, as a line of its own.
bool ban_list_append_target(const char* path, uint32_t network, int prefix, const BanTerms& terms);
// Removes the lines of every entry for exactly this address or range and
// rewrites the file through a temporary file. Returns the entries removed
// (0: the file is left untouched), or -1 when the rewrite failed (the file
// then keeps its old content).
int ban_list_remove(const char* path, uint32_t network, int prefix, BanReports& reports,
                    ReplaceStep step = REPLACE_ALL);
// " [MINUTES] [REASON]" after a ban command's player or address: MINUTES, a
// word of decimal digits, ends the ban that many minutes after now (0 or
// none: no end); the rest of the text, trimmed, is the reason (kept in
// reason, which the terms point at).
BanTerms read_ban_terms(const char* text, int64_t now, std::string& reason);
// Every entry of the file in file order, expired ones too (an empty list
// when the file does not open).
std::vector<BanEntry> ban_list_entries(const char* path, BanReports& reports);
// Reports an unreadable line once (ban_list_entries and the others do it).
void ban_list_report(BanReports& reports, int number, const char* line, size_t len);
// How many times this process has written a ban list: a reading older than
// the last write is out of date even when the file's size and time look
// the same.
uint64_t ban_list_writes();
// The entries in force at now, in file order.
std::vector<BanEntry> ban_list_in_force(const char* path, int64_t now, BanReports& reports);
