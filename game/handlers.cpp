// Handlers for the small per-player messages: position, view, keys, grenade
// throws, tool, colours, reloads and team or weapon changes.
#include "game/handlers.h"

#include <cmath>

#include "game/combat.h"
#include "game/player.h"
#include "net/messages.h"
#include "net/send.h"
#include "game/game.h"
#include "stats/stats.h"

namespace {

bool finite3(float x, float y, float z) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

// Reads a message of at most the record's size from a sender that has
// joined and is alive; null when either fails.
template <size_t N>
Player* read_from_living(Game& s, int slot, const uint8_t* data, size_t len, uint8_t (&m)[N]) {
  if (read_message(data, len, m, N, N) != 0) return nullptr;
  Player* p = joined_sender(s, slot);
  return p != nullptr && p->alive ? p : nullptr;
}

}  // namespace

Player* joined_sender(Game& s, int slot) {
  if (slot < 0 || slot >= MAX_PLAYERS) return nullptr;
  Player& p = s.match.players[slot];
  return p.connected && p.team >= 0 ? &p : nullptr;
}

void handle_position(Game& s, int slot, const uint8_t* data, size_t len) {
  uint8_t m[LEN_POSITION_DATA];
  Player* p = read_from_living(s, slot, data, len, m);
  if (p == nullptr) return;
  const float x = get_f32(m, 4), y = get_f32(m, 8), z = get_f32(m, 12);
  if (!finite3(x, y, z)) return;
  // A claim off the map's columns is refused like a jump: positions index
  // columns elsewhere (movement, objectives), so they stay on the map.
  const bool on_map = x >= 0.0f && x < 512.0f && y >= 0.0f && y < 512.0f;
  if (!on_map || std::fabs(p->position.x - x) > 3.0f || std::fabs(p->position.y - y) > 3.0f ||
      std::fabs(p->position.z - z) > 3.0f) {
    uint8_t out[LEN_POSITION_DATA];
    build_position_correction(out, m, p->position.x, p->position.y, p->position.z);
    send_to_slot(s, slot, out, sizeof out, SEND_UNSEQUENCED);
    return;
  }
  p->position = Vec3{x, y, z};
}

void handle_orientation(Game& s, int slot, const uint8_t* data, size_t len) {
  uint8_t m[LEN_ORIENTATION_DATA];
  Player* p = read_from_living(s, slot, data, len, m);
  if (p == nullptr) return;
  const Vec3 v{get_f32(m, 4), get_f32(m, 8), get_f32(m, 12)};
  if (!finite3(v.x, v.y, v.z)) return;
  // The side vector divides by the horizontal length; a view straight up or
  // down (or one whose square overflows) keeps the previous orientation.
  const float h = std::sqrt(v.x * v.x + v.y * v.y);
  if (!(h > 0.0f) || !std::isfinite(h)) return;
  set_orientation(*p, v);
}

void handle_input(Game& s, int slot, const uint8_t* data, size_t len) {
  uint8_t m[LEN_INPUT_DATA];
  Player* p = read_from_living(s, slot, data, len, m);
  if (p == nullptr) return;
  m[1] = static_cast<uint8_t>(slot);
  const uint32_t bits = get_u32(m, 4);
  p->input_forward = bits & 1;
  p->input_back = (bits >> 1) & 1;
  p->input_left = (bits >> 2) & 1;
  p->input_right = (bits >> 3) & 1;
  p->input_fire = (bits >> 4) & 1;
  if (p->tool == 2 && p->clip_ammo == 0) p->input_fire = 0;
  p->input_jump = (bits >> 5) & 1;
  const bool crouch_bit = (bits >> 6) & 1;
  if (!crouch_bit && p->crouching) {
    p->crouching = 0;
    p->position.z -= 0.9f;  // standing up lifts the body, even in the air
  } else if (crouch_bit && !p->crouching) {
    p->crouching = 1;
    if (!p->airborne) p->position.z += 0.9f;
  }
  p->input_sneak = (bits >> 7) & 1;
  send_to_others(s, m, sizeof m, SEND_RELIABLE, slot);
}

void handle_grenade(Game& s, int slot, const uint8_t* data, size_t len) {
  uint8_t m[LEN_GRENADE_THROWN];
  if (read_message(data, len, m, sizeof m, LEN_GRENADE_THROWN) != 0) return;
  // A throw needs no living thrower: a grenade cooked at death still flies.
  Player* p = joined_sender(s, slot);
  if (p == nullptr || p->grenades <= 0 || s.match.grenade_count >= MAX_GRENADES) return;
  const float fuse = get_f32(m, 4);
  if (!std::isfinite(fuse)) return;
  const Vec3 vel{p->velocity.x + p->forward.x, p->velocity.y + p->forward.y,
                 p->velocity.z + p->forward.z};
  if (!finite3(vel.x, vel.y, vel.z)) return;
  Grenade& g = s.match.grenade_list[s.match.grenade_count];
  g.position = p->eye;
  g.velocity = vel;
  g.fuse_end = s.tick.clock_now + (fuse < 3.0f ? fuse : 3.0f);
  g.thrower = slot;
  s.match.grenade_count++;
  p->grenades--;
  stats_record(s.stats, stats_event(STATS_GRENADE_THROWN, s.tick.now, slot));
  m[1] = static_cast<uint8_t>(slot);
  put_f32(m, 8, p->eye.x);
  put_f32(m, 12, p->eye.y);
  put_f32(m, 16, p->eye.z);
  put_f32(m, 20, vel.x);
  put_f32(m, 24, vel.y);
  put_f32(m, 28, vel.z);
  send_to_others(s, m, sizeof m, SEND_RELIABLE, slot);
}

void handle_tool(Game& s, int slot, const uint8_t* data, size_t len) {
  uint8_t m[LEN_TOOL_CHANGE];
  Player* p = read_from_living(s, slot, data, len, m);
  if (p == nullptr) return;
  p->reload_done_time = 0.0f;  // a tool change cancels a running reload
  p->tool = m[2];               // stored and relayed; only 0 and 2 mean anything here
  m[1] = static_cast<uint8_t>(slot);
  send_to_others(s, m, sizeof m, SEND_RELIABLE, slot);
}

void handle_colour(Game& s, int slot, const uint8_t* data, size_t len) {
  uint8_t m[LEN_BLOCK_COLOUR];
  Player* p = read_from_living(s, slot, data, len, m);
  if (p == nullptr) return;
  m[1] = static_cast<uint8_t>(slot);
  if (m[0] == MSG_FOG_COLOUR) {
    if (!s.slots[slot].admin) return;
    s.settings->fog_colour[0] = m[2];
    s.settings->fog_colour[1] = m[3];
    s.settings->fog_colour[2] = m[4];
    send_to_all(s, m, LEN_FOG_COLOUR, SEND_RELIABLE);
    return;
  }
  p->colour = m[2] + 256u * m[3] + 65536u * m[4];
  send_to_others(s, m, LEN_BLOCK_COLOUR, SEND_RELIABLE, slot);
}

void handle_reload(Game& s, int slot, const uint8_t* data, size_t len) {
  uint8_t m[LEN_WEAPON_RELOAD];
  Player* p = read_from_living(s, slot, data, len, m);
  if (p == nullptr) return;
  const Weapon& w = weapon_of(*p);
  m[0] = MSG_WEAPON_RELOAD;
  m[1] = static_cast<uint8_t>(slot);
  p->reload_done_time = s.tick.clock_now + w.reload_time;
  // Round-by-round reloads announce each loaded round from the player tick.
  if (w.reload_whole_clip == 1) send_to_nearby(s, slot, m, sizeof m, SEND_RELIABLE);
}

void handle_team_change(Game& s, int slot, const uint8_t* data, size_t len) {
  uint8_t m[LEN_CHANGE_TEAM];
  if (read_message(data, len, m, sizeof m, LEN_CHANGE_TEAM) != 0) return;
  Player* p = joined_sender(s, slot);
  const int team = static_cast<int8_t>(m[2]);
  if (p == nullptr || team < 0 || team > 1) return;
  damage_player(s, slot, 100, 0, nullptr, KILL_TEAM_CHANGE);
  set_player_team(*p, team);
  stats_record(s.stats, stats_team_changed(s.tick.now, slot, team));
}

void handle_weapon_change(Game& s, int slot, const uint8_t* data, size_t len) {
  uint8_t m[LEN_CHANGE_WEAPON];
  if (read_message(data, len, m, sizeof m, LEN_CHANGE_WEAPON) != 0) return;
  Player* p = joined_sender(s, slot);
  if (p == nullptr || m[2] > 2) return;
  damage_player(s, slot, 100, 0, nullptr, KILL_WEAPON_CHANGE);
  p->weapon = m[2];
}
