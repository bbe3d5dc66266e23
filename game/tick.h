// The per-tick player update and the world-update broadcast.
#pragma once
#include <cstdint>

struct Server;
struct Match;

void tick_players(Server& s, int64_t now);
void complete_reload_step(Server& s, int id);
void broadcast_world_update(Server& s);
void decay_flood_counters(Match& match);
