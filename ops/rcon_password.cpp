/*
 * Takes the password from the named file, or from the environment when no file is named, and
 * records which one supplied it. The file branch always returns, so an empty or unreadable file
 * never falls back to the variable.
 */
#include "ops/rcon_password.h"

#include <cstring>

#include "platform/platform.h"

namespace {

constexpr size_t PASSWORD_FILE_MAX = 4096;  // more than any login packet can carry

}  // namespace

RconPassword rcon_find_password(const char* file, const char* const* env) {
  RconPassword p;
  if (file != nullptr && file[0] != 0) {
    // Never waits on a FIFO or a device named by mistake.
    FILE* f = platform_open_regular(file, "rb");
    if (f == nullptr) {
      p.source = RCON_PASSWORD_UNREADABLE;
      return p;
    }
    char buf[PASSWORD_FILE_MAX];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) {
      p.source = RCON_PASSWORD_UNREADABLE;
      return p;
    }
    size_t len = 0;
    while (len < n && buf[len] != '\n' && buf[len] != '\r' && buf[len] != 0) len++;
    // "abc\r\ndef" gives "abc"; spaces are kept.
    p.value.assign(buf, len);
    std::memset(buf, 0, sizeof buf);
    p.source = p.value.empty() ? RCON_PASSWORD_NONE : RCON_PASSWORD_FILE;
    return p;
  }
  const size_t name_len = std::strlen(RCON_PASSWORD_VARIABLE);
  for (; env != nullptr && *env != nullptr; env++) {
    // Requiring '=' right after the name rejects longer names that merely begin with it.
    if (std::strncmp(*env, RCON_PASSWORD_VARIABLE, name_len) != 0 || (*env)[name_len] != '=') continue;
    p.value = *env + name_len + 1;
    p.source = p.value.empty() ? RCON_PASSWORD_NONE : RCON_PASSWORD_ENVIRONMENT;
  }
  return p;
}
