// The network side of the join sequence: the map transfer and the time
// limit for joining. slot = -1 sends to every connected peer.
#pragma once
#include <cstdint>

struct Net;
struct MapStreamCache;

void send_map(Net& net, int slot);
// Brings the compressed copy of the map for joins up to date: compresses
// again at most max_bands of the bands that edits changed (all at once after
// a load).
void refresh_map_transfer(Net& net, int max_bands);
// Once per tick: compresses, within a small budget, the bands that joins
// and map changes took, and readies their transfers. Between joins it has
// nothing to do.
void work_map_transfers(Net& net);
// The process's one compressed copy (the fuzz targets put it back after each
// input together with the map).
MapStreamCache& map_stream_cache();

// The time limit (the join timeout in seconds, 0 = none) for a connected
// client to send its first Join, counted from now (when its first state data
// went out). State data after that (a map change) does not start it again.
void start_join_deadline(Net& net, int slot, int64_t now);
// Once the slot's occupant has joined, the limit is over for its connection.
void note_joined(Net& net, int slot);
// Disconnects every connected client whose time to join has passed (once a
// second); one whose first map and state data still wait to go out is not
// counted against its time yet.
void drop_late_joiners(Net& net, int64_t now);
