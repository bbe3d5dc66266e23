// Objective placement, settling, the StateData mode block and respawn points
// of both game modes.
#include <cmath>
#include <cstring>

#include "game/match.h"
#include "net/messages.h"
#include "net/send.h"
#include "net/wire.h"
#include "game/game.h"
#include "world/map.h"

namespace {

// The upper bounds are exclusive when random_point_in_area draws: team 0 gets columns 0..127, team
// 1 columns 386..511, both in rows 128..385.
constexpr Area CTF_SPAWN[2] = {{0, 128, 128, 386}, {386, 128, 512, 386}};

void set_position(Objective& o, Point3 p) {
  o.x = p.x;
  o.y = p.y;
  o.z = p.z;
}

// The index is not checked here; callers must keep it within the objectives array.
void announce_objective(Game& s, int index, int owner) {
  const Objective& o = s.match.objectives[index];
  uint8_t m[LEN_OBJECTIVE_POSITION];
  build_objective_position(m, index, owner, o.x, o.y, o.z);
  send_to_all(s, m, sizeof m, SEND_RELIABLE);
}

// Moves an objective one voxel towards the surface it rests on: up out of a
// solid voxel above it, or down into a dug-out one. Returns true when it moved.
bool settle_one(const Map& map, Objective& o) {
  // z grows downwards, so z - 1 is the voxel above. An objective at rest has its own voxel solid
  // and the one above it open.
  const int x = static_cast<int>(o.x), y = static_cast<int>(o.y), z = static_cast<int>(o.z);
  // The voxel above is tested first, so a buried objective rises before anything else is
  // considered. With z 40 and voxel 39 solid it goes to 39. One call moves one step, so an
  // objective three voxels deep needs three calls.
  if (map_is_solid(map, x, y, z - 1)) {
    o.z -= 1.0f;
    return true;
  }
  if (!map_is_solid(map, x, y, z)) {
    o.z += 1.0f;
    return true;
  }
  return false;
}

// The reset comes first because it brings the player's record to life at the new place before the
// others hear of it. The record stands 2.4 above the column's top (top 50 gives 47.6), while the
// message carries the surface height p.z itself.
void spawn_at(Game& s, int slot, Point3 p) {
  reset_player_at(s, slot, p.x, p.y);
  broadcast_create_player(s, slot, p.x, p.y, p.z);
}

}  // namespace

void announce_objectives(Game& s, bool holder_is_owner) {
  const Match& m = s.match;
  for (uint32_t i = 0; i < m.objective_count && i < MAX_OBJECTIVES; i++)
    announce_objective(s, static_cast<int>(i), holder_is_owner ? m.objectives[i].holder : 0);
}

void ctf_place_objectives(Game& s) {
  Match& m = s.match;
  std::memset(m.objectives, 0, sizeof m.objectives);
  m.objective_count = 4;
  m.team_spawn_area[0] = CTF_SPAWN[0];
  m.team_spawn_area[1] = CTF_SPAWN[1];
  m.objective_area[0] = m.team_spawn_area[0];
  m.objective_area[1] = m.team_spawn_area[1];
  // The memset left holder at 0, which the ctf code would read as carried; -1 marks an intel lying
  // on the ground. Objectives 2 and 3 are never tested for a holder here and keep 0.
  m.objectives[0].holder = -1;
  m.objectives[1].holder = -1;
  // i & 1 alternates the sides: objectives 0 and 2 land in team 0's area, 1 and 3 in team 1's.
  for (int i = 0; i < 4; i++) set_position(m.objectives[i], random_point_in_area(s, m.objective_area[i & 1]));
  m.team_score[0] = 0;
  m.team_score[1] = 0;
}

void tc_place_objectives(Game& s) {
  Match& m = s.match;
  // Without a map the land count stays 0, which still gives three territories.
  int land = 0;
  if (s.map != nullptr) {
    for (int y = 0; y < MAP_SIZE; y++)
      for (int x = 0; x < MAP_SIZE; x++)
        if (map_top_z(*s.map, x, y) < 63) land++;
  }
  // land / 262144 * 4 + 3, truncated: one more territory per quarter of land.
  const uint32_t count = static_cast<uint32_t>(land / 65536 + 3);
  // The count runs from 3 to 7, well inside MAX_OBJECTIVES. The map is cut into strips of equal
  // width along x; the division truncates, so 7 territories are 73 wide and the last strip ends at
  // 511.
  const int w = 512 / static_cast<int>(count);
  std::memset(m.objectives, 0, sizeof m.objectives);
  m.objective_count = count;
  m.team_score[0] = 0;
  m.team_score[1] = 0;
  for (uint32_t n = 0; n < count; n++) {
    const int i = static_cast<int>(n);
    Objective& o = m.objectives[i];
    m.objective_area[i] = Area{i * w, 128, (i + 1) * w, 384};
    set_position(o, random_point_in_area(s, m.objective_area[i]));
    // The lower half goes to team 0, the upper half to team 1, and an odd count leaves the middle
    // one to holder 2, neither team. With 5, territories 0 and 1 are team 0's, 3 and 4 team 1's;
    // with 4 there is no middle one.
    if (n < count / 2) {
      o.holder = 0;
      m.team_score[0]++;
    } else if (n > (count - 1) / 2) {
      o.holder = 1;
      m.team_score[1]++;
    } else {
      o.holder = 2;
    }
    o.capture_rate = 0;
    o.capture_progress = 0.0f;
    o.capturing_team = 2;
    // The capture area reaches 32 to each side of the point, cut off at the map edge: x 10.5 gives
    // 0..42.
    o.area_min_x = static_cast<int32_t>(std::fmax(o.x - 32.0f, 0.0f));
    o.area_min_y = static_cast<int32_t>(std::fmax(o.y - 32.0f, 0.0f));
    o.area_max_x = static_cast<int32_t>(std::fmin(o.x + 32.0f, 511.0f));
    o.area_max_y = static_cast<int32_t>(std::fmin(o.y + 32.0f, 511.0f));
    o.players_in_area[0] = 0;
    o.players_in_area[1] = 0;
  }
}

void ctf_settle_objectives(Game& s) {
  if (s.map == nullptr) return;
  Match& m = s.match;
  for (uint32_t i = 0; i < m.objective_count && i < MAX_OBJECTIVES; i++) {
    Objective& o = m.objectives[i];
    if (i < 2 && o.holder != -1) continue;  // a carried intel moves with its carrier
    if (settle_one(*s.map, o)) announce_objective(s, static_cast<int>(i), 0);
  }
}

void tc_settle_objectives(Game& s) {
  if (s.map == nullptr) return;
  Match& m = s.match;
  for (uint32_t i = 0; i < m.objective_count && i < MAX_OBJECTIVES; i++) {
    Objective& o = m.objectives[i];
    if (settle_one(*s.map, o)) announce_objective(s, static_cast<int>(i), o.holder);
  }
}

static void put_point(uint8_t* message, int off, const Objective& o) {
  put_f32(message, off, o.x);
  put_f32(message, off + 4, o.y);
  put_f32(message, off + 8, o.z);
}

void ctf_write_mode_state(const Game& s, uint8_t* message) {
  const Match& m = s.match;
  // Clears bytes 12..271 first, so the parts of the block not written below go out as zeros. Bytes
  // before 11 and from 272 on belong to the caller.
  std::memset(message + 12, 0, 272 - 12);
  message[11] = MODE_CTF;
  put_i32(message, 12, m.team_score[0]);
  put_i32(message, 16, m.team_score[1]);
  put_i32(message, 20, m.cap_limit);
  uint32_t flags = 0;
  // The bits are crossed: bit 0 tells that objective 1 is held, bit 1 that objective 0 is. If only
  // objective 0 is carried, flags is 2.
  if (m.objectives[1].holder != -1) flags |= 1;
  if (m.objectives[0].holder != -1) flags |= 2;
  put_u32(message, 24, flags);
  for (int i = 0; i < 2; i++) {
    const Objective& intel = m.objectives[i];
    // A carried intel sends just its holder in the first byte of its 12-byte place; the other 11
    // stay zero.
    if (intel.holder != -1)
      message[28 + 12 * i] = static_cast<uint8_t>(intel.holder);
    else
      put_point(message, 28 + 12 * i, intel);
  }
  put_point(message, 52, m.objectives[2]);
  put_point(message, 64, m.objectives[3]);
}

void tc_write_mode_state(const Game& s, uint8_t* message) {
  const Match& m = s.match;
  std::memset(message + 12, 0, 272 - 12);
  message[11] = MODE_TC;
  // Each territory takes 16 bytes: a 12-byte point, the holder byte and three zeros. Sixteen of
  // them fill bytes 12..267, right up to the count at 268.
  for (uint32_t i = 0; i < m.objective_count && i < MAX_OBJECTIVES; i++) {
    put_point(message, 12 + 16 * static_cast<int>(i), m.objectives[i]);
    message[24 + 16 * i] = static_cast<uint8_t>(m.objectives[i].holder);
  }
  put_i32(message, 268, static_cast<int32_t>(m.objective_count));
}

void ctf_spawn_player(Game& s, int slot) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  const Area& a = s.match.team_spawn_area[team_side(s.match.players[slot].team)];
  spawn_at(s, slot, random_point_in_area(s, a));
}

void tc_spawn_player(Game& s, int slot) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  const Match& m = s.match;
  const Player& p = m.players[slot];
  // Picks the nearest territory the player's team holds, measured on the map plane from the
  // position still in the record, which spawn_at overwrites only afterwards. Equal distances keep
  // the lower index; a team holding nothing starts at objective 0.
  int best = 0;
  bool found = false;
  float best_distance = 0.0f;
  for (uint32_t i = 0; i < m.objective_count && i < MAX_OBJECTIVES; i++) {
    const Objective& o = m.objectives[i];
    if (o.holder != p.team) continue;
    const float dx = o.x - p.position.x, dy = o.y - p.position.y;
    const float d = std::sqrt(dx * dx + dy * dy);
    if (!found || d < best_distance) {
      best = static_cast<int>(i);
      best_distance = d;
      found = true;
    }
  }
  const Objective& o = m.objectives[best];
  // The offset 32 cancels the half of size 64 that random_point_near subtracts, so each coordinate
  // falls 0 to 63 beyond the objective's: 100.5 gives 100.5..163.5, with 511 as the limit.
  spawn_at(s, slot, random_point_near(s, o.x, o.y, 64, 32));
}
