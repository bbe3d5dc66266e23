// The rotation file: entries, one a line.
//   MAP MODE [CAPLIMIT]        plays vxl/MAP.vxl in mode ctf or tc
//   gen [SEED] MODE [CAPLIMIT] a generated map (a new seed each time without SEED)
// Empty lines and lines beginning with '#' are skipped. Without CAPLIMIT the
// configured capture limit holds.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/file_read.h"

constexpr int ROTATION_MAX = 64;

struct RotationEntry {
  char map[64];  // the name in vxl/ (empty for a generated map)
  bool generate;
  bool has_seed;
  uint32_t seed;
  int32_t mode;       // MODE_CTF or MODE_TC
  int32_t cap_limit;  // 0: the configured one
  char text[64];      // the line as written, for the listing
};

struct Rotation {
  RotationEntry entries[ROTATION_MAX];
  int32_t count;
  int32_t current;    // the entry being played, -1 none
  int32_t wins_seen;  // the match's win count at the last look
};

// Sixty-four entries with comments fit many times over: a larger file is
// no rotation (a log or a device named by mistake) and is refused unread.
constexpr size_t ROTATION_FILE_MAX = 64u << 10;

// Without a word: the entries of the file that can be read and the lines
// that cannot (for --check); anything but FILE_READ_OK when the file is not
// read (missing, not a regular file, larger than ROTATION_FILE_MAX).
FileRead rotation_count(const char* path, int& entries, int& unreadable);
// One line; false when it cannot be read.
bool rotation_parse_line(const char* line, RotationEntry& e);
// Reads the file: unreadable lines are reported (text 140) and left out;
// a file without a usable entry is reported (141), one that is refused
// unread (292, 293), and either leaves no rotation.
int rotation_load(Rotation& r, const char* path);
// vxl/MAP.vxl of an entry.
void rotation_map_path(const RotationEntry& e, char* out, size_t cap);
// A seed as the console and the rotation file write it: decimal, 0x hex or
// octal, no sign.
bool read_seed(const char* word, uint32_t& seed);
