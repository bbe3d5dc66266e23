// Join sequence and map transfer. slot = -1 sends to every connected peer.
#pragma once

struct Server;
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
void send_state_data(Server& s, int slot);
