/*
 * Reads a regular file whole into memory, up to a limit, and turns the outcome into words for a
 * message. Every outcome but success leaves the output string empty, and a file that was opened is
 * closed before returning.
 */
#include "base/file_read.h"

#include <cstdio>

#include "platform/platform.h"

FileRead read_bounded_file(const char* path, size_t limit, std::string& out) {
  out.clear();
  OpenRefusal why = OPEN_MISSING;
  FILE* f = platform_open_regular(path, "rb", &why);
  if (f == nullptr)
    return why == OPEN_MISSING ? FILE_READ_MISSING : why == OPEN_NOT_REGULAR ? FILE_READ_NOT_REGULAR : FILE_READ_FAILED;
  // The size says at once when a file is too large; reading stops at the
  // bound all the same, for a file that grows meanwhile.
  FileRead result = FILE_READ_OK;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) result = FILE_READ_FAILED;
  else if (static_cast<unsigned long>(size) > limit) result = FILE_READ_TOO_LARGE;
  if (result == FILE_READ_OK) {
    out.resize(static_cast<size_t>(size));
    size_t got = std::fread(out.data(), 1, out.size(), f);
    char more[4096];
    // Appending keeps got equal to out.size(), so after a full first read only the end of the
    // file, an error or passing the limit ends the loop; a short first read skips it.
    while (got == out.size() && got <= limit) {
      const size_t n = std::fread(more, 1, sizeof more, f);
      if (n == 0) break;
      out.append(more, n);
      got += n;
    }
    out.resize(got);
    if (std::ferror(f)) result = FILE_READ_FAILED;
    else if (got > limit) result = FILE_READ_TOO_LARGE;
  }
  std::fclose(f);
  if (result != FILE_READ_OK) out.clear();
  return result;
}

std::string file_read_words(FileRead r, size_t limit) {
  switch (r) {
    case FILE_READ_OK: return "";
    case FILE_READ_MISSING: return "not found";
    case FILE_READ_NOT_REGULAR: return "is not a regular file";
    case FILE_READ_FAILED: return "cannot be read";
    case FILE_READ_TOO_LARGE: break;
  }
  // A limit of whole mebibytes reads as MiB, any other as KiB rounded down: 1572864 gives "1536
  // KiB".
  const bool mib = limit >= (1u << 20) && limit % (1u << 20) == 0;
  return "is larger than " + std::to_string(mib ? limit >> 20 : limit >> 10) + (mib ? " MiB" : " KiB");
}
