// The per-tick player update (respawn, movement, fall damage, firing and
// reloads), the world-update broadcast and the per-second flood decay.
#include "game/tick.h"

#include <cstring>

#include "game/combat.h"
#include "game/match.h"
#include "net/messages.h"
#include "net/send.h"
#include "game/game.h"
#include "sim/movement.h"

namespace {

// Consumes one round when fire is held with a loaded gun and the shot
// interval has passed; true when a round went.
bool fire_step(Game& s, Player& p) {
  if (!p.input_fire || p.tool != 2 || p.clip_ammo == 0 || !(p.next_shot_time < s.tick.clock_now))
    return false;
  const Weapon& w = weapon_of(p);
  if (w.reload_whole_clip == 0) p.reload_done_time = 0.0f;  // firing interrupts a shell reload
  // Counted from now, not from when the shot was due, so lateness is not made up: with an interval
  // of 0.1, a shot due at 5.00 but fired at 5.03 puts the next after 5.13.
  p.next_shot_time = s.tick.clock_now + w.shot_interval;
  p.clip_ammo--;
  return true;
}

void reload_step(Game& s, int slot) {
  Player& p = s.match.players[slot];
  // Zero means no reload is pending; without that test it would pass for long overdue and complete
  // a step every tick.
  if (p.reload_done_time == 0.0f || !(p.reload_done_time <= s.tick.clock_now)) return;
  complete_reload_step(s, slot);
  uint8_t m[LEN_WEAPON_RELOAD];
  build_weapon_reload(m, slot, p.clip_ammo, p.reserve_ammo);
  if (weapon_of(p).reload_whole_clip == 0) send_to_nearby(s, slot, m, sizeof m, SEND_RELIABLE);
  send_to_slot(s, slot, m, sizeof m, SEND_RELIABLE);
}

}  // namespace

void tick_players(Game& s, int64_t now) {
  for (int i = 0; i < MAX_PLAYERS; i++) {
    Player& p = s.match.players[i];
    if (!p.connected || p.team < 0) continue;
    if (!p.alive) {
      if (now >= p.respawn_time && s.match.ops.spawn_player != nullptr)
        s.match.ops.spawn_player(s, i);
      continue;
    }
    const int fall = move_player(*s.map, p, s.tick.frame_time, s.tick.clock_now);
    if (fall > 0) {
      damage_player(s, i, fall, 0, nullptr, KILL_FALL);
      // The fall may have killed the player, who must then neither fire nor reload this tick.
      if (!p.alive) continue;
    }
    // A tick that fires does no reload step; a whole-clip reload that is due stays pending for a
    // later tick.
    if (fire_step(s, p)) continue;
    reload_step(s, i);
  }
  if (s.match.ops.tick_objectives != nullptr) s.match.ops.tick_objectives(s, now);
  if (s.match.world_update_time < s.tick.clock_now) {
    broadcast_world_update(s);
    s.match.world_update_time = s.tick.clock_now + 0.1f;
  }
}

void complete_reload_step(Game& s, int id) {
  if (id < 0 || id >= MAX_PLAYERS) return;
  Player& p = s.match.players[id];
  const Weapon& w = weapon_of(p);
  if (w.reload_whole_clip == 1) {
    p.reload_done_time = 0.0f;
    // Pooling both counts loses no round: with a clip size of 10, 4 loaded and 20 in reserve
    // become 10 and 14, while 4 and 3 become 7 and 0.
    const int total = p.clip_ammo + p.reserve_ammo;
    p.clip_ammo = w.clip_size >= total ? total : w.clip_size;
    p.reserve_ammo = total - w.clip_size > 0 ? total - w.clip_size : 0;
    return;
  }
  if (p.clip_ammo < w.clip_size && p.reserve_ammo > 0) {
    p.clip_ammo++;
    p.reserve_ammo--;
  }
  // Tested again after the move: 7 of 8 with 5 in reserve becomes 8 and ends the reload; 3 of 8
  // becomes 4 and schedules another step.
  if (p.clip_ammo < w.clip_size && p.reserve_ammo > 0)
    p.reload_done_time = s.tick.clock_now + w.reload_time;
  else
    p.reload_done_time = 0.0f;
}

void broadcast_world_update(Game& s) {
  uint8_t m[LEN_WORLD_UPDATE];
  std::memset(m, 0, sizeof m);
  m[0] = MSG_WORLD_UPDATE;
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = s.match.players[i];
    if (!p.connected || p.team < 0 || !p.alive) continue;
    // Four bytes come first, then six 4-byte floats per slot, so slot 2 starts at byte 52; slots
    // skipped above keep their zeros.
    const int off = 4 + 24 * i;
    put_f32(m, off, p.position.x);
    put_f32(m, off + 4, p.position.y);
    put_f32(m, off + 8, p.position.z);
    put_f32(m, off + 12, p.forward.x);
    put_f32(m, off + 16, p.forward.y);
    put_f32(m, off + 20, p.forward.z);
  }
  send_to_joined(s, m, sizeof m, SEND_UNSEQUENCED);
}

// The test precedes the subtraction, so a count of 2 becomes -1 and is then left alone until
// something raises it.
void decay_flood_counters(Slot* slots) {
  for (int i = 0; i < MAX_PLAYERS; i++)
    if (slots[i].flood_count > 0) slots[i].flood_count -= 3;
}
