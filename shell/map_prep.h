// A map change's slow part, done by the map worker while the change is
// announced: reading and decoding the file (after generating it, for a
// generated map), removing its floating pieces and compressing its copy for
// the joins, into a map record of its own. The tick that performs the change
// then only swaps the records; the old ones are freed on the worker.
//
// The file is read when the change is scheduled. At the change the tick
// compares the file's identity (device, inode, size, modification time)
// with what was read; a file replaced in between is prepared again.
//
// Decoding draws earth colours from the game's generator. The worker draws
// from a copy of its state taken when the preparation starts, and at the
// swap the game's generator moves on by as many draws, so everything drawn
// after the change is what it would have been.
#pragma once
#include <cstdint>

#include "platform/platform.h"

struct Map;
struct MapStreamCache;
struct Server;

struct PreparedMap {
  uint64_t generation;  // of the scheduled change it was made for
  FileIdentity file;    // the file as it was read
  int status;           // MAP_READ_OK, MAP_READ_NO_FILE or MAP_READ_REFUSED
  char reason[128];     // why it was refused
  Map* map;             // MAP_READ_OK: decoded, floating pieces removed
  MapStreamCache* stream;  // MAP_READ_OK: its joins' copy (null: compression failed)
  uint64_t rng_draws;   // what decoding drew from the generator
};

// Lifetime: the process (part of Server). Zero is "nothing prepared".
struct MapPrep {
  uint64_t generation;  // rises with every scheduled change
  bool wanted;          // the pending change is to be prepared (not one set by hand)
  uint64_t job;         // the worker's job making result (0: none started)
  PreparedMap* result;  // written by the worker until its job finished
  Map* old_map;         // the records a change replaced, to be freed on the worker
  MapStreamCache* old_stream;
};

// Forgets what was prepared for an earlier change and starts preparing
// s.map_file_name for the pending one (generating it first when the plan
// says so), unless the worker is busy: map_prep_step starts it later.
void map_prep_schedule(Server& s);
// Every tick: starts a preparation that could not start yet and frees
// replaced records on the worker.
void map_prep_step(Server& s);
// The finished preparation of the pending change whose file is still the
// one read, or null (none asked for, still running, or stale: then a new one
// is started). Taken over by the caller.
PreparedMap* map_prep_take(Server& s);
// True while a preparation for the pending change runs or waits to start.
bool map_prep_pending(const Server& s);
// True when the preparation is done and made a map (not yet checked for a
// changed file).
bool map_prep_has_map(const Server& s);
// Puts the prepared map in place of the server's map (and its copy for the
// joins in place of the current one); the replaced records go to the worker
// to be freed. The result's own record is freed.
void map_prep_swap_in(Server& s, PreparedMap* p);
// Frees a result that is not used (on this thread: it may hold a map).
void map_prep_free(PreparedMap* p);
// Tests and benchmarks: starts what waits and waits until the worker is
// done with it, so that a change is due with its preparation finished.
void map_prep_wait(Server& s);
// Ends every preparation (waits for the worker) and frees what it holds.
void map_prep_stop(Server& s);
