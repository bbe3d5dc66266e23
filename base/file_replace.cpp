/*
 * Writes new content to a temporary file and renames it over the target only once it is written,
 * synced and closed.
 */
#include "base/file_replace.h"

#include <cstdio>

#include "platform/platform.h"

bool replace_file(const char* path, const void* data, size_t size, ReplaceStep step) {
  char temp[1024];
  if (std::snprintf(temp, sizeof temp, "%s.tmp", path) >= static_cast<int>(sizeof temp)) return false;
  FILE* f = std::fopen(temp, "wb");
  if (f == nullptr) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // The call stands before && so that sync and close run even after a failed write.
  ok = platform_sync_file(f) && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::remove(temp);
    return false;
  }
  if (step == REPLACE_STOP_BEFORE_RENAME) return true;
  if (!platform_replace_file(temp, path)) {
    std::remove(temp);
    return false;
  }
  return true;
}
