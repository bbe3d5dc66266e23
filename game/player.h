// The player record of one of 32 slots, the weapon table, and the operations
// that initialise, spawn and refill a player; the send groups.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sim/vec.h"
#include "net/slot.h"
#include "sim/movement.h"

struct Game;
struct Match;

// Lifetime: a slot's occupant, from its connect (enter_player) until it
// leaves; part of the match, and carried over a map change with a new team.
struct Player : Body {
  int32_t team;
  int32_t weapon;
  int32_t input_fire;
  int32_t tool;
  uint32_t colour;
  int32_t alive;
  int32_t connected;
  int32_t score;
  int32_t blocks;
  int32_t clip_ammo;
  int32_t reserve_ammo;
  int32_t grenades;
  int32_t health;
  float next_shot_time;
  float reload_done_time;
  int64_t respawn_time;
  int64_t own_half_dig_time;
  int64_t next_restock_time;
  int32_t id;
};

// One weapon's record, word by word as the table lists it. The words named
// unread_wordN (N its place in the record) are kept so the table stays whole,
// but the server never reads them; neither does it read shoot_sound.
struct Weapon {
  int32_t unread_word0, unread_word1, unread_word2;  // words 0-2, not read
  int32_t damage_torso, damage_head, damage_arms, damage_legs;
  const char* shoot_sound;
  const char* reload_sound;
  float shot_interval;
  float reload_time;
  float unread_word11, unread_word12, unread_word13;  // words 11-13, not read
  int32_t clip_size;
  int32_t reserve_size;
  int32_t reload_whole_clip;
  int32_t unread_word17;  // word 17, not read
  int32_t close_range;
};

extern const Weapon weapon_table[3];
// The player's weapon record; a weapon number outside 0..2 reads as the rifle.
const Weapon& weapon_of(const Player& p);

// The player record as a new connection takes its slot: connected, not
// joined, and nothing of any previous occupant left (life, stock, scores and
// times all start afresh; the slot itself is fresh too: take_slot).
void enter_player(Player& p, int id);

void init_player(Player& p, Slot& slot, int id, int team, int weapon, int tool, int score, uint32_t colour,
                 const char* name);
void reset_player_at(Game& s, int id, float x, float y);
void refill_player(Player& p);
void set_player_team(Player& p, int team);
int respawn_delay(const Match& match);
// Ignores a view with no horizontal extent or non-finite parts (keeps the old one).
void set_orientation(Player& p, Vec3 v);
void broadcast_create_player(Game& s, int id, float x, float y, float z);

// Send groups (each sends one copy to each listed player's peer).
void send_to_joined(Game& s, const uint8_t* data, size_t len, uint32_t flags);
void send_to_others(Game& s, const uint8_t* data, size_t len, uint32_t flags, int player);
void send_to_team(Game& s, const uint8_t* data, size_t len, uint32_t flags, int player);
void send_to_nearby(Game& s, int player, const uint8_t* data, size_t len, uint32_t flags);
