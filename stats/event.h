// What the game tells the statistics store: small fixed records, copied
// into the queue by the tick and turned into rows by the writer thread.
// Nothing here allocates or refers to live game state.
#pragma once
#include <cstdint>
#include <cstring>

enum StatsEventKind : uint8_t {
  STATS_MATCH_STARTED = 1,
  STATS_MATCH_ENDED,
  STATS_PLAYER_JOINED,
  STATS_PLAYER_LEFT,
  STATS_TEAM_CHANGED,
  STATS_KILL,
  STATS_CAPTURE,
  STATS_TERRITORY,
  STATS_BLOCK_BUILT,
  STATS_BLOCK_DUG,
  STATS_GRENADE_THROWN,
};

// How a player died, as the store counts it.
enum StatsDeathCause : uint8_t {
  DEATH_WEAPON = 0,       // a body shot or the spade
  DEATH_HEADSHOT = 1,
  DEATH_GRENADE = 2,
  DEATH_FALL = 3,
  DEATH_TEAM_CHANGE = 4,  // changing team or weapon kills the player too
  DEATH_CAUSES = 5,
};

constexpr int STATS_NO_SLOT = 255;
constexpr int STATS_NO_TEAM = -1;
constexpr int STATS_MAP_NAME = 64;
constexpr int STATS_PLAYER_NAME = 16;

struct StatsMatchStarted {
  char map[STATS_MAP_NAME];  // as people see it: file name without folder and ".vxl"
  uint32_t seed;             // of a generated map (has_seed)
  uint8_t has_seed;
  uint8_t mode;              // 0 ctf, 1 tc
  uint8_t cap_limit;
  uint8_t players_stay;      // after a win; after a map change everybody joins again
};

struct StatsMatchEnded {
  int8_t winner;  // team 0 or 1, or STATS_NO_TEAM when the map changed first
  int32_t score[2];
};

struct StatsPlayerJoined {
  char name[STATS_PLAYER_NAME];
  uint32_t address;  // IPv4, network byte order
  int8_t team;       // 0, 1, or STATS_NO_TEAM
};

struct StatsEvent {
  uint8_t kind;   // StatsEventKind
  uint8_t slot;   // the player it is about; for a kill the killer (STATS_NO_SLOT: nobody)
  uint8_t other;  // kill: the victim
  uint8_t cause;  // kill: StatsDeathCause
  int8_t team;    // team change: the new team
  int64_t time;   // wall-clock second
  union {
    StatsMatchStarted started;
    StatsMatchEnded ended;
    StatsPlayerJoined joined;
  };
};

// Builders, so that a hook in the game is one line.
inline StatsEvent stats_event(StatsEventKind kind, int64_t time, int slot) {
  StatsEvent e;
  std::memset(static_cast<void*>(&e), 0, sizeof e);
  e.kind = kind;
  e.time = time;
  e.slot = static_cast<uint8_t>(slot);
  return e;
}

inline void stats_copy_text(char* out, size_t cap, const char* in) {
  size_t n = 0;
  for (; n + 1 < cap && in[n] != 0; n++) out[n] = in[n];
  out[n] = 0;
}

inline StatsEvent stats_match_started(int64_t time, const char* map, int mode, int cap_limit,
                                      bool has_seed, uint32_t seed, bool players_stay = false) {
  StatsEvent e = stats_event(STATS_MATCH_STARTED, time, STATS_NO_SLOT);
  stats_copy_text(e.started.map, sizeof e.started.map, map);
  e.started.mode = static_cast<uint8_t>(mode);
  e.started.cap_limit = static_cast<uint8_t>(cap_limit);
  e.started.has_seed = has_seed ? 1 : 0;
  e.started.seed = seed;
  e.started.players_stay = players_stay ? 1 : 0;
  return e;
}

inline StatsEvent stats_match_ended(int64_t time, int winner, int score1, int score2) {
  StatsEvent e = stats_event(STATS_MATCH_ENDED, time, STATS_NO_SLOT);
  e.ended.winner = static_cast<int8_t>(winner);
  e.ended.score[0] = score1;
  e.ended.score[1] = score2;
  return e;
}

inline StatsEvent stats_player_joined(int64_t time, int slot, const char* name, int team,
                                      uint32_t address) {
  StatsEvent e = stats_event(STATS_PLAYER_JOINED, time, slot);
  stats_copy_text(e.joined.name, sizeof e.joined.name, name);
  e.joined.team = static_cast<int8_t>(team);
  e.joined.address = address;
  return e;
}

inline StatsEvent stats_team_changed(int64_t time, int slot, int team) {
  StatsEvent e = stats_event(STATS_TEAM_CHANGED, time, slot);
  e.team = static_cast<int8_t>(team);
  return e;
}

inline StatsEvent stats_kill(int64_t time, int killer, int victim, StatsDeathCause cause) {
  StatsEvent e = stats_event(STATS_KILL, time, killer);
  e.other = static_cast<uint8_t>(victim);
  e.cause = cause;
  return e;
}
