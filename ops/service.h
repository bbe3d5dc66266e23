// The running server's side of the service manager, done between loop
// passes: the status line when the player count changed, and the watchdog.
#pragma once
#include <cstdint>

#include "ops/ready.h"

struct ServiceState {
  bool ready;               // the ready line went out
  int32_t status_players;   // the player count the service manager was last told
  uint64_t watchdog_counts; // counter counts between watchdog pings; 0 = none asked for
  uint64_t next_watchdog;   // counter value of the next ping
};

// Called once the server is ready (after the ready line), with its player count.
void service_ready(ServiceState& st, int32_t players);
// One call per main-loop pass; cheap when nothing is due.
void service_step(ServiceState& st, const ReadyFacts& now);
// The loop has ended and the server is on its way out: the service manager
// hears it before the players are told, so it neither restarts the server
// nor takes the goodbyes for a hang.
void service_stopping(const ServiceState& st);
