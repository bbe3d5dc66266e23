// Map changes: the console's, the rotation's and generated maps. A change is
// announced to every client ten seconds ahead and done by the main loop at
// the first new second at or after its time.
#pragma once
#include <cstdint>

#include "ops/rotation_file.h"

struct Server;

// What a scheduled change plays besides its file.
struct MapPlan {
  bool set_mode = false;  // change the game mode to mode
  int32_t mode = 0;
  int32_t cap_limit = 0;  // 0: keep the capture limit
  bool generate = false;  // the file is made by the generator from seed first
  uint32_t seed = 0;
  int32_t rotation_entry = -1;  // the rotation entry it plays, -1 none
};

constexpr const char* GENERATED_MAP = "vxl/lastgen.vxl";
constexpr int MAP_CHANGE_DELAY = 10;

// Announces a change to path (MapChange to all, console text 42) and
// schedules it; replaces a change already pending.
// The fresh match of a new map (or of the start): the game's next match,
// and no map change pending.
void reset_server_state(Server& s);

void schedule_map_change(Server& s, const char* path, const MapPlan& plan);
// The same for a map the generator makes from seed (written to
// GENERATED_MAP on a worker thread meanwhile); reports the seed.
void schedule_generated_map(Server& s, uint32_t seed, MapPlan plan);
// Generates the map of seed into the server's map now and saves it as
// GENERATED_MAP (start-up only: it takes a while); reports the seed.
void generate_map_now(Server& s, uint32_t seed);

// The timed map change (tick step 7.1), looked at every tick: at the first
// new second at or after its time, or as soon after it as the worker has
// the map ready; a change whose file did not open is tried every second.
void timed_map_change(Server& s, int64_t now, bool new_second);
// Ends the map worker (waits for a map being made) and frees what it prepared.
void stop_map_worker(Server& s);
