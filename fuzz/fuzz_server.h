// An in-process server for the fuzz targets: a flat map, capture the flag,
// four connected players of whom three have joined. No network host exists,
// so every message goes only to the send layer.
//
// Every input starts from the same state: the set-up is made once and kept
// as a snapshot (server record and map) that each run copies back, so a
// finding reproduces from its input alone.
#pragma once
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "game/handlers.h"
#include "game/match.h"
#include "game/player.h"
#include "net/join.h"
#include "net/messages.h"
#include "base/rng.h"
#include "shell/server.h"
#include "tests/support/send_log.h"
#include "world/map.h"

constexpr int FUZZ_PLAYERS = 4;  // slots 0..3 connected, 0..2 joined
constexpr uint32_t FUZZ_RNG_SEED = 12345;

// A connection admitted into slot i, as the connect event leaves it (not joined).
inline void fuzz_connect_slot(Server& s, int i) {
  Player& p = s.match.players[i];
  p.connected = 1;
  p.team = -1;
  p.id = i;
  s.slots[i].address = 0x0100007Fu + (static_cast<uint32_t>(i) << 24);
  s.match.player_count++;
}

inline void fuzz_join_slot(Server& s, int i, int team, int weapon) {
  uint8_t join[LEN_JOIN_MAX] = {MSG_JOIN};
  join[2] = static_cast<uint8_t>(weapon);
  join[11] = static_cast<uint8_t>(team);
  std::memcpy(join + 12, "fuzz", 5);
  handle_join(s, i, join, 17);
}

struct FuzzWorld {
  Server* s = nullptr;
  Server* saved[2] = {};    // the record as set up for each mode (its map pointer is s->map)
  Map* saved_map[2] = {};   // a copy of the map as set up for each mode
};

inline FuzzWorld& fuzz_world() {
  static FuzzWorld w;
  return w;
}

// Sets the server up in a mode and keeps the snapshot of it.
inline void fuzz_server_snapshot(int mode) {
  FuzzWorld& w = fuzz_world();
  Server& s = *w.s;
  for (int i = 0; i < MAX_PLAYERS; i++) s.match.players[i] = Player{};
  s.match.player_count = 0;
  zdr_srand(FUZZ_RNG_SEED);
  reset_server_state(s);
  map_fill_flat(*s.map, 40, 0x507050);
  install_game_mode(s.match, mode);
  s.match.cap_limit = 3;
  s.match.ops.place_objectives(s);
  s.tick.clock_now = 1.0f;
  s.tick.frame_time = 1.0f / 60.0f;
  s.prev_tick_time = 1.0f;
  s.tick.now = 1000000;
  s.last_second = s.tick.now;
  for (int i = 0; i < FUZZ_PLAYERS; i++) fuzz_connect_slot(s, i);
  for (int i = 0; i < FUZZ_PLAYERS - 1; i++) fuzz_join_slot(s, i, i % 2, i % 3);
  // As at start-up: the joins' compressed copy of the map is complete, so a
  // run compresses only the bands it changes.
  refresh_map_transfer(s.net, MAP_STREAM_BANDS);
  const int k = mode == MODE_CTF ? 0 : 1;
  w.saved[k] = new Server;
  std::memcpy(static_cast<void*>(w.saved[k]), &s, sizeof s);
  w.saved_map[k] = static_cast<Map*>(std::malloc(sizeof(Map)));
  if (w.saved_map[k] == nullptr) std::abort();
  std::memcpy(static_cast<void*>(w.saved_map[k]), s.map, sizeof(Map));
}

// Builds the server once with a snapshot for each mode.
inline void fuzz_server_setup() {
  FuzzWorld& w = fuzz_world();
  w.s = new Server;
  server_init_record(*w.s);
  fuzz_server_snapshot(MODE_TC);
  fuzz_server_snapshot(MODE_CTF);
}

// Back to the snapshot of a mode: the record always; the map when with_map
// (targets that cannot change the map skip the 18 MiB copy; they always use
// the same mode). The ban and admin lists a run appended are removed.
inline Server& fuzz_server_restore(int mode, bool with_map) {
  FuzzWorld& w = fuzz_world();
  Server& s = *w.s;
  const int k = mode == MODE_CTF ? 0 : 1;
  std::memcpy(static_cast<void*>(&s), w.saved[k], sizeof s);
  if (with_map) std::memcpy(static_cast<void*>(s.map), w.saved_map[k], sizeof(Map));
  zdr_srand(FUZZ_RNG_SEED);
  unlink("banlist.txt");
  unlink("adminlist.txt");
  return s;
}

inline bool fuzz_finite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Every player record finite and in range, and the match tables consistent,
// after any message stream: nullptr, or what is wrong.
FUZZ_UNTRACED inline const char* fuzz_players_problem(const Server& s) {
  const Match& m = s.match;
  int connected = 0;
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = m.players[i];
    if (!p.connected) continue;
    connected++;
    if (!fuzz_finite(p.position) || !fuzz_finite(p.eye) || !fuzz_finite(p.velocity) ||
        !fuzz_finite(p.forward) || !fuzz_finite(p.side) || !fuzz_finite(p.up))
      return "player vector not finite";
    if (p.team < -1 || p.team > 1) return "player team out of range";
    if (p.weapon < 0 || p.weapon > 2) return "player weapon out of range";
    if (s.slots[i].name[15] != 0) return "player name unterminated";
    // A dead player keeps what it had until it respawns, also across a
    // weapon change; the stock must fit the weapon only while it plays.
    if (p.team < 0 || !p.alive) continue;
    const Weapon& w = weapon_of(p);
    if (p.blocks < 0 || p.blocks > 50) return "player blocks out of range";
    if (p.grenades < 0 || p.grenades > 3) return "player grenades out of range";
    if (p.clip_ammo < 0 || p.clip_ammo > w.clip_size) return "player clip out of range";
    if (p.reserve_ammo < 0 || p.reserve_ammo > w.reserve_size) return "player reserve out of range";
    if (p.health > 100 || p.health <= 0) return "living player's health out of range";
  }
  if (connected != m.player_count) return "player_count differs from the connected slots";
  if (m.grenade_count < 0 || m.grenade_count > MAX_GRENADES) return "grenade count out of range";
  // A throw along an absurd (huge but finite) view vector may fly off to
  // infinity, which flight and explosion are built to take (the voxel index
  // is clamped, the reach tests fail, no BlockAction leaves the map); its
  // velocity stays finite and its position is never NaN.
  for (int g = 0; g < m.grenade_count; g++) {
    const Vec3 at = m.grenade_list[g].position;
    if (!fuzz_finite(m.grenade_list[g].velocity)) return "grenade velocity not finite";
    if (std::isnan(at.x) || std::isnan(at.y) || std::isnan(at.z)) return "grenade position NaN";
  }
  if (m.objective_count > MAX_OBJECTIVES) return "objective count out of range";
  for (uint32_t o = 0; o < m.objective_count; o++) {
    const Objective& ob = m.objectives[o];
    if (!std::isfinite(ob.x) || !std::isfinite(ob.y) || !std::isfinite(ob.z))
      return "objective not finite";
  }
  if (m.vote_target < -1 || m.vote_target >= MAX_PLAYERS) return "vote target out of range";
  if (m.voter_count < 0 || m.voter_count > 31) return "voter count out of range";
  return nullptr;
}

// A broken invariant: says which on stderr, then stops the run as a finding.
inline void fuzz_require(const char* problem) {
  if (problem == nullptr) return;
  std::fprintf(stderr, "invariant broken: %s\n", problem);
  __builtin_trap();
}

// The fixed length of a message type the server builds, 0 for the types of
// variable length (ExistingPlayer, CreatePlayer, chat, map chunks, map change).
FUZZ_UNTRACED inline size_t fuzz_server_length(uint8_t type) {
  switch (type) {
    case MSG_POSITION_DATA: return LEN_POSITION_DATA;
    case MSG_ORIENTATION_DATA: return LEN_ORIENTATION_DATA;
    case MSG_WORLD_UPDATE: return LEN_WORLD_UPDATE;
    case MSG_INPUT_DATA: return LEN_INPUT_DATA;
    case MSG_DAMAGE: return LEN_DAMAGE;
    case MSG_GRENADE_THROWN: return LEN_GRENADE_THROWN;
    case MSG_TOOL_CHANGE: return LEN_TOOL_CHANGE;
    case MSG_BLOCK_COLOUR: return LEN_BLOCK_COLOUR;
    case MSG_OBJECTIVE_POSITION: return LEN_OBJECTIVE_POSITION;
    case MSG_BLOCK_ACTION: return LEN_BLOCK_ACTION;
    case MSG_STATE_DATA: return LEN_STATE_DATA;
    case MSG_KILL: return LEN_KILL;
    case MSG_MAP_START: return LEN_MAP_START;
    case MSG_PLAYER_LEFT: return LEN_PLAYER_LEFT;
    case MSG_TERRITORY_CAPTURE: return LEN_TERRITORY_CAPTURE;
    case MSG_CAPTURE_PROGRESS: return LEN_CAPTURE_PROGRESS;
    case MSG_INTEL_CAPTURE: return LEN_INTEL_CAPTURE;
    case MSG_INTEL_PICKUP: return LEN_INTEL_PICKUP;
    case MSG_INTEL_DROP: return LEN_INTEL_DROP;
    case MSG_RESTOCK: return LEN_RESTOCK;
    case MSG_FOG_COLOUR: return LEN_FOG_COLOUR;
    case MSG_WEAPON_RELOAD: return LEN_WEAPON_RELOAD;
    case MSG_CHANGE_TEAM: return LEN_CHANGE_TEAM;
    case MSG_CHANGE_WEAPON: return LEN_CHANGE_WEAPON;
    case MSG_SERVER_NOTICE: return LEN_SERVER_NOTICE;
    case MSG_PLAYER_NOTICE: return LEN_PLAYER_NOTICE;
    default: return 0;
  }
}

// Every message the server sent has its type's layout: fixed lengths exact,
// texts and names ending in their zero within the protocol's limits, and a
// recipient that is a slot or everybody.
FUZZ_UNTRACED inline const char* fuzz_sent_problem(const std::vector<SentMessage>& log) {
  for (const SentMessage& m : log) {
    if (m.to < -1 || m.to >= MAX_PLAYERS) return "message to no slot";
    if (m.data.empty() || m.data.size() > MAX_WIRE_MESSAGE) return "message empty or too long";
    const uint8_t type = m.data[0];
    const size_t n = m.data.size();
    const size_t fixed = fuzz_server_length(type);
    if (fixed != 0) {
      if (n != fixed) return "message of a fixed-length type has another length";
      continue;
    }
    switch (type) {
      case MSG_CHAT_MESSAGE:
        if (n < 4 || n > LEN_CHAT_MAX || m.data[n - 1] != 0) return "chat length or end";
        if (m.data[2] < 1 || m.data[2] > 3) return "chat kind";
        if (std::memchr(m.data.data() + 3, 0, n - 3) != m.data.data() + n - 1)
          return "chat text with a zero before its end";
        break;
      case MSG_EXISTING_PLAYER:
      case MSG_CREATE_PLAYER:
        if (m.data[n - 1] != 0 || n > (type == MSG_CREATE_PLAYER ? 32u : 28u))
          return "player message length or name end";
        break;
      case MSG_MAP_CHUNK:
      case MSG_MAP_CHANGE:
        break;
      default:
        return "a type the server never sends";
    }
  }
  return nullptr;
}
