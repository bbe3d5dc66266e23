// The process record, its start, its main loop and its end.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fleet/fleet.h"
#include "game/game.h"
#include "net/master.h"
#include "net/net.h"
#include "observe/query.h"
#include "ops/cli.h"
#include "ops/config.h"
#include "ops/service.h"
#include "shell/links.h"
#include "shell/map_change.h"
#include "observe/tick_metrics.h"
#include "shell/map_prep.h"
#include "shell/remote_console.h"
#include "shell/rotation.h"
#include "shell/snapshot.h"
#include "shell/stats_link.h"

struct Observe;
struct Worker;

// Lifetime: the process. Everything the process alone holds: the
// configuration, the network side, the master link, workers, the service and
// fleet links, monitoring. The game's view (the match, the map, the slots and
// outbox lent from the network side, the tick's clocks) is its base: the shell
// hands the record to game code as that view, and game code sees nothing else.
struct Server : Game {
  const LaunchOptions* launch;  // the command line (null: the exported functions alone)
  Config cfg;
  Net net;             // the game host, the connection slots and admission
  MasterLink master;   // the master-server link (none unless registering)

  float prev_tick_time;   // clock_now of the previous tick
  float last_worked_tick; // clock_now of the last tick that ran (not slept through)
  int64_t last_second;
  int64_t map_change_time;
  int64_t next_count_report;
  char map_file_name[260];
  char server_name[32];
  char map_name[64];  // the map being played, as people see it: file name without folder and ".vxl"
  bool played_seed_known;  // the map being played was generated from played_seed
  uint32_t played_seed;

  void* edit_scratch;
  int32_t external_deinit;
  int32_t enet_ready;        // enet_initialize succeeded and is not yet undone

  // High-resolution clock: counter value at start and seconds per count.
  uint64_t clock_base;
  float seconds_per_count;

  MapPlan map_plan;        // what the pending map change plays besides its file
  Rotation rotation;       // the configured rotation (count 0: none)
  Worker* map_worker;      // prepares (and generates) maps for changes, off the tick
  MapPrep map_prep;        // what it prepared for the pending change
  bool has_start_seed;     // the start generates its map from start_seed
  uint32_t start_seed;     // (otherwise from the clock)
  bool resume;             // the start plays the last snapshot when it is valid
  SnapshotState snapshot;  // the map copy a worker writes to the snapshot file
  Worker* snapshot_worker;

  char command_line[64];  // the operator's console line being typed
  TickMetrics metrics;    // work time of the ticks of the last minute
  bool idle_woken;        // an idle sleep ended early: tick before sleeping again
  char played_map[300];     // the map file the start played (the ready line's map)
  ServiceState service;     // service manager status and watchdog
  FleetState fleet;         // the Agones sidecar link (off unless asked for)

  QueryDesk query;           // what status queries are answered from, and their limits
  Observe* observe;          // snapshots and the HTTP endpoint, when started
  RemoteConsole remote;      // the remote console, when started
  bool quit_requested;       // a remote "quit": the main loop ends after this pass
  StatsLink stats_link;      // match history: the writer is the game view's stats, this the rest
};

// Zeroes a server record and gives every field its start value; creates the
// map (with its own edit scratch unless own_scratch is false: the real
// process attaches the scratch start_server allocates).
void server_init_record(Server& s, bool own_scratch = true);
void server_free_record(Server& s);
// Hands the network side what it reads of the configuration (port, status
// query, per-address limit, join timeout); before the game host is made.
void server_configure_net(Server& s);

// map_file is taken over (closed here). map_path names it in reports.
int start_server(Server& s, FILE* map_file, int mode, unsigned max_players,
                 const char* server_name, int register_master,
                 const char* map_path = nullptr);

// The start from the configuration's values, or from the operator's answers
// on the console (interactive = 1); ask_start_values asks the five
// questions and is false at end of input (the opened map, if any, is closed then).
int start_from_config(Server& s);
int start_interactive(Server& s);
bool ask_start_values(Server& s, StartValues& v);

// Start steps 5 and 6: reads and decodes map_file (taken over), or
// generates (from seed), saves and plays a map when there is none or it is
// refused.
void load_start_map(Server& s, FILE* map_file, const char* map_path, uint32_t seed);

// The process started from its command line (zdr_server with these options).
int server_main(const LaunchOptions& options);

// init_zdr_server / deinit_server on a given record (tests use their own).
int server_init(Server& s, int external_deinit);
int server_run(Server& s);
void server_release(Server& s);

// The high-resolution clock of the record: clock_start, clock_seconds.
void clock_start(Server& s);
float clock_seconds(const Server& s);
// The clock's reading at a given counter value (clock_seconds is it now).
float clock_at(const Server& s, uint64_t counter);

// One pass of the main loop with the clock reading and wall-clock second
// given: returns true when it ticked. When it did not, it sleeps until the
// next tick is due (tick_deadline from now), unless sleep is false (tests).
// A negative wall_now reads time() inside the tick, after the hosts were
// serviced.
bool server_pass(Server& s, float clock_value, int64_t wall_now, bool sleep = true);
// The first counter value from `from` on at which a pass would tick: where
// the clock (clock_at) is at least one tick past prev_tick_time by the very
// comparison the pass makes. Sleeping until then wakes the loop once per
// tick, at the moment the tick becomes due.
uint64_t tick_deadline(const Server& s, uint64_t from);
// The same for a tick at clock value prev_tick (the ticks that would follow).
uint64_t tick_deadline_after(const Server& s, float prev_tick, uint64_t from);
// Steps 3..12 of a tick (clock_now and frame_time already set); a negative
// now is read from time() after the hosts were serviced.
void server_tick(Server& s, int64_t now);

// Sets map_name from a map file's path.
void server_set_map_name(Server& s, const char* path);


extern "C" {
int zdr_server(int external_deinit);
int init_zdr_server(int external_deinit);
int run_zdr_server();
void deinit_server();
}
