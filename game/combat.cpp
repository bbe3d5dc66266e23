// Claimed hits are checked for plausibility from what the server knows, then
// every kind of damage goes through damage_player.
#include "game/combat.h"

#include <cmath>

#include "game/match.h"
#include "net/messages.h"
#include "net/send.h"
#include "game/game.h"
#include "stats/stats.h"

namespace {

// How the statistics count a death: the spade is a weapon, and changing
// weapon kills as changing team does.
StatsDeathCause death_cause(int cause) {
  switch (cause) {
    case KILL_HEAD: return DEATH_HEADSHOT;
    case KILL_GRENADE: return DEATH_GRENADE;
    case KILL_FALL: return DEATH_FALL;
    case KILL_TEAM_CHANGE:
    case KILL_WEAPON_CHANGE: return DEATH_TEAM_CHANGE;
    default: return DEATH_WEAPON;
  }
}

// Damage of a body-part hit with the shooter's weapon.
int part_damage(const Weapon& w, int hit_type) {
  switch (hit_type) {
    case HIT_TORSO: return w.damage_torso;
    case HIT_HEAD: return w.damage_head;
    case HIT_ARMS: return w.damage_arms;
    default: return w.damage_legs;
  }
}

float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

float distance3(Vec3 a, Vec3 b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool aim_box_test(const Game& s, int shooter, Vec3 point, float half_width) {
  const Player& p = s.match.players[shooter];
  const Vec3 d{point.x - p.eye.x, point.y - p.eye.y, point.z - p.eye.z};
  const float f = dot(d, p.forward);
  const float g = 1.0f / f;
  const float a = dot(d, p.side) * g;
  const float b = dot(d, p.up) * g;
  const float r = half_width * g;
  // With g < 0 (the point behind) the intervals turn inside out and fail.
  return a - r < 0.0f && a + r > 0.0f && b - r < 0.0f && b + r > 0.0f;
}

bool hit_plausible(const Game& s, int shooter, int target, int hit_type) {
  const Player& sp = s.match.players[shooter];
  const Player& tp = s.match.players[target];
  float drop;
  switch (hit_type) {
    case HIT_HEAD: drop = 0.0f; break;
    case HIT_LEGS: drop = 1.8f; break;
    default: drop = 0.9f; break;  // torso, arms and melee
  }
  const Vec3 point{tp.eye.x, tp.eye.y, tp.eye.z + drop};
  if (!aim_box_test(s, shooter, point, 2.0f)) return false;
  if (hit_type == HIT_MELEE && distance3(sp.eye, tp.eye) == 0.0f) return false;
  return true;
}

void handle_hit(Game& s, int slot, const uint8_t* data, size_t len) {
  uint8_t m[LEN_HIT];
  if (read_message(data, len, m, sizeof m, LEN_HIT) != 0) return;
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  Player& sp = s.match.players[slot];
  if (!sp.connected || sp.team < 0 || !sp.alive || !sp.input_fire) return;
  const int target = m[1];
  if (target >= MAX_PLAYERS) return;
  Player& tp = s.match.players[target];
  // A free or unjoined slot may still hold the previous occupant's alive flag.
  if (!tp.connected || tp.team < 0 || !tp.alive) return;
  if (sp.team == tp.team && s.tick.now > tp.own_half_dig_time + 1) return;
  if (std::fabs(sp.position.x - tp.position.x) > 128.0f ||
      std::fabs(sp.position.y - tp.position.y) > 128.0f)
    return;
  const int hit_type = m[2];
  if (hit_type > HIT_MELEE || !hit_plausible(s, slot, target, hit_type)) return;

  int damage;
  int cause;
  if (hit_type == HIT_MELEE) {
    if (sp.tool != 0) return;
    damage = 100;
    cause = KILL_MELEE;
  } else {
    const Weapon& w = weapon_of(sp);
    damage = part_damage(w, hit_type);
    if (sp.weapon == 2 && distance3(sp.position, tp.position) < static_cast<float>(w.close_range))
      damage *= 3;
    cause = hit_type == HIT_HEAD ? KILL_HEAD : KILL_BODY;
  }
  const Vec3 source = sp.position;
  damage_player(s, target, damage, slot, &source, cause);
}

void damage_player(Game& s, int victim, int amount, int attacker, const Vec3* source,
                   int cause) {
  if (victim < 0 || victim >= MAX_PLAYERS) return;
  Player& v = s.match.players[victim];
  if (!v.alive) return;
  v.health -= amount;
  const bool attack = cause >= KILL_BODY && cause <= KILL_GRENADE;
  if (v.health > 0) {
    uint8_t m[LEN_DAMAGE];
    const bool with_source = attack && source != nullptr;
    build_damage(m, v.health, attack, with_source ? source->x : 0.0f,
                 with_source ? source->y : 0.0f);
    send_to_slot(s, victim, m, sizeof m, SEND_RELIABLE);
    return;
  }
  v.alive = 0;
  const int delay = respawn_delay(s.match);
  v.respawn_time = s.tick.now + delay;
  release_carried(s, victim);
  int killer = STATS_NO_SLOT;  // a kill counts only against the other team, as the score does
  if (attack && attacker >= 0 && attacker < MAX_PLAYERS) {
    Player& a = s.match.players[attacker];
    if (a.team != v.team) a.score++, killer = attacker;
  }
  stats_record(s.stats, stats_kill(s.tick.now, killer, victim, death_cause(cause)));
  uint8_t k[LEN_KILL];
  build_kill(k, victim, attacker, cause, delay);
  send_to_all(s, k, sizeof k, SEND_RELIABLE);
}
