// Capture the flag: pickups, captures, the win at the capture limit, drops
// and base restocks.
#include <cmath>

#include "game/match.h"
#include "net/messages.h"
#include "net/send.h"
#include "stats/stats.h"
#include "game/game.h"
#include "world/map.h"

namespace {

// The player stands on the objective: its eye is about 2.25 above the voxel
// the objective rests in.
bool at_objective(const Player& p, const Objective& o) {
  return std::fabs(p.eye.x - o.x) < 2.0f && std::fabs(p.eye.y - o.y) < 2.0f &&
         std::fabs(p.eye.z - (o.z - 2.25f)) < 2.0f;
}

void send_intel_capture(Game& s, int slot, int won) {
  uint8_t m[LEN_INTEL_CAPTURE];
  build_intel_capture(m, slot, won);
  send_to_all(s, m, sizeof m, SEND_RELIABLE);
}

// A joining player starts in its team's spawn area.
bool join_spawn_point(const Game& s, int team, Point3& at) {
  at = random_point_in_area(s, s.match.team_spawn_area[team]);
  return true;
}

void win_match(Game& s, int slot) {
  Match& m = s.match;
  const int team = m.players[slot].team;
  // The winning capture is the limit's: the score stands at it when the match ends.
  stats_record(s.stats, stats_match_ended(s.tick.now, team, team == 0 ? m.cap_limit : m.team_score[0],
                                          team == 1 ? m.cap_limit : m.team_score[1]));
  m.matches_won++;
  ctf_place_objectives(s);
  send_intel_capture(s, slot, 1);
  announce_objectives(s, false);
  for (int i = 0; i < MAX_PLAYERS; i++) {
    if (!joined_alive(m.players[i])) continue;
    const Point3 p = random_point_in_area(s, m.team_spawn_area[team_side(m.players[i].team)]);
    reset_player_at(s, i, p.x, p.y);
    broadcast_create_player(s, i, p.x, p.y, p.z);
  }
}

void capture(Game& s, int slot) {
  Match& m = s.match;
  Player& p = m.players[slot];
  const int team = p.team, enemy = 1 - team;
  p.score += 10;
  stats_record(s.stats, stats_event(STATS_CAPTURE, s.tick.now, slot));
  if (m.team_score[team] + 1 >= m.cap_limit) {
    win_match(s, slot);
    return;
  }
  Objective& intel = m.objectives[enemy];
  const Point3 home = random_point_in_area(s, m.objective_area[enemy]);
  intel.x = home.x;
  intel.y = home.y;
  intel.z = home.z;
  m.team_score[team]++;
  intel.holder = -1;
  send_intel_capture(s, slot, 0);
  uint8_t msg[LEN_OBJECTIVE_POSITION];
  build_objective_position(msg, enemy, 0, intel.x, intel.y, intel.z);
  send_to_all(s, msg, sizeof msg, SEND_RELIABLE);
}

}  // namespace

void ctf_tick_objectives(Game& s, int64_t now) {
  Match& m = s.match;
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = m.players[i];
    if (!takes_part(p)) continue;
    const int enemy = 1 - p.team;
    if (at_objective(p, m.objectives[2 + p.team])) {
      if (m.objectives[enemy].holder == p.id)
        capture(s, i);
      else
        restock_player(s, i, now);
    }
    // The capture above re-placed the enemy intel first, so it is only picked
    // up again if the new point happens to be within reach.
    Objective& intel = m.objectives[enemy];
    if (intel.holder == -1 && at_objective(p, intel)) {
      intel.holder = p.id;
      uint8_t msg[LEN_INTEL_PICKUP];
      build_intel_pickup(msg, p.id);
      send_to_all(s, msg, sizeof msg, SEND_RELIABLE);
    }
  }
}

void drop_intel(Game& s, int slot) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  Match& m = s.match;
  // In territory control objectives 0 and 1 are territories whose holder is
  // a team number, not a carrier.
  if (m.game_mode != MODE_CTF) return;
  const Player& p = m.players[slot];
  if (p.team != 0 && p.team != 1) return;
  Objective& intel = m.objectives[1 - p.team];
  if (intel.holder != slot) return;
  intel.x = p.position.x;
  intel.y = p.position.y;
  int x = static_cast<int>(intel.x), y = static_cast<int>(intel.y);
  x = x < 0 ? 0 : (x > MAP_SIZE - 1 ? MAP_SIZE - 1 : x);
  y = y < 0 ? 0 : (y > MAP_SIZE - 1 ? MAP_SIZE - 1 : y);
  const int z = static_cast<int>(p.position.z);
  intel.z = static_cast<float>(s.map != nullptr ? map_floor_z(*s.map, x, y, z) : 63);
  intel.holder = -1;
  uint8_t msg[LEN_INTEL_DROP];
  build_intel_drop(msg, slot, intel.x, intel.y, intel.z);
  send_to_all(s, msg, sizeof msg, SEND_RELIABLE);
}

void restock_player(Game& s, int slot, int64_t now) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  Player& p = s.match.players[slot];
  if (now <= p.next_restock_time) return;
  const Weapon& w = weapon_of(p);
  if (p.blocks >= 50 && p.clip_ammo >= w.clip_size && p.reserve_ammo >= w.reserve_size &&
      p.grenades >= 3 && p.health >= 100)
    return;
  refill_player(p);
  uint8_t msg[LEN_RESTOCK];
  build_restock(msg, p.id);
  send_to_slot(s, slot, msg, sizeof msg, SEND_RELIABLE);
  p.next_restock_time = now + 3;
}

const ModeRules CTF_RULES{5, join_spawn_point, drop_intel};
