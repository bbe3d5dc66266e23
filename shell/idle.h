// The idle server sleeps. With nobody connected and nothing in motion, a
// tick changes nothing but the tick clock, the world-update time and the
// tick figures, until the next timed event (a map change, the player-count
// report, a snapshot, a status publication, the fleet's health ping, the
// service watchdog). So the loop sleeps until a little before that event,
// or until the game socket, the master link or the console is readable,
// and then does what the ticks it slept through would have done; the ticks
// around the event itself run as always.
#pragma once
#include <cstdint>

struct Server;

// True when a tick would change nothing but what idle_catch_up does.
bool server_quiet(const Server& s);
// The counter value the loop may sleep until, from counter now (wall_now:
// the wall clock at now, in seconds with fraction); 0 when the next event
// is too close to be worth it.
uint64_t idle_sleep_until(const Server& s, uint64_t now, double wall_now);
// Runs the ticks the loop slept through up to counter now, each at the
// counter value at which it would have run: the tick clock and frame time,
// the world-update time and the tick figures (no work).
void idle_catch_up(Server& s, uint64_t now);
// The descriptors worth waking for: the game socket, the master link's and
// the console's (-1 for those there are not); returns how many it wrote.
int idle_wake_sources(const Server& s, int* fds, int cap);
// One pass of the main loop's idle sleep: when the server is quiet and no
// event is close, sleeps as above and catches up; false when the loop must
// tick as usual instead.
bool server_idle_pass(Server& s);
