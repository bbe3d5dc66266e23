// Match state: the per-mode operation table, random placement points and the
// fresh match made at start and at every map change.
#include <cstring>

#include "game/match.h"
#include "base/rng.h"
#include "game/game.h"
#include "world/map.h"

void install_game_mode(Match& match, int mode) {
  if (mode == MODE_CTF) {
    match.game_mode = MODE_CTF;
    match.ops = GameModeOps{ctf_settle_objectives, ctf_write_mode_state, ctf_place_objectives,
                            ctf_tick_objectives, ctf_spawn_player};
  } else {
    match.game_mode = MODE_TC;
    match.ops = GameModeOps{tc_settle_objectives, tc_write_mode_state, tc_place_objectives,
                            tc_tick_objectives, tc_spawn_player};
  }
}

const ModeRules& mode_rules(int game_mode) {
  static constexpr ModeRules no_mode{5, nullptr, nullptr};
  if (game_mode == MODE_CTF) return CTF_RULES;
  if (game_mode == MODE_TC) return TC_RULES;
  return no_mode;
}

void release_carried(Game& s, int slot) {
  const ModeRules& rules = mode_rules(s.match.game_mode);
  if (rules.release_carried != nullptr) rules.release_carried(s, slot);
}

static int column_of(float c) {
  const int v = static_cast<int>(c);
  return v < 0 ? 0 : (v > MAP_SIZE - 1 ? MAP_SIZE - 1 : v);
}

static float top_at(const Game& s, float x, float y) {
  if (s.map == nullptr) return 63.0f;
  return static_cast<float>(map_top_z(*s.map, column_of(x), column_of(y)));
}

// One draw in min..max-1. An empty range yields min; the draw is made anyway
// so the generator's sequence does not depend on the area.
static int draw_in(int min, int max) {
  const int r = zdr_rand();
  const int width = max - min;
  return width > 0 ? r % width + min : min;
}

Point3 random_point_in_area(const Game& s, const Area& a) {
  Point3 p{0.0f, 0.0f, 63.0f};
  for (int attempt = 0; attempt < 32; attempt++) {
    p.x = static_cast<float>(draw_in(a.min_x, a.max_x)) + 0.5f;
    p.y = static_cast<float>(draw_in(a.min_y, a.max_y)) + 0.5f;
    p.z = top_at(s, p.x, p.y);
    if (p.z < 63.0f) break;  // not bare water
  }
  return p;
}

static float near_coordinate(float c, int size, int offset) {
  const int r = zdr_rand();
  float v = static_cast<float>(size > 0 ? r % size : 0) + c;
  v = v - static_cast<float>(size / 2) + static_cast<float>(offset);
  if (v < 0.0f) v = 0.0f;
  if (v > 511.0f) v = 511.0f;
  return v;
}

Point3 random_point_near(const Game& s, float cx, float cy, int size, int offset) {
  Point3 p{0.0f, 0.0f, 63.0f};
  for (int attempt = 0; attempt < 32; attempt++) {
    p.x = near_coordinate(cx, size, offset);
    p.y = near_coordinate(cy, size, offset);
    p.z = top_at(s, p.x, p.y);
    if (p.z < 63.0f) break;
  }
  return p;
}

Match match_after_map_change(const Match& old) {
  Match m{};
  // What carries over: the mode and its rules (a change may install another
  // afterwards), the capture limit, the count of won matches, the clock of
  // world updates, and the players, who stay connected but choose a team
  // again and start with no score. Objectives and team scores are placed
  // afresh for the new map; grenades and a running vote end with the old one.
  m.game_mode = old.game_mode;
  m.ops = old.ops;
  m.cap_limit = old.cap_limit;
  m.matches_won = old.matches_won;
  m.world_update_time = old.world_update_time;
  m.team_score[0] = old.team_score[0];
  m.team_score[1] = old.team_score[1];
  m.player_count = old.player_count;
  for (int i = 0; i < MAX_PLAYERS; i++) {
    m.players[i] = old.players[i];
    m.players[i].team = -1;
    m.players[i].score = 0;
  }
  m.vote_target = -1;
  return m;
}

void begin_next_match(Game& s) {
  s.match = match_after_map_change(s.match);
  // Back to the aligned start of the edit scratch the map already uses.
  if (s.map != nullptr && s.map->edit.scratch_block != nullptr)
    map_attach_scratch(*s.map, s.map->edit.scratch_block);
}
