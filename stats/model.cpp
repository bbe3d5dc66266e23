#include "stats/model.h"

#include <algorithm>

#include "stats/address_hash.h"
#include "stats/db.h"

namespace {

StatsPlayerRow* open_row(StatsModel& m, StatsSlot& slot, int64_t time) {
  auto row = std::make_unique<StatsPlayerRow>();
  row->match = m.current;
  row->name = slot.name;
  row->team = slot.team;
  row->address = slot.address;
  row->joined = time;
  slot.row = row.get();
  m.players.push_back(std::move(row));
  return slot.row;
}

void close_row(StatsSlot& slot, int64_t time) {
  if (slot.row == nullptr) return;
  slot.row->open = false;
  slot.row->left = time;
  slot.row->dirty = true;
  slot.row = nullptr;
}

void end_match(StatsModel& m, int64_t time, int winner, const int32_t* score) {
  if (m.current == nullptr) return;
  StatsMatchRow& r = *m.current;
  r.open = false;
  r.ended = time;
  r.winner = winner == 0 || winner == 1 ? winner : STATS_NO_TEAM;
  if (score != nullptr) r.score[0] = score[0], r.score[1] = score[1];
  r.dirty = true;
  for (StatsSlot& s : m.slots) close_row(s, time);
  m.current = nullptr;
}

void start_match(StatsModel& m, const StatsEvent& e) {
  end_match(m, e.time, STATS_NO_TEAM, nullptr);  // its end went missing
  auto r = std::make_unique<StatsMatchRow>();
  r->map = e.started.map;
  r->mode = e.started.mode;
  r->has_seed = e.started.has_seed != 0;
  r->seed = e.started.seed;
  r->cap_limit = e.started.cap_limit;
  r->started = e.time;
  m.current = r.get();
  m.matches.push_back(std::move(r));
  for (StatsSlot& s : m.slots) {
    if (!e.started.players_stay) s.present = false;  // they join again, and are counted then
    if (s.present) open_row(m, s, e.time);
  }
}

// The open row of a slot, for counting; null when there is none.
StatsPlayerRow* counting(StatsModel& m, int slot) {
  if (slot < 0 || slot >= STATS_SLOTS) return nullptr;
  StatsPlayerRow* r = m.slots[slot].row;
  if (r != nullptr) r->dirty = true;
  return r;
}

}  // namespace

void stats_model_apply(StatsModel& m, const StatsEvent& e) {
  StatsPlayerRow* r;
  switch (e.kind) {
    case STATS_MATCH_STARTED: start_match(m, e); return;
    case STATS_MATCH_ENDED: end_match(m, e.time, e.ended.winner, e.ended.score); return;
    default: break;
  }
  if (e.slot >= STATS_SLOTS) return;
  StatsSlot& slot = m.slots[e.slot];
  switch (e.kind) {
    case STATS_PLAYER_JOINED:
      close_row(slot, e.time);  // the slot's last leave went missing
      slot.present = true;
      slot.name = e.joined.name;
      slot.team = e.joined.team;
      slot.address = e.joined.address;
      if (m.current != nullptr) open_row(m, slot, e.time);
      break;
    case STATS_PLAYER_LEFT:
      close_row(slot, e.time);
      slot.present = false;
      break;
    case STATS_TEAM_CHANGED:
      slot.team = e.team;
      if ((r = counting(m, e.slot)) != nullptr) r->team = e.team;
      break;
    case STATS_KILL:
      if (e.other < STATS_SLOTS && (r = counting(m, e.other)) != nullptr && e.cause < DEATH_CAUSES)
        r->deaths[e.cause]++;
      if (e.other != e.slot && (r = counting(m, e.slot)) != nullptr) r->kills++;
      break;
    case STATS_CAPTURE:
      if ((r = counting(m, e.slot)) != nullptr) r->captures++;
      break;
    case STATS_TERRITORY:
      if ((r = counting(m, e.slot)) != nullptr) r->territories++;
      break;
    case STATS_BLOCK_BUILT:
      if ((r = counting(m, e.slot)) != nullptr) r->built++;
      break;
    case STATS_BLOCK_DUG:
      if ((r = counting(m, e.slot)) != nullptr) r->dug++;
      break;
    case STATS_GRENADE_THROWN:
      if ((r = counting(m, e.slot)) != nullptr) r->grenades++;
      break;
    default: break;
  }
}

bool stats_model_dirty(const StatsModel& m) {
  for (const auto& r : m.matches)
    if (r->dirty) return true;
  for (const auto& r : m.players)
    if (r->dirty) return true;
  return false;
}

size_t stats_model_rows(const StatsModel& m) { return m.matches.size() + m.players.size(); }

namespace {

SqlParam team_param(int team) { return team == 0 || team == 1 ? sql_int(team + 1) : sql_null(); }

bool write_match(StatsModel& m, StatsDb* db, StatsMatchRow& r, std::string& error) {
  const SqlParam ended = r.open ? sql_null() : sql_int(r.ended);
  if (r.id != 0) {
    const SqlParam p[] = {ended, team_param(r.winner), sql_int(r.score[0]), sql_int(r.score[1]), sql_int(r.id)};
    return stats_db_run(db, "UPDATE matches SET ended_at = $1, winner = $2, score1 = $3, score2 = $4 WHERE id = $5",
                        p, 5, {}, error);
  }
  const SqlParam p[] = {sql_text(m.server.c_str()), sql_text(r.map.c_str()), sql_text(r.mode == 0 ? "ctf" : "tc"),
                        r.has_seed ? sql_int(r.seed) : sql_null(), sql_int(r.cap_limit), sql_int(r.started),
                        ended, team_param(r.winner), sql_int(r.score[0]), sql_int(r.score[1])};
  return stats_db_run(db,
                      "INSERT INTO matches (server, map, mode, seed, cap_limit, started_at, ended_at, winner,"
                      " score1, score2) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING id",
                      p, 10, [&](const SqlRow& row) { r.id = sql_column_int(row, 0); }, error);
}

bool write_player(StatsModel& m, StatsDb* db, StatsPlayerRow& r, std::string& error) {
  const SqlParam left = r.open ? sql_null() : sql_int(r.left);
  // The counters, in the column order of both statements.
  const SqlParam counts[] = {sql_int(r.kills),     sql_int(r.deaths[DEATH_WEAPON]), sql_int(r.deaths[DEATH_HEADSHOT]),
                             sql_int(r.deaths[DEATH_GRENADE]), sql_int(r.deaths[DEATH_FALL]),
                             sql_int(r.deaths[DEATH_TEAM_CHANGE]), sql_int(r.captures), sql_int(r.territories),
                             sql_int(r.built),     sql_int(r.dug),   sql_int(r.grenades)};
  std::vector<SqlParam> p;
  if (r.id != 0) {
    p = {team_param(r.team), left};
    p.insert(p.end(), std::begin(counts), std::end(counts));
    p.push_back(sql_int(r.id));
    return stats_db_run(db,
                        "UPDATE match_players SET team = $1, left_at = $2, kills = $3, deaths_weapon = $4,"
                        " deaths_headshot = $5, deaths_grenade = $6, deaths_fall = $7, deaths_team_change = $8,"
                        " captures = $9, territories = $10, blocks_built = $11, blocks_dug = $12,"
                        " grenades_thrown = $13 WHERE id = $14",
                        p.data(), static_cast<int>(p.size()), {}, error);
  }
  const std::string dotted = stats_address_text(r.address);
  const std::string hash = stats_address_hash(m.salt, r.address);
  p = {sql_int(r.match->id), sql_text(m.server.c_str()), sql_text(r.name.c_str()), team_param(r.team),
       m.store_addresses ? sql_text(dotted.c_str()) : sql_null(), sql_text(hash.c_str()), sql_int(r.joined), left};
  p.insert(p.end(), std::begin(counts), std::end(counts));
  return stats_db_run(db,
                      "INSERT INTO match_players (match_id, server, name, team, address, address_hash, joined_at,"
                      " left_at, kills, deaths_weapon, deaths_headshot, deaths_grenade, deaths_fall,"
                      " deaths_team_change, captures, territories, blocks_built, blocks_dug, grenades_thrown)"
                      " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18,"
                      " $19) RETURNING id",
                      p.data(), static_cast<int>(p.size()), [&](const SqlRow& row) { r.id = sql_column_int(row, 0); },
                      error);
}

// Written rows that will not change again leave memory.
void prune(StatsModel& m) {
  auto& pl = m.players;
  pl.erase(std::remove_if(pl.begin(), pl.end(), [](const auto& r) { return !r->open && !r->dirty; }), pl.end());
  auto& ma = m.matches;
  ma.erase(std::remove_if(ma.begin(), ma.end(),
                          [&](const auto& r) {
                            if (r->open || r->dirty) return false;
                            for (const auto& p : pl)
                              if (p->match == r.get()) return false;
                            return true;
                          }),
           ma.end());
}

}  // namespace

bool stats_model_flush(StatsModel& m, StatsDb* db, std::string& error) {
  if (!stats_model_dirty(m)) return true;
  // Ids given by a transaction that then fails do not exist: forget them.
  std::vector<int64_t*> inserted;
  bool ok = stats_db_exec(db, "BEGIN", error);
  for (auto& r : m.matches) {
    if (!ok || !r->dirty) continue;
    const bool fresh = r->id == 0;
    ok = write_match(m, db, *r, error);
    if (fresh && r->id != 0) inserted.push_back(&r->id);
  }
  for (auto& r : m.players) {
    if (!ok || !r->dirty) continue;
    const bool fresh = r->id == 0;
    ok = write_player(m, db, *r, error);
    if (fresh && r->id != 0) inserted.push_back(&r->id);
  }
  if (ok) ok = stats_db_exec(db, "COMMIT", error);
  if (!ok) {
    std::string ignored;
    stats_db_exec(db, "ROLLBACK", ignored);
    for (int64_t* id : inserted) *id = 0;
    return false;
  }
  for (auto& r : m.matches) r->dirty = false;
  for (auto& r : m.players) r->dirty = false;
  prune(m);
  return true;
}
