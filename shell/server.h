// The process: configuration, clocks, hosts, the map and the match.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "game/match.h"
#include "observe/counters.h"
#include "observe/rate_limit.h"
#include "ops/service.h"
#include "shell/config.h"
#include "shell/metrics.h"

struct Map;
struct Observe;
struct PeerQueues;
struct _ENetHost;
struct _ENetPeer;

// A message captured by the send layer instead of (or besides) the network;
// tests set Server::send_log to see exactly what went where.
struct SentMessage {
  int to;  // slot number, or -1 for a broadcast to every connected peer
  uint32_t flags;
  std::vector<uint8_t> data;
};

struct Server {
  Config cfg;
  Match match;
  Map* map;

  float clock_now;
  float frame_time;
  float prev_tick_time;   // clock_now of the previous tick
  int64_t now;            // wall-clock second of the current tick (read once per tick)
  int64_t last_second;
  int64_t map_change_time;
  int64_t next_count_report;
  int32_t player_count_changed;
  char map_file_name[260];
  uint32_t build_checksum;
  uint32_t max_players;
  char server_name[32];
  char map_name[64];  // the map being played, as people see it: file name without folder and ".vxl"

  _ENetHost* game_host;
  _ENetHost* master_host;
  _ENetPeer* master_peer;
  // The byte the master link's count packets point at (sent without a copy,
  // so ENet transmits whatever it holds when the packet goes out); refreshed
  // from match.player_count before every send and service of the link.
  uint8_t master_count_byte;

  void* edit_scratch;
  int32_t external_deinit;
  int32_t enet_ready;        // enet_initialize succeeded and is not yet undone

  // High-resolution clock: counter value at start and seconds per count.
  uint64_t clock_base;
  float seconds_per_count;

  char command_line[64];  // the operator's console line being typed
  TickMetrics metrics;    // work time of the ticks of the last minute
  PeerQueues* peer_queues;  // messages waiting behind map transfers, per game-host peer
  char played_map[300];     // the map file the start played (the ready line's map)
  ServiceState service;     // service manager status and watchdog

  ObserveCounters counters;  // for monitoring: messages and joins
  QueryLimiter query_limits; // replies to status queries, per address and in all
  Observe* observe;          // snapshots and the HTTP endpoint, when started

  std::vector<SentMessage>* send_log;  // tests only
};

// Zeroes a server record and gives every field its start value; creates the
// map (with its own edit scratch unless own_scratch is false: the real
// process attaches the scratch start_server allocates).
void server_init_record(Server& s, bool own_scratch = true);
void server_free_record(Server& s);

// map_file is taken over (closed here). map_path names it in reports.
int start_server(Server& s, FILE* map_file, int mode, unsigned max_players,
                 const char* server_name, int register_master,
                 const char* map_path = nullptr);

// Start steps 5 and 6: reads and decodes map_file (taken over), or
// generates (from seed), saves and plays a map when there is none or it is
// refused.
void load_start_map(Server& s, FILE* map_file, const char* map_path, uint32_t seed);

// init_zdr_server / deinit_server on a given record (tests use their own).
int server_init(Server& s, int external_deinit);
int server_run(Server& s);
void server_release(Server& s);

// The high-resolution clock of the record: clock_start, clock_seconds.
void clock_start(Server& s);
float clock_seconds(const Server& s);

// One pass of the main loop with the clock reading and wall-clock second
// given: returns true when it ticked. Sleeps 1 ms when it did not, unless
// sleep is false (tests). A negative wall_now reads time() inside the tick,
// after the hosts were serviced.
bool server_pass(Server& s, float clock_value, int64_t wall_now, bool sleep = true);
// Steps 3..12 of a tick (clock_now and frame_time already set); a negative
// now is read from time() after the hosts were serviced.
void server_tick(Server& s, int64_t now);
// The once-per-second timed map change (tick step 7.1).
void timed_map_change(Server& s, int64_t now);

// Sets map_name from a map file's path.
void server_set_map_name(Server& s, const char* path);

// The process-wide server used by the exported functions.
Server& the_server();

extern "C" {
int zdr_server(int external_deinit);
int init_zdr_server(int external_deinit);
int run_zdr_server();
void deinit_server();
}
