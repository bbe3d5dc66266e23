// What the outside may see of the server, copied from the live state by the
// tick a few times a second. A published snapshot is never changed again,
// so the HTTP thread reads it without any lock on live state.
#pragma once
#include <cstdint>
#include <memory>

#include "game/match.h"
#include "net/counters.h"
#include "observe/map_image.h"
#include "observe/tick_metrics.h"

struct Game;

struct SnapshotPlayer {
  int32_t slot;
  char name[16];
  int32_t team;     // 0 or 1 (joined players only)
  int32_t score;
  uint32_t rtt_ms;  // ENet's round-trip time
  int32_t alive;
  float x, y, z;
};

struct SnapshotObjective {
  float x, y, z;
  int32_t holder;          // ctf intel: carrier slot or -1; tc: owner 0, 1, 2 = neutral
  int32_t capturing_team;  // tc: 2 = none
  float capture_progress;  // tc: 0..1
};

// Terrain of the map, shared by snapshots until the map changes.
struct MapPicture {
  uint64_t version;  // rises whenever rows were drawn again
  uint8_t rgb[MAP_IMAGE_BYTES];
};

struct ObserveSnapshot {
  uint64_t sequence;       // rises with every publication
  double clock;            // the tick's clock (seconds) when taken
  int64_t wall;            // the tick's wall-clock second

  char server_name[32];
  char map_name[64];
  int32_t mode;            // GameMode
  int32_t max_players;
  int32_t connected;       // slots in use
  int32_t team_score[2];
  int32_t cap_limit;
  char team_name[2][10];
  uint8_t team_rgb[2][3];  // red, green, blue
  uint32_t objective_count;
  SnapshotObjective objectives[MAX_OBJECTIVES];
  Area spawn[2];
  int32_t player_count;    // joined players in players[]
  SnapshotPlayer players[MAX_PLAYERS];
  MapOverlay overlay;

  // Ticks: a copy of the record (the HTTP thread works out the figures).
  TickMetrics ticks;

  // Traffic.
  uint64_t messages_received[COUNTED_TYPES];
  uint64_t joins_total;
  uint64_t bytes_sent_total;
  int32_t map_transfers;   // peers receiving the map now
  uint64_t stats_dropped;  // statistics events lost to a full queue

  std::shared_ptr<const MapPicture> picture;
};

// What a snapshot takes from the process besides the game's view.
struct SnapshotSource {
  const char* server_name;
  const char* map_name;
  uint32_t max_players;
  const TickMetrics* ticks;
  int32_t map_transfers;  // peers receiving the map now
};

// Fills everything but picture, sequence and bytes_sent_total from the game
// as it is now and the process's values.
void snapshot_take(const Game& g, const SnapshotSource& src, ObserveSnapshot& out);
