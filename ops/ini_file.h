// Reading an INI file line by line, with the rules iniparser has always
// applied to "server_config.ini" (sections and keys in any case, quoted
// values, ';' and '#' comments, a trailing backslash continuing the line),
// but keeping every good line when one is bad and remembering where each
// key was set, which the diagnostics need and iniparser does not give.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "base/file_read.h"

struct IniEntry {
  int line;             // where the key was set (the last line of a continued one)
  std::string section;  // lower case; "" before the first section
  std::string key;      // lower case
  std::string value;
};

struct IniProblem {
  int line;
  std::string text;  // what is wrong, with the line itself
};

// Splits text into entries in file order; a line that cannot be read
// becomes a problem and is skipped.
void parse_ini_text(const std::string& text, std::vector<IniEntry>& entries,
                    std::vector<IniProblem>& problems);
// A configuration is a page of keys: a file beyond this is no configuration
// (a device or a log named by mistake) and is refused unread.
constexpr size_t INI_FILE_MAX = 1u << 20;
// The same for a file, read only when it is a regular file of at most
// INI_FILE_MAX bytes; entries and problems stay empty otherwise.
FileRead read_ini_file(const char* path, std::vector<IniEntry>& entries,
                       std::vector<IniProblem>& problems);
