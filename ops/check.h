// zdr_server --check: reads what a start would read (configuration,
// language file, start map, ban and admin lists, client program file, the
// game port), says what it found on stdout, one line each, in fixed English,
// and writes nothing. Configuration diagnostics go to stderr as at a start.
#pragma once
#include <string>
#include <vector>

struct LaunchOptions;

// 0 when the server would start, 1 when not. The working folder is current.
int run_check(const LaunchOptions& options);
// The same with the lines returned instead of printed (tests).
int check_folder(const LaunchOptions& options, std::vector<std::string>& lines,
                 std::vector<std::string>& diagnostics);
