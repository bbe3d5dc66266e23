// Territory control: presence near each territory sets a capture rate,
// progress builds at 0.05 per second per net attacker, and a completed
// capture changes the owner and may win the match.
#include <cmath>

#include "base/rng.h"
#include "game/match.h"
#include "net/messages.h"
#include "net/send.h"
#include "stats/stats.h"
#include "game/game.h"

namespace {

// A joining player starts in one of its team's territories, chosen
// uniformly; none when the team holds none.
bool join_spawn_point(const Game& s, int team, Point3& at) {
  const Match& m = s.match;
  const uint32_t count = m.objective_count < MAX_OBJECTIVES ? m.objective_count : MAX_OBJECTIVES;
  int held[MAX_OBJECTIVES];
  int n = 0;
  for (uint32_t i = 0; i < count; i++)
    if (m.objectives[i].holder == team) held[n++] = static_cast<int>(i);
  if (n == 0) return false;
  const Objective& o = m.objectives[held[zdr_rand() % n]];
  at = random_point_in_area(s, Area{o.area_min_x, o.area_min_y, o.area_max_x, o.area_max_y});
  return true;
}

bool present(const Player& p, const Objective& o) {
  return std::fabs(p.eye.x - o.x) < 16.0f && std::fabs(p.eye.y - o.y) < 16.0f;
}

bool on_territory(const Player& p, const Objective& o) {
  return std::fabs(p.eye.x - o.x) < 2.0f && std::fabs(p.eye.y - o.y) < 2.0f &&
         std::fabs(p.eye.z - (o.z - 2.25f)) < 2.0f;
}

void send_progress(Game& s, int index, const Objective& o, int rate) {
  uint8_t m[LEN_CAPTURE_PROGRESS];
  build_capture_progress(m, index, o.capturing_team, rate, o.capture_progress);
  send_to_all(s, m, sizeof m, SEND_RELIABLE);
}

void send_capture(Game& s, int index, int won, int owner) {
  uint8_t m[LEN_TERRITORY_CAPTURE];
  build_territory_capture(m, index, won, owner);
  send_to_all(s, m, sizeof m, SEND_RELIABLE);
}

// Phase 1: count the players near territory i, restock those standing on
// it, and work out the net rate; a change is announced and stored only when
// there is progress to show or the attackers gain.
void update_presence(Game& s, int i, int64_t now) {
  Match& m = s.match;
  Objective& o = m.objectives[i];
  o.players_in_area[0] = 0;
  o.players_in_area[1] = 0;
  for (int slot = 0; slot < MAX_PLAYERS; slot++) {
    const Player& p = m.players[slot];
    if (!takes_part(p) || !present(p, o)) continue;
    o.players_in_area[p.team]++;
    if (on_territory(p, o)) restock_player(s, slot, now);
  }
  const int a = o.players_in_area[0], b = o.players_in_area[1];
  int rate;
  if (o.holder == 0 || o.holder == 1) {
    o.capturing_team = o.holder == 0 ? 1 : 0;
    rate = o.players_in_area[o.capturing_team] - o.players_in_area[o.holder];
  } else {
    const int previous = o.capturing_team;
    if (a > b) {
      o.capturing_team = 0;
      rate = a - b;
    } else if (b > a) {
      o.capturing_team = 1;
      rate = b - a;
    } else {
      rate = 0;
    }
    if (o.capturing_team != previous) o.capture_progress = 0.0f;
  }
  if (rate != o.capture_rate && (o.capture_progress > 0.0f || rate > 0)) {
    send_progress(s, i, o, rate);
    o.capture_rate = rate;
  }
}

// Phase 3 for one territory whose progress is complete; returns true when
// the capture won the match (and everything has been placed anew).
bool complete_capture(Game& s, int i) {
  Match& m = s.match;
  Objective& o = m.objectives[i];
  o.capture_progress = 0.0f;
  o.capture_rate = 0;
  if (o.holder == 0 || o.holder == 1) m.team_score[o.holder]--;
  const int winner = o.capturing_team == 0 ? 0 : 1;
  o.holder = winner;
  m.team_score[winner]++;
  // Taken by the capturing team's players near it.
  for (int slot = 0; slot < MAX_PLAYERS; slot++) {
    const Player& p = m.players[slot];
    if (takes_part(p) && p.team == winner && present(p, o))
      stats_record(s.stats, stats_event(STATS_TERRITORY, s.tick.now, slot));
  }
  bool won = true;
  for (uint32_t k = 0; k < m.objective_count && k < MAX_OBJECTIVES; k++) {
    const int h = m.objectives[k].holder;
    if (h != winner && h != 2) won = false;
  }
  if (!won) {
    send_capture(s, i, 0, winner);
    return false;
  }
  stats_record(s.stats, stats_match_ended(s.tick.now, winner, m.team_score[0], m.team_score[1]));
  m.matches_won++;
  tc_place_objectives(s);
  send_capture(s, i, 1, winner);
  announce_objectives(s, true);
  for (int slot = 0; slot < MAX_PLAYERS; slot++)
    if (joined_alive(m.players[slot])) tc_spawn_player(s, slot);
  return true;
}

}  // namespace

void tc_tick_objectives(Game& s, int64_t now) {
  Match& m = s.match;
  const uint32_t count = m.objective_count < MAX_OBJECTIVES ? m.objective_count : MAX_OBJECTIVES;
  for (uint32_t i = 0; i < count; i++) update_presence(s, static_cast<int>(i), now);
  for (uint32_t i = 0; i < count; i++) {
    Objective& o = m.objectives[i];
    if (o.capture_rate == 0) continue;
    float progress = o.capture_progress + static_cast<float>(o.capture_rate) * s.tick.frame_time * 0.05f;
    o.capture_progress = progress < 0.0f ? 0.0f : (progress > 1.0f ? 1.0f : progress);
  }
  for (uint32_t i = 0; i < count; i++) {
    const Objective& o = m.objectives[i];
    if (o.capture_rate > 0 && o.capture_progress >= 1.0f && complete_capture(s, static_cast<int>(i)))
      break;
  }
}

const ModeRules TC_RULES{8, join_spawn_point, nullptr};
