// Match state: mode, scores, objectives, players, grenades, votes.
#pragma once
#include <cstdint>

#include "base/mode_word.h"
#include "game/player.h"
#include "sim/grenade.h"

struct Game;

struct Area {
  int32_t min_x, min_y, max_x, max_y;
};

struct Objective {
  int32_t area_min_x, area_min_y, area_max_x, area_max_y;
  float x, y, z;
  int32_t players_in_area[2];
  int32_t holder;
  int32_t capture_rate;
  int32_t capturing_team;
  float capture_progress;
};

struct Point3 {
  float x, y, z;
};

struct GameModeOps {
  void (*settle_objectives)(Game& s);
  void (*write_mode_state)(const Game& s, uint8_t* message);  // the 292-byte StateData
  void (*place_objectives)(Game& s);
  void (*tick_objectives)(Game& s, int64_t now);
  void (*spawn_player)(Game& s, int slot);
};

// The rules each mode keeps beside its operations. They are looked up by the
// match's mode number (mode_rules), so they follow game_mode as it is set.
struct ModeRules {
  int respawn_seconds;
  // The first spawn point of a joining player of team 0 or 1; false: the mode
  // has none for it and the player starts at the map centre.
  bool (*join_spawn_point)(const Game& s, int team, Point3& at);
  // The player leaves play (killed or gone): what it carries goes back.
  void (*release_carried)(Game& s, int slot);
};
// A number of neither mode (a bare record) has no rules of its own: the map
// centre for a join, nothing to release, 5 seconds to respawn.
const ModeRules& mode_rules(int game_mode);
// The mode's release_carried for the slot, where the mode has one.
void release_carried(Game& s, int slot);

constexpr int MAX_GRENADES = 64;
constexpr int MAX_OBJECTIVES = 16;

// Lifetime: one match, from the start or a map change to the next map
// change, which makes a fresh one (match_after_map_change).
struct Match {
  int32_t game_mode;
  int32_t team_score[2];
  int32_t cap_limit;
  uint32_t objective_count;
  Objective objectives[MAX_OBJECTIVES];
  Area objective_area[MAX_OBJECTIVES];
  Area team_spawn_area[2];
  GameModeOps ops;

  Player players[MAX_PLAYERS];
  int32_t player_count;

  Grenade grenade_list[MAX_GRENADES];
  int32_t grenade_count;

  // Votekick.
  int32_t vote_target;
  int64_t vote_end_time;
  int32_t voter_count;
  int32_t voters[31];

  int32_t matches_won;           // counts every won match (the rotation follows it)
  float world_update_time;
};

// A living joined player on team 0 or 1: the players objectives react to.
inline bool takes_part(const Player& p) {
  return p.connected && p.alive && (p.team == 0 || p.team == 1);
}
// Team 0 or 1 for table lookups; any other stored team plays as team 1, as
// CreatePlayer and the spawn orientation already treat it.
inline int team_side(int team) { return team == 0 ? 0 : 1; }
// A joined, living player (any team >= 0): moved when a match is won.
inline bool joined_alive(const Player& p) { return p.connected && p.alive && p.team >= 0; }

// Installs the ctf (mode 0) or tc (any other) operation set and sets game_mode.
void install_game_mode(Match& match, int mode);

Point3 random_point_in_area(const Game& s, const Area& a);
Point3 random_point_near(const Game& s, float cx, float cy, int size, int offset);
// The match that follows a map change (and the first one at start): a fresh
// value with only the short list of match_after_map_change carried over.
Match match_after_map_change(const Match& old);
void begin_next_match(Game& s);
// ObjectivePosition to all for objectives 0..objective_count-1; the owner
// byte is the holder where holder_is_owner (territory control), else 0.
void announce_objectives(Game& s, bool holder_is_owner);

// The per-mode operations.
void ctf_settle_objectives(Game& s);
void ctf_write_mode_state(const Game& s, uint8_t* message);
void ctf_place_objectives(Game& s);
void ctf_tick_objectives(Game& s, int64_t now);
void ctf_spawn_player(Game& s, int slot);
void tc_settle_objectives(Game& s);
void tc_write_mode_state(const Game& s, uint8_t* message);
void tc_place_objectives(Game& s);
void tc_tick_objectives(Game& s, int64_t now);
void tc_spawn_player(Game& s, int slot);
extern const ModeRules CTF_RULES;
extern const ModeRules TC_RULES;

void drop_intel(Game& s, int slot);
void restock_player(Game& s, int slot, int64_t now);
