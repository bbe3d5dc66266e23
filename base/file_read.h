// Reading a whole file the operator named, so that a wrong name can neither
// hang nor swamp the start: only a regular file is opened (a FIFO, a device
// or a folder under that name is refused at once, never waited on), and
// never more than a bound is read.
#pragma once
#include <cstddef>
#include <string>

enum FileRead {
  FILE_READ_OK,
  FILE_READ_MISSING,
  FILE_READ_NOT_REGULAR,  // a folder, a FIFO, a device
  FILE_READ_FAILED,       // there, but it cannot be opened or read through
  FILE_READ_TOO_LARGE,    // more than the bound: nothing of it is used
};

// The file's bytes in out (empty unless FILE_READ_OK).
FileRead read_bounded_file(const char* path, size_t limit, std::string& out);

// What --check and the configuration's diagnostics say of a refusal, after
// the file's name: "is not a regular file", "cannot be read", "is larger
// than 1 MiB" (the bound in KiB or MiB), "not found".
std::string file_read_words(FileRead r, size_t limit);
