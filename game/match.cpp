// Match state: the per-mode operation table, random placement points and the
// server-wide reset done at start and at a map change.
#include <cstring>

#include "game/match.h"
#include "base/rng.h"
#include "shell/server.h"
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

static int column_of(float c) {
  const int v = static_cast<int>(c);
  return v < 0 ? 0 : (v > MAP_SIZE - 1 ? MAP_SIZE - 1 : v);
}

static float top_at(const Server& s, float x, float y) {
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

Point3 random_point_in_area(const Server& s, const Area& a) {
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

Point3 random_point_near(const Server& s, float cx, float cy, int size, int offset) {
  Point3 p{0.0f, 0.0f, 63.0f};
  for (int attempt = 0; attempt < 32; attempt++) {
    p.x = near_coordinate(cx, size, offset);
    p.y = near_coordinate(cy, size, offset);
    p.z = top_at(s, p.x, p.y);
    if (p.z < 63.0f) break;
  }
  return p;
}

void reset_server_state(Server& s) {
  Match& m = s.match;
  for (int i = 0; i < MAX_PLAYERS; i++) {
    m.players[i].team = -1;
    m.players[i].score = 0;
  }
  m.grenade_count = 0;
  m.vote_target = -1;
  m.vote_end_time = 0;
  m.voter_count = 0;
  std::memset(m.voters, 0, sizeof m.voters);
  s.map_change_time = 0;
  // Back to the aligned start of the edit scratch the map already uses.
  if (s.map != nullptr && s.map->edit.scratch_block != nullptr)
    map_attach_scratch(*s.map, s.map->edit.scratch_block);
}
