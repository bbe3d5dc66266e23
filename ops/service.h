// The running server's side of the operator layer, done between loop passes:
// SIGHUP (reopen the log, re-read the lists), the service manager's status
// line and watchdog.
#pragma once
#include <cstdint>

struct Server;

struct ServiceState {
  bool ready;               // the ready line went out
  int32_t status_players;   // the player count the service manager was last told
  uint64_t watchdog_counts; // counter counts between watchdog pings; 0 = none asked for
  uint64_t next_watchdog;   // counter value of the next ping
};

// Called once the server is ready (after the ready line).
void service_ready(Server& s);
// One call per main-loop pass; cheap when nothing is due.
void service_pass(Server& s);
// SIGHUP: reopens the log, re-reads the ban and admin lists (a connected
// player now listed as admin gets the rights, as at a join) and says so.
void handle_hangup(Server& s);
