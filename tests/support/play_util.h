// Test helpers for the play code: players placed straight into the record,
// without the join path, so handler, combat and tick tests stay small.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "game/player.h"
#include "net/wire.h"
#include "shell/server.h"

// A joined, living player standing at pos, facing +x for team 0 and -x for
// team 1, holding the gun with a full magazine of its weapon.
inline Player& put_player(Server& s, int slot, int team, Vec3 pos, int weapon = 0) {
  Player& p = s.match.players[slot];
  std::memset(static_cast<void*>(&p), 0, sizeof p);
  p.connected = 1;
  p.alive = 1;
  p.id = slot;
  p.team = team;
  p.weapon = weapon;
  p.position = pos;
  p.eye = pos;
  const float dir = team == 0 ? 1.0f : -1.0f;
  p.forward = Vec3{dir, 0.0f, 0.0f};
  p.side = Vec3{0.0f, dir, 0.0f};
  p.up = Vec3{0.0f, 0.0f, 1.0f};
  p.tool = 2;
  p.colour = 0x7F7F7F;
  p.blocks = 50;
  p.grenades = 3;
  p.health = 100;
  p.clip_ammo = weapon_table[weapon].clip_size;
  p.reserve_ammo = weapon_table[weapon].reserve_size;
  std::memcpy(s.slots[slot].name, "player", 7);
  return p;
}

// Little builders for client messages.
inline std::vector<uint8_t> msg_floats(uint8_t type, float x, float y, float z) {
  std::vector<uint8_t> m(16, 0);
  m[0] = type;
  put_f32(m.data(), 4, x);
  put_f32(m.data(), 8, y);
  put_f32(m.data(), 12, z);
  return m;
}

inline std::vector<uint8_t> msg_block(int action, int32_t x, int32_t y, int32_t z) {
  std::vector<uint8_t> m(16, 0);
  m[0] = 11;
  m[2] = static_cast<uint8_t>(action);
  put_i32(m.data(), 4, x);
  put_i32(m.data(), 8, y);
  put_i32(m.data(), 12, z);
  return m;
}

inline std::vector<uint8_t> msg_input(uint32_t bits) {
  std::vector<uint8_t> m(8, 0);
  m[0] = 3;
  m[1] = 0xEE;  // the server overwrites the player byte
  m[2] = 0x12;  // pad bytes travel as received
  put_u32(m.data(), 4, bits);
  return m;
}

