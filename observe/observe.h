// Seeing the server from outside without joining it: the tick publishes
// snapshots of what may be seen, and the HTTP endpoint (its own thread)
// serves them. Started and stopped by the shell; off unless "server:http"
// names an address.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "observe/snapshot.h"

struct HttpEndpoint;
struct Map;
struct StatsReader;

constexpr double SNAPSHOT_INTERVAL = 0.25;  // seconds between publications
constexpr double PICTURE_INTERVAL = 1.0;    // the map's picture is redrawn at most this often
constexpr int PICTURE_BANDS_PER_TICK = 8;   // bands of rows drawn in one tick (32 rows)
constexpr double PICTURE_WANTED_SECONDS = 30.0;  // redrawn for this long after /map.png was asked

struct Observe {
  // The hand-over: the tick replaces latest, readers copy the pointer.
  std::mutex handover;
  std::shared_ptr<const ObserveSnapshot> latest;
  // Counted by the HTTP thread at every /map.png: the picture is kept
  // current only while somebody looks at it (drawing it is a fiftieth of a
  // full match's server time).
  std::atomic<uint64_t> picture_requests{0};

  // Tick side only.
  double next_publish = 0.0;
  double next_picture = 0.0;
  uint64_t sequence = 0;
  std::vector<uint8_t> terrain;              // the picture kept current, row by row
  std::shared_ptr<const MapPicture> picture; // its last published copy
  std::shared_ptr<MapPicture> spare;         // a copy no reader holds any more, for reuse
  uint64_t picture_version = 0;
  uint64_t picture_requests_seen = 0;
  double picture_wanted_until = 0.0;         // clock value up to which changes are drawn
  int rows_drawn = 0;                        // in the last redraw (figures and tests)
  bool drawing = false;                      // a redraw is spread over ticks
  HostTotals last_totals{};                  // ENet's 32-bit counters at the last publication
  uint64_t bytes_sent = 0, packets_sent = 0, bytes_received = 0, packets_received = 0;

  HttpEndpoint* http = nullptr;
  // /stats.json asks it (null: statistics are off); stopped before http.
  StatsReader* stats_reader = nullptr;
};

// The record, with the map's picture drawn whole (no endpoint yet).
Observe* observe_new(Map* map, float clock_now);
// Starts the HTTP endpoint on an address; a failure is reported (false).
bool observe_start_http(Observe& o, const char* address);
// Stops the endpoint (joining its thread) and frees the record.
void observe_delete(Observe* o);
// Draws at most max_bands changed bands of the map's picture; hands out a
// new copy once every changed band is drawn (at most once a second, and only
// within PICTURE_WANTED_SECONDS of a request for the picture: the first
// request after a quiet while gets the last picture, the next ones a
// current one).
void observe_refresh_picture(Observe& o, Map* map, float clock_now, int max_bands);
// True while a redraw is under way or changed rows wait to be drawn for
// somebody who asked for the picture.
bool observe_picture_pending(const Observe& o, const Map* map, float clock_now);
// Publishes a snapshot filled by snapshot_take, with the game host's 32-bit
// traffic counts; the next is due SNAPSHOT_INTERVAL later.
void observe_hand_over(Observe& o, std::shared_ptr<ObserveSnapshot> snap, const HostTotals& totals,
                       float clock_now);
// The latest snapshot, from any thread; null before the first.
std::shared_ptr<const ObserveSnapshot> observe_latest(Observe& o);
