// The per-tick player update and the world-update broadcast.
#pragma once
#include <cstdint>

struct Game;
struct Slot;

void tick_players(Game& s, int64_t now);
void complete_reload_step(Game& s, int id);
void broadcast_world_update(Game& s);
// Pays off the flood rule once a second (three lines) for every slot.
void decay_flood_counters(Slot* slots);
