// How the console and the log name players, teams and whoever moderates:
// "Alice (slot 3)", "the admin Bob (slot 1)", "a vote (4 yes of 4 needed)".
// The texts are language texts; the parts go into the JSON log as fields.
#pragma once
#include <cstdint>
#include <string>

#include "net/counters.h"

struct Game;

// Who kicked, banned or granted rights: a Moderator, with the admin's slot
// or the vote's tally.
struct Actor {
  uint8_t by;     // Moderator
  int8_t slot;    // BY_ADMIN: the admin's slot
  int16_t votes;  // BY_VOTE: yes votes, of needed
  int16_t needed;
};
constexpr Actor ACTOR_SERVER{BY_SERVER, -1, 0, 0};
constexpr Actor ACTOR_CONSOLE{BY_CONSOLE, -1, 0, 0};
constexpr Actor ACTOR_ADMIN_LIST{BY_ADMIN_LIST, -1, 0, 0};
inline Actor actor_admin(int slot) { return Actor{BY_ADMIN, static_cast<int8_t>(slot), 0, 0}; }
inline Actor actor_vote(int votes, int needed) {
  return Actor{BY_VOTE, -1, static_cast<int16_t>(votes), static_cast<int16_t>(needed)};
}

// A player as reports name it, taken before anything of the slot changes.
struct PlayerText {
  int slot;
  bool joined;
  char who[96];      // "Alice (slot 3)" or "the player in slot 3 (not joined yet)"
  char name[16];     // printable; "" before the join
  char address[16];  // dotted
  int team;          // 1 or 2 as people count them; 0 before the join
  char team_name[10];
};
PlayerText player_text(const Game& g, int slot);

// "the console", "the admin Bob (slot 1)", "a vote (4 yes of 4 needed)", "the admin list".
std::string actor_text(const Game& g, const Actor& a);
// The team's name (printable) for team 0 or 1.
const char* team_name_of(const Game& g, int team, char out[10]);
// The match's reports, each one line on the console and in the log.
void report_join(Game& g, int slot);
void report_team_change(Game& g, int slot);
// A chat line to everybody (team_only false) or to the sender's team;
// nothing unless the settings log chat.
void report_chat(Game& g, int slot, bool team_only, const char* text);
// A death of a cause (KillCause): an attack names attacker as the killer
// unless it is the victim itself.
void report_kill(Game& g, int victim, int attacker, int cause);
void report_intel_capture(Game& g, int slot);
void report_territory(Game& g, int objective, int team);
void report_match_won(Game& g, int team, int score1, int score2);

// A ban entry for people: "203.0.113.0/24 until 2026-12-31T18:00:00Z, reason: griefing".
std::string describe_ban(uint32_t network, int prefix, int64_t until, const std::string& reason);
// The kill cause in words for people, and its fixed word for machines.
const char* kill_cause_text(int cause);
const char* kill_cause_word(int cause);
