// Handlers that put players into the world or change it: the join and the
// block action (build and dig).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "net/address_list.h"
#include "game/chat.h"
#include "game/handlers.h"
#include "game/match.h"
#include "game/player.h"
#include "net/messages.h"
#include "stats/stats.h"
#include "net/send.h"
#include "game/game.h"
#include "net/counters.h"
#include "world/map.h"

namespace {

// The first spawn point of a joining player: where its mode puts it, else
// the map centre.
Point3 join_spawn_point(const Game& s, int team) {
  const ModeRules& rules = mode_rules(s.match.game_mode);
  Point3 at;
  // A mode without a spawn function, or one whose function returns false, falls through to the map
  // centre.
  if (rules.join_spawn_point != nullptr && rules.join_spawn_point(s, team, at)) return at;
  return Point3{256.5f, 256.5f, static_cast<float>(map_top_z(*s.map, 256, 256))};
}

}  // namespace

void handle_join(Game& s, int slot, const uint8_t* data, size_t len) {
  uint8_t m[LEN_JOIN_MAX];
  if (read_message(data, len, m, sizeof m, LEN_JOIN_MAX) != 0) return;
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  Player& p = s.match.players[slot];
  // A team of 0 or 1 marks a slot that has already joined, so a second join message is ignored.
  if (!p.connected || p.team >= 0) return;
  const int weapon = m[2];
  // Read as signed, so a byte of 255 becomes -1 and is refused below.
  const int team = static_cast<int8_t>(m[11]);
  // Team and weapon index the spawn areas and the weapon table.
  if (weapon > 2 || team < 0 || team > 1) return;

  char name[16];
  // At most 15 bytes are taken and the last is forced to zero, so the string ends even if the
  // message holds no terminator.
  std::memcpy(name, m + 12, 15);
  name[15] = 0;
  init_player(p, s.slots[slot], slot, team, weapon, 2, 0, 0x7F7F7F, name);
  s.counters->joins++;
  // Players sending this name get their slot number appended, which tells them apart; it happens
  // before the statistics and the admin check read the slot.
  if (std::strcmp(name, "Zedaz") == 0)
    std::snprintf(s.slots[slot].name, sizeof s.slots[slot].name, "Zedaz%d", slot);

  stats_record(s.stats, stats_player_joined(s.tick.now, slot, s.slots[slot].name, team, s.slots[slot].address));

  const Point3 at = join_spawn_point(s, team);
  reset_player_at(s, slot, at.x, at.y);
  broadcast_create_player(s, slot, at.x, at.y, at.z);

  if (list_contains_address("adminlist.txt", s.slots[slot].address)) grant_admin(s, slot);
}

void handle_block_action(Game& s, int slot, const uint8_t* data, size_t len) {
  uint8_t m[LEN_BLOCK_ACTION];
  if (read_message(data, len, m, sizeof m, LEN_BLOCK_ACTION) != 0) return;
  Player* p = joined_sender(s, slot);
  if (p == nullptr || !p->alive) return;
  // The sender's real slot replaces whatever number the client wrote, because this same buffer is
  // relayed at the end.
  m[1] = static_cast<uint8_t>(slot);
  const int action = m[2];
  const int32_t x = get_i32(m, 4), y = get_i32(m, 8), z = get_i32(m, 12);
  if (x < 0 || x > 511 || y < 0 || y > 511 || z < 0 || z > 62) return;

  // Flood rule: building and digging by hand are rate-limited, gunfire is not.
  if (p->tool != 2) {
    // The count rises before the reach and ammunition checks, so refused actions count too.
    // Starting from zero, the twelfth action finds 11 and removes the player.
    const int before = s.slots[slot].flood_count++;
    if (before > 10) {
      remove_player(s, slot, REMOVE_KICK);
      return;
    }
  }
  if (p->tool == 0) {
    // Reach is measured to the block's centre on each axis separately. From x = 100.0, block 103
    // (centre 103.5) is in reach and block 104 (centre 104.5) is not.
    const float cx = static_cast<float>(x) + 0.5f;
    const float cy = static_cast<float>(y) + 0.5f;
    const float cz = static_cast<float>(z) + 0.5f;
    if (std::fabs(cx - p->position.x) > 4.0f || std::fabs(cy - p->position.y) > 4.0f ||
        std::fabs(cz - p->position.z) > 4.0f)
      return;
  }
  if (p->tool == 2 && p->clip_ammo <= 0) return;

  switch (action) {
    case 0:
      if (p->blocks > 0) {
        p->blocks--;
        map_add_block(*s.map, x, y, z, p->colour);
        stats_record(s.stats, stats_event(STATS_BLOCK_BUILT, s.tick.now, slot));
      }
      break;
    case 1:
      // Digging with tool 0 earns a block, up to the 50 that restock_player also treats as full.
      if (p->tool == 0 && p->blocks < 50) p->blocks++;
      map_remove_block(*s.map, x, y, z);
      break;
    case 2:
      map_remove_column3(*s.map, x, y, z);
      break;
    default:
      break;
  }
  if (action == 1 || action == 2) {
    stats_record(s.stats, stats_event(STATS_BLOCK_DUG, s.tick.now, slot));
    // Team 0 owns columns 0 to 255, the other team 256 to 511. The time stored here opens the
    // player to hits from its own team: after a dig at second 100, handle_hit accepts them through
    // second 101.
    const bool own_half = p->team == 0 ? x < 256 : x >= 256;
    if (own_half) p->own_half_dig_time = s.tick.now;
  }
  send_to_all(s, m, sizeof m, SEND_RELIABLE);
}
