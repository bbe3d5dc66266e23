// zdr_server --check: reads what a start would read (configuration,
// language file, start map, ban and admin lists, client program file, the
// game port, the status query, the HTTP endpoint's address), says what it
// found on stdout, one line each, in fixed English, and writes nothing.
// Configuration diagnostics go to stderr as at a start.
#pragma once
#include <string>
#include <vector>

struct LaunchOptions;

// 0 when the server would start as configured; 1 when not, or when the
// configuration has any problem. The working folder is current.
int run_check(const LaunchOptions& options);
// The same with the lines returned instead of printed (tests).
int check_folder(const LaunchOptions& options, std::vector<std::string>& lines,
                 std::vector<std::string>& diagnostics);
