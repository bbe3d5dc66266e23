// What "banlist.txt" and "adminlist.txt" hold, for --check and SIGHUP.
#pragma once

struct ListSummary {
  bool found = false;
  int addresses = 0;  // lines whose first word reads as an IPv4 address
  int others = 0;     // lines with another first word (comments not counted)
};

// Reads a list with the rules the server matches it by (first word of each
// line; empty lines and '#' comments skipped).
ListSummary summarize_address_list(const char* path);

constexpr const char* BAN_LIST_FILE = "banlist.txt";
constexpr const char* ADMIN_LIST_FILE = "adminlist.txt";
