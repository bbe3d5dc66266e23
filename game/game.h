// The game's view: everything a game rule may see and change, handed to
// every function of game/. It never holds the process: the match is its own,
// the map, the slots and the outbox belong to others and are lent to it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "game/match.h"
#include "game/settings.h"
#include "net/outbox.h"
#include "net/send.h"
#include "net/slot.h"

struct Map;
struct ObserveCounters;
struct Stats;

// Lifetime: one tick. Its clocks, passed by value to the tick body.
struct TickClock {
  float clock_now;   // seconds of the high-resolution clock
  float frame_time;  // seconds since the previous tick
  int64_t now;       // the wall-clock second, read once per tick
};

struct Game {
  Match match;                // lifetime: the match (made afresh at every map change)
  Map* map;                   // lifetime: the map (owned by the process)
  Slot* slots;                // MAX_PLAYERS connection slots (owned by the network side)
  Outbox* out;                // sends to clients (owned by the network side)
  GameSettings* settings;     // colours and team names (the configuration's)
  ObserveCounters* counters;  // joins counted for monitoring (the network side's)
  Stats* stats;               // statistics hand-over (the process's); null: statistics off
  TickClock tick;             // the current tick's clocks
  int32_t player_count_changed;  // set when a slot is taken or freed; the shell clears it
};

// Send groups of the view (each sends one copy to each listed player's peer).
inline void send_to_slot(Game& g, int slot, const uint8_t* data, size_t len, uint32_t flags) {
  send_to_slot(*g.out, slot, data, len, flags);
}
inline void send_to_slots(Game& g, uint32_t slots, const uint8_t* data, size_t len, uint32_t flags) {
  send_to_slots(*g.out, slots, data, len, flags);
}
inline void send_to_all(Game& g, const uint8_t* data, size_t len, uint32_t flags) {
  send_to_all(*g.out, data, len, flags);
}
