/*
 * Flattens the live game into a record that can be read later without going back to the game. One
 * pass over the match, settings, player slots and counters writes plain values into storage the
 * caller owns. Joined players are packed together, but each keeps its slot number, because names
 * and round-trip times are looked up by slot. The names and tick record reached through the source
 * are copied, so those pointers need to last only for the call.
 */
#include "observe/snapshot.h"

#include <cstring>

#include "game/game.h"
#include "net/counters.h"
#include "net/send.h"
#include "stats/stats.h"

// No lock is taken and the fields are read one after another, so the game must not change during
// the call, or the scores, players and counters could come from different moments.
void snapshot_take(const Game& s, const SnapshotSource& src, ObserveSnapshot& out) {
  const Match& m = s.match;
  // The length is that of the destination, not of the string: the source must have 32 readable
  // bytes here and 64 for the map name, even when the text is short.
  std::memcpy(out.server_name, src.server_name, sizeof out.server_name);
  std::memcpy(out.map_name, src.map_name, sizeof out.map_name);
  out.clock = s.tick.clock_now;
  out.wall = s.tick.now;
  out.mode = m.game_mode;
  out.max_players = static_cast<int32_t>(src.max_players);
  out.connected = m.player_count;
  out.team_score[0] = m.team_score[0];
  out.team_score[1] = m.team_score[1];
  out.cap_limit = m.cap_limit;
  for (int t = 0; t < 2; t++) {
    std::memcpy(out.team_name[t], s.settings->teams[t].name, sizeof out.team_name[t]);
    // The settings hold the colour bytes in the opposite order, so the indexes are mirrored: a
    // stored 255, 0, 0 becomes 0, 0, 255, which is blue.
    out.team_rgb[t][0] = s.settings->teams[t].colour[2];
    out.team_rgb[t][1] = s.settings->teams[t].colour[1];
    out.team_rgb[t][2] = s.settings->teams[t].colour[0];
    out.spawn[t] = m.team_spawn_area[t];
  }
  // The limit keeps the loop inside the fixed array. Entries past the count are not cleared, so
  // readers must stop at objective_count.
  out.objective_count = m.objective_count <= MAX_OBJECTIVES ? m.objective_count : MAX_OBJECTIVES;
  for (uint32_t i = 0; i < out.objective_count; i++) {
    const Objective& o = m.objectives[i];
    out.objectives[i] = SnapshotObjective{o.x, o.y, o.z, o.holder, o.capturing_team, o.capture_progress};
  }
  // Starts from zero because the count is also the write position, and the record may have been
  // filled before.
  out.player_count = 0;
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = m.players[i];
    // A connection that has not picked a side is left out here though player_count may include it,
    // so connected can exceed the number of listed players.
    if (!p.connected || p.team < 0) continue;
    // Packing separates index from slot: with players joined in slots 0 and 3, the second entry
    // has index 1 and slot 3.
    SnapshotPlayer& sp = out.players[out.player_count++];
    sp.slot = i;
    std::memcpy(sp.name, s.slots[i].name, sizeof sp.name);
    // The fixed-size copy may bring no terminator, so the last byte is forced to zero, and a name
    // that fills all 16 bytes loses its last one.
    sp.name[sizeof sp.name - 1] = 0;
    sp.team = team_side(p.team);
    sp.score = p.score;
    sp.rtt_ms = net_round_trip_time(*s.out, i);
    sp.alive = p.alive;
    sp.x = p.position.x, sp.y = p.position.y, sp.z = p.position.z;
  }
  overlay_of(s, out.overlay);

  out.ticks = *src.ticks;  // a copy of a few kilobytes; sorting and charting it is the reader's work

  std::memcpy(out.messages_received, s.counters->messages_received, sizeof out.messages_received);
  out.joins_total = s.counters->joins;
  out.map_transfers = src.map_transfers;
  out.stats_dropped = stats_dropped(s.stats);
}
