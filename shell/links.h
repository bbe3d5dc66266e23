// The process's side of the subsystems that see it from outside: it hands
// each the plain values or the view it reads (the service manager, the
// fleet, monitoring), between loop passes or at the end of a tick.
#pragma once

struct Observe;
struct Server;

// The ready line and READY=1 with the start's map, once the server is ready.
void announce_server_ready(Server& s);
// One main-loop pass: SIGHUP, the service manager's status and watchdog.
void service_pass(Server& s);
// SIGHUP: reopens the log, re-reads the ban and admin lists (a connected
// player now listed as admin gets the rights, as at a join) and says so;
// the remote console reads its password file again.
void handle_hangup(Server& s);

// The fleet: configured after the configuration, ready after the ready
// line, a pass per main-loop pass (its events reported), exit.
void fleet_configure_server(Server& s);
void fleet_ready(Server& s);
void fleet_pass(Server& s);
void fleet_exit(Server& s);

// Monitoring: the record and the endpoint (when "http" names an address; a
// failure is reported and the game runs on without it, false), its end, and
// per tick the picture and a snapshot when one is due.
bool observe_start(Server& s);
void observe_stop(Server& s);
// The record and its first snapshot, without the endpoint (benchmarks, tests).
Observe& observe_create(Server& s);
void observe_tick(Server& s);
// Publishes a snapshot now (tests, and the first one at start).
void observe_publish(Server& s);
void observe_refresh_picture(Server& s, int max_bands);
