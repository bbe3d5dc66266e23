// Operator console commands.
#pragma once

struct Server;

constexpr int COMMAND_LINE_MAX = 63;

// Handles one key (already read and echoed); returns -1 when the line just
// run was "quit" or "exit".
int console_poll(Server& s, int key);
// Runs one whole line (also used by tests and fuzzing); -1 for quit/exit.
int console_run_line(Server& s, const char* line);
