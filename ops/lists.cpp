/*
 * Counts the entries of an address list by the first word of each line, without keeping them; a
 * list that cannot be opened comes back as not found with zero counts.
 */
#include "ops/lists.h"

#include <cstdio>
#include <cstring>

#include "net/ban_list.h"

#include "platform/platform.h"

namespace {

bool is_ipv4(const char* w) {
  unsigned a, b, c, d;
  char tail;
  return std::sscanf(w, "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 && b < 256 &&
         c < 256 && d < 256;
}

}  // namespace

ListSummary summarize_address_list(const char* path) {
  ListSummary s;
  FILE* f = platform_open_regular(path, "r");
  if (f == nullptr) return s;
  s.found = true;
  char line[64];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    char word[64];
    if (std::sscanf(line, "%63s", word) != 1 || word[0] == '#') continue;
    uint32_t network;
    int prefix;
    // A range (203.0.113.0/24) of the ban list counts as one entry too.
    if (is_ipv4(word) || parse_ban_target(word, std::strlen(word), network, prefix)) s.addresses++;
    else s.others++;
  }
  std::fclose(f);
  return s;
}
