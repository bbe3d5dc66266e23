#include "net/address_list.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "base/log.h"

void format_ipv4(uint32_t address, char out[16]) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&address);
  std::snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

bool list_contains_address(const char* path, uint32_t address) {
  FILE* f = platform_open_regular(path, "r");
  if (f == nullptr) return false;
  char dotted[16];
  format_ipv4(address, dotted);
  char line[64];
  bool found = false;
  // fgets with 64 bytes looks at most at 63 characters; a longer line is
  // read as several pieces, each taken as a line of its own.
  while (std::fgets(line, sizeof line, f) != nullptr) {
    char word[64];
    if (std::sscanf(line, "%63s", word) != 1) continue;
    if (word[0] == '#') continue;
    if (std::strcmp(word, dotted) == 0) {
      found = true;
      break;
    }
  }
  std::fclose(f);
  return found;
}

namespace {

// Whether the file's last byte is not a line feed (false for a missing or
// empty file).
bool lacks_final_line_feed(const char* path) {
  FILE* f = platform_open_regular(path, "rb");
  if (f == nullptr) return false;
  const bool lacks = std::fseek(f, -1, SEEK_END) == 0 && std::fgetc(f) != '\n';
  std::fclose(f);
  return lacks;
}

}  // namespace

FILE* list_open_for_append(const char* path) {
  const bool separate = lacks_final_line_feed(path);
  FILE* f = platform_open_regular(path, "a");
  if (f != nullptr && separate) std::fputc('\n', f);
  return f;
}

bool list_append_entry(const char* path, uint32_t address, const char* name, const char* fields) {
  FILE* f = list_open_for_append(path);
  if (f == nullptr) return false;
  char dotted[16];
  format_ipv4(address, dotted);
  std::fprintf(f, "%s\t# ", dotted);
  // The name ends the entry's line: line breaks in it are left out, and any
  // other control character is written as '?'.
  for (const char* c = name; *c != 0; c++)
    if (*c != '\r' && *c != '\n') std::fputc(fields != nullptr && *c == '=' ? '?' : printable_char(*c), f);
  if (fields != nullptr) std::fputs(fields, f);
  std::fputc('\n', f);
  return std::fclose(f) == 0;
}
