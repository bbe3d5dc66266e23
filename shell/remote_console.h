// The remote console on the game's side: started from the configuration,
// and once per tick, at its start, the reports of its network thread are
// logged and the commands waiting are run through the console's own table,
// the console's output for each being its answer.
#pragma once
#include <cstdint>

struct RconServer;
struct Server;

struct RemoteConsole {
  RconServer* server;    // null: not started
  int refusal_minutes;   // how long an address is refused, for the report
  uint64_t reports_lost; // the network side's lost reports already reported
};

// Starts it when "rcon" names an address; says why when it cannot (no
// password, an unreadable password file, a bad or busy address) and the
// server runs on without it.
void remote_console_start(Server& s);
void remote_console_stop(Server& s);
// At the start of every tick; never waits. A remote "quit" or "exit" sets
// s.quit_requested, which ends the main loop as the console's does.
void remote_console_tick(Server& s);
// SIGHUP: reads the password file again (the environment's password stays
// as it was at start).
void remote_console_reload(Server& s);
