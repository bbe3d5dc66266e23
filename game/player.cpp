// The player record: the weapon table and the operations that initialise,
// place, refill and orient a player.
#include <cmath>
#include <cstring>

#include "game/player.h"
#include "net/messages.h"
#include "net/send.h"
#include "game/game.h"
#include "world/map.h"

// The rows are positional and must follow the field order of Weapon; the row index is the player's
// weapon number. Row 0, for example, has torso damage 49, head damage 100 (the full health
// refill_player gives), a clip of 10 and a reserve of 50.
const Weapon weapon_table[3] = {
    {8, 2, 0, 49, 100, 33, 33, "wav/semishoot.wav", "wav/semireload.wav", 0.5f, 2.5f, 0.003f,
     -0.05f, 0.0001f, 10, 50, 1, 1, 0},
    {9, 3, 0, 24, 75, 16, 16, "wav/smgshoot.wav", "wav/smgreload.wav", 0.1f, 2.5f, 0.006f,
     -0.0125f, 0.00005f, 30, 120, 1, 1, 0},
    {10, 4, 0, 21, 24, 14, 14, "wav/shotgunshoot.wav", "wav/shotgunreload.wav", 1.0f, 0.5f, 0.01f,
     -0.1f, 0.0002f, 6, 48, 0, 8, 25},
};

const Weapon& weapon_of(const Player& p) {
  // The weapon number comes from a client; never index past the table.
  const int w = (p.weapon >= 0 && p.weapon < 3) ? p.weapon : 0;
  return weapon_table[w];
}

static void clear_inputs(Player& p) {
  p.input_forward = p.input_back = p.input_left = p.input_right = 0;
  p.input_jump = p.crouching = p.input_sneak = p.input_fire = 0;
}

void enter_player(Player& p, int id) {
  p = Player{};
  p.connected = 1;
  // The cleared record would read as team 0; -1 marks the player as not joined and keeps it out of
  // the send groups.
  p.team = -1;
  p.id = id;
}

void init_player(Player& p, Slot& slot, int id, int team, int weapon, int tool, int score, uint32_t colour,
                 const char* name) {
  // A placeholder at the middle of the map; reset_player_at gives the real spawn position.
  p.position = {256.0f, 256.0f, 128.0f};
  p.eye = p.position;
  p.velocity = {0.0f, 0.0f, 0.0f};
  p.side = {1.0f, 0.0f, 0.0f};
  p.up = {0.0f, 0.0f, 1.0f};
  p.forward = {0.0f, -1.0f, 0.0f};
  p.weapon = weapon;
  clear_inputs(p);
  p.tool = tool;
  p.colour = colour;
  set_player_team(p, team);
  p.alive = 1;
  p.connected = 1;
  p.airborne = 0;
  p.wading = 0;
  p.score = score;
  // Must come after p.weapon is set, since the clip and reserve are taken from that weapon's row.
  refill_player(p);
  p.next_shot_time = 0.0f;
  p.reload_done_time = 0.0f;
  p.step_up_time = 0.0f;
  p.respawn_time = 0;
  p.own_half_dig_time = 0;
  p.next_restock_time = 0;
  p.id = id;
  // Initialising a player also withdraws admin rights, so a grant made earlier does not survive
  // it.
  slot.admin = 0;
  slot.flood_count = 0;
  // Zeroing the whole field and copying at most its size minus one keeps the name terminated; a
  // longer one is cut, and a null one leaves it empty.
  std::memset(slot.name, 0, sizeof slot.name);
  if (name != nullptr) {
    for (size_t i = 0; i < sizeof slot.name - 1 && name[i] != 0; i++) slot.name[i] = name[i];
  }
}

static int clamp_column(float c) {
  const int v = static_cast<int>(c);
  return v < 0 ? 0 : (v > MAP_SIZE - 1 ? MAP_SIZE - 1 : v);
}

// Team, weapon, score and id are kept, so they must be right beforehand: the team decides the
// facing and the weapon the ammunition.
void reset_player_at(Game& s, int id, float x, float y) {
  if (id < 0 || id >= MAX_PLAYERS) return;
  Player& p = s.match.players[id];
  if (p.team == 0) {
    p.side = {0.0f, 1.0f, 0.0f};
    p.up = {0.0f, 0.0f, 1.0f};
    p.forward = {1.0f, 0.0f, 0.0f};
  } else {
    p.side = {0.0f, -1.0f, 0.0f};
    p.up = {0.0f, 0.0f, 1.0f};
    p.forward = {-1.0f, 0.0f, 0.0f};
  }
  const int top = s.map != nullptr ? map_top_z(*s.map, clamp_column(x), clamp_column(y)) : 63;
  // z grows downwards, so subtracting lifts the player above the surface: top 50 gives 47.6.
  // Without a map the top counts as 63.
  p.position = {x, y, static_cast<float>(top) - 2.4f};
  p.eye = p.position;
  p.velocity = {0.0f, 0.0f, 0.0f};
  clear_inputs(p);
  p.tool = 2;
  p.colour = 0x7F7F7F;
  p.alive = 1;
  p.next_shot_time = 0.0f;
  p.reload_done_time = 0.0f;
  p.step_up_time = 0.0f;
  p.airborne = 0;
  p.wading = 0;
  refill_player(p);
}

// Ammunition is set to the full amounts, not added to, so calling it twice changes nothing more.
void refill_player(Player& p) {
  const Weapon& w = weapon_of(p);
  p.blocks = 50;
  p.clip_ammo = w.clip_size;
  p.reserve_ammo = w.reserve_size;
  p.grenades = 3;
  p.health = 100;
}

void set_player_team(Player& p, int team) { p.team = team; }

int respawn_delay(const Match& match) { return mode_rules(match.game_mode).respawn_seconds; }

void set_orientation(Player& p, Vec3 v) {
  // A view straight up or down (or a non-finite one) has no horizontal
  // direction to derive the side vector from; keeping the previous
  // orientation keeps every later position finite.
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return;
  const float len = std::sqrt(v.x * v.x + v.y * v.y);
  if (!(len > 0.0f) || !std::isfinite(len)) return;
  Vec3 side = {-v.y / len, v.x / len, 0.0f};
  if (!std::isfinite(side.x) || !std::isfinite(side.y)) return;
  // Written only once every check has passed, so a rejected view never leaves the three vectors
  // out of step. Up is the cross product of forward and side: a view of (1, 0, 0) gives side (0,
  // 1, 0) and up (0, 0, 1).
  p.forward = v;
  p.side = side;
  p.up = {-v.z * side.y, v.z * side.x, v.x * side.y - v.y * side.x};
}

void broadcast_create_player(Game& s, int id, float x, float y, float z) {
  if (id < 0 || id >= MAX_PLAYERS) return;
  const Player& p = s.match.players[id];
  uint8_t m[LEN_CREATE_PLAYER_MAX];
  // The message length varies, so the returned length is sent rather than the size of the buffer.
  const size_t len = build_create_player(m, p.id, p.weapon, p.team, x, y, z, s.slots[id].name);
  send_to_all(s, m, len, SEND_RELIABLE);
}
