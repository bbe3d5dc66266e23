// Reading an INI file line by line, with the rules iniparser has always
// applied to "server_config.ini" (sections and keys in any case, quoted
// values, ';' and '#' comments, a trailing backslash continuing the line),
// but keeping every good line when one is bad and remembering where each
// key was set, which the diagnostics need and iniparser does not give.
#pragma once
#include <string>
#include <vector>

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
// The same for a file; false when it cannot be opened.
bool read_ini_file(const char* path, std::vector<IniEntry>& entries,
                   std::vector<IniProblem>& problems);
