// The writer's picture of what the store must hold: the rows of the match
// being played (and of ended ones not yet written), built from events and
// written as whole rows. A row is written with all its values each time,
// so a transaction that failed is simply written again later.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stats/event.h"

struct StatsDb;

constexpr int STATS_SLOTS = 32;

struct StatsMatchRow {
  int64_t id = 0;  // in the store; 0 until inserted
  bool dirty = true;
  bool open = true;
  std::string map;
  int mode = 0;
  bool has_seed = false;
  uint32_t seed = 0;
  int cap_limit = 0;
  int64_t started = 0, ended = 0;
  int winner = STATS_NO_TEAM;  // 0, 1 or none
  int score[2] = {0, 0};
};

struct StatsPlayerRow {
  int64_t id = 0;
  bool dirty = true;
  bool open = true;
  StatsMatchRow* match = nullptr;
  std::string name;
  int team = STATS_NO_TEAM;
  uint32_t address = 0;
  int64_t joined = 0, left = 0;
  int kills = 0;
  int deaths[DEATH_CAUSES] = {};
  int captures = 0, territories = 0, built = 0, dug = 0, grenades = 0;
};

// Who is in a slot, kept across matches: a new match opens a row for everyone still there.
struct StatsSlot {
  bool present = false;
  std::string name;
  int team = STATS_NO_TEAM;
  uint32_t address = 0;
  StatsPlayerRow* row = nullptr;  // the open row in the current match
};

struct StatsModel {
  std::string server;            // every row carries it
  bool store_addresses = false;  // else a salted hash
  std::string salt;              // the store's, read when it is opened
  std::vector<std::unique_ptr<StatsMatchRow>> matches;
  std::vector<std::unique_ptr<StatsPlayerRow>> players;
  StatsMatchRow* current = nullptr;
  StatsSlot slots[STATS_SLOTS];
};

void stats_model_apply(StatsModel& m, const StatsEvent& e);
bool stats_model_dirty(const StatsModel& m);
// Writes every changed row in one transaction. On failure nothing is
// written and everything stays to be written again.
bool stats_model_flush(StatsModel& m, StatsDb* db, std::string& error);
// Rows kept in memory (tests: finished rows go once written).
size_t stats_model_rows(const StatsModel& m);
