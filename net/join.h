// Join sequence and map transfer. slot = -1 sends to every connected peer.
#pragma once
#include <cstdint>

struct Server;
struct Player;
struct MapStreamCache;

void send_map(Server& s, int slot);
// Keeps the compressed copy of the map for joins up to date: compresses again
// at most max_bands of the bands that edits changed (a few per tick keep the
// cost of a join small; all at once after a load).
void refresh_map_transfer(Server& s, int max_bands);
// The process's one compressed copy (the fuzz targets put it back after each
// input together with the map).
MapStreamCache& map_stream_cache();
void send_existing_players(Server& s, int slot);
// Also starts the time limit for joining of each recipient not yet joined.
void send_state_data(Server& s, int slot);

// The time limit ("server:jointimeout" seconds, 0 = none) for a connected
// client to send its Join after the state data.
void start_join_deadline(Server& s, Player& p);
// Disconnects every connected client whose time to join has passed (once a
// second); one whose map and state data still wait to go out is not counted
// against its time yet.
void drop_late_joiners(Server& s, int64_t now);
