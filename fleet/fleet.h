// The game server as one match of an Agones fleet. When the environment has
// AGONES_SDK_HTTP_PORT (Agones sets it) or agones = 1, the server tells the
// SDK sidecar that it is ready, pings its health every 2 s from the main
// loop (a stuck loop stops the pings and Agones replaces the server), keeps
// a "players" label current, marks itself Allocated from the first join
// until the server is empty again (agones_allocate, on by default: Agones
// deletes only Ready servers when a fleet shrinks) and then Ready again, and
// asks for its shutdown when the match is won (agones_shutdown_after_win =
// 1; then also when an allocated match ends empty) and at exit. The calls
// run on the link's own thread (fleet/sidecar.h); a sidecar that does not
// answer is reported once and tried again, and never holds up the game.
#pragma once
#include <cstdint>

#include "fleet/sidecar.h"


constexpr int FLEET_DEFAULT_SDK_PORT = 9358;  // the sidecar's port when Agones names none
constexpr uint64_t FLEET_HEALTH_MS = 2000;
constexpr int FLEET_EXIT_WAIT_MS = 2000;      // what the shutdown call may hold up the exit

struct FleetState {
  bool enabled;
  int32_t sdk_port;
  bool shutdown_after_win;
  bool allocate;             // Allocated while players are on the server
  bool begun;                // ready was handed over
  SidecarWish wish;          // as last handed over
  uint64_t next_health_ms;
  int32_t wins_at_begin;     // the match's win count when the server became ready
  uint32_t outages_reported;
  bool down;                 // an outage was reported and the sidecar has not answered since
  SidecarLink* link;
};

// What a step has to tell the operator (flags).
enum FleetEvent : unsigned {
  FLEET_SIDECAR_DOWN = 1,
  FLEET_SIDECAR_BACK = 2,
  FLEET_SHUTDOWN_AFTER_WIN = 4,
  FLEET_ALLOCATED = 8,         // the first player joined
  FLEET_READY_AGAIN = 16,      // the match ended empty
  FLEET_SHUTDOWN_EMPTY = 32,   // the match ended empty, with the shutdown after a match
};

// On or off from the configuration and the environment (NAME=VALUE strings,
// ending with nullptr); the port from AGONES_SDK_HTTP_PORT, else 9358.
// agones, shutdown_after_win and allocate are the configuration's keys (1: on).
void fleet_configure(FleetState& f, int agones, int shutdown_after_win, const char* const* env,
                     int allocate = 1);
// The server is ready: starts the link and hands over ready and the label.
void fleet_begin(FleetState& f, uint64_t now_ms, int32_t players, int32_t wins,
                 int timeout_ms = 1000, int retry_ms = 500);
// One main-loop pass: a health ping when one is due, the label when the
// player count changed, Allocated or Ready again as players come and go,
// the shutdown after a win (or an empty end) when so configured.
// Returns FleetEvent flags; cheap when nothing changed.
unsigned fleet_step(FleetState& f, uint64_t now_ms, int32_t players, int32_t wins);
// At exit: asks for the shutdown and gives the link wait_ms to deliver it.
void fleet_end(FleetState& f, int wait_ms = FLEET_EXIT_WAIT_MS);

// The clock the link's times are on: milliseconds of the high-resolution counter.
uint64_t fleet_now_ms();
