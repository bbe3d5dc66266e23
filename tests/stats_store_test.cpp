// The statistics store, SQLite and PostgreSQL alike: schema and migration,
// the rows a match leaves, the readers, and a store that is down or slow.
// PostgreSQL tests start a server of their own; where none can start they
// say SKIPPED and why.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "stats/db.h"
#include "stats/read.h"
#include "stats/schema.h"
#include "stats/stats.h"
#include "tests/support/stats_store.h"

namespace {

constexpr int64_t T = STATS_T;
constexpr uint32_t ALICE_ADDRESS = STATS_ALICE_ADDRESS;
constexpr uint32_t BOB_ADDRESS = STATS_BOB_ADDRESS;

class StatsStoreTest : public ::testing::TestWithParam<StatsBackend> {
 protected:
  // port: this test's own PostgreSQL port (tests run in parallel).
  bool start(int port) {
    std::string why;
    if (store.start(GetParam(), port, why)) return true;
    skip_reason = why;
    return false;
  }
  // Runs the events through a real writer and waits until they are written.
  void record(const std::vector<StatsEvent>& events, bool store_addresses = false) {
    StatsOptions o = store.options("Test Server");
    o.store_addresses = store_addresses;
    Stats* s = stats_start(o);
    for (const StatsEvent& e : events) stats_record(s, e);
    EXPECT_TRUE(wait_written(s, events.size()));
    stats_stop(s);
  }
  StatsStore store;
  std::string skip_reason;
};

#define START_OR_SKIP(port) \
  if (!start(port)) GTEST_SKIP() << "SKIPPED: " << skip_reason

TEST_P(StatsStoreTest, SchemaIsVersionedAndMigratedOnce) {
  START_OR_SKIP(41680);
  StatsDb* db = store.open();
  ASSERT_NE(db, nullptr);
  std::string error;
  EXPECT_EQ(stats_schema_version(db, error), 0);
  EXPECT_FALSE(stats_read_check(db, error));
  ASSERT_TRUE(stats_schema_migrate(db, error)) << error;
  ASSERT_TRUE(stats_schema_migrate(db, error)) << error;  // a second start finds it done
  EXPECT_EQ(stats_schema_version(db, error), STATS_SCHEMA_VERSION);
  EXPECT_TRUE(stats_read_check(db, error)) << error;
  EXPECT_EQ(store.ints("SELECT COUNT(*) FROM schema_version"), std::vector<int64_t>{1});
  const std::string salt = stats_address_salt(db, error);
  EXPECT_EQ(salt.size(), 32u);
  // A store a newer server wrote is left alone, and said so.
  ASSERT_TRUE(stats_db_exec(db, "INSERT INTO schema_version (version, applied_at) VALUES (99, 0)", error));
  EXPECT_FALSE(stats_schema_migrate(db, error));
  EXPECT_NE(error.find("version 99"), std::string::npos) << error;
  EXPECT_FALSE(stats_read_check(db, error));
  stats_db_close(db);
}

TEST_P(StatsStoreTest, MatchesAndPlayersAreStoredWithEveryCount) {
  START_OR_SKIP(41681);
  record(stats_two_matches());
  EXPECT_EQ(store.texts("SELECT map || ' ' || mode || ' ' || COALESCE(CAST(seed AS TEXT), '-') || ' ' ||"
                        " CAST(cap_limit AS TEXT) || ' ' || CAST(started_at AS TEXT) || ' ' ||"
                        " CAST(ended_at AS TEXT) || ' ' || COALESCE(CAST(winner AS TEXT), '-') || ' ' ||"
                        " CAST(score1 AS TEXT) || ':' || CAST(score2 AS TEXT) || ' ' || server"
                        " FROM matches ORDER BY id"),
            (std::vector<std::string>{"arena ctf - 3 1700000000 1700000100 1 3:1 Test Server",
                                      "lastgen tc 1234 3 1700000110 1700000150 - 0:0 Test Server"}));
  // name team joined left kills, deaths by cause, captures territories built dug grenades
  const std::string row =
      "SELECT mp.name || ' ' || CAST(mp.team AS TEXT) || ' ' || CAST(mp.joined_at - 1700000000 AS TEXT) || ' ' ||"
      " CAST(mp.left_at - 1700000000 AS TEXT) || ' ' || CAST(kills AS TEXT) || ' ' ||"
      " CAST(deaths_weapon AS TEXT) || CAST(deaths_headshot AS TEXT) || CAST(deaths_grenade AS TEXT) ||"
      " CAST(deaths_fall AS TEXT) || CAST(deaths_team_change AS TEXT) || ' ' || CAST(captures AS TEXT) ||"
      " CAST(territories AS TEXT) || CAST(blocks_built AS TEXT) || CAST(blocks_dug AS TEXT) ||"
      " CAST(grenades_thrown AS TEXT) || ' ' || mp.server"
      " FROM match_players mp ORDER BY mp.match_id, mp.joined_at, mp.name";
  EXPECT_EQ(store.texts(row), (std::vector<std::string>{
                                  "Alice 1 1 100 2 00100 10000 Test Server",
                                  "Bob 2 2 100 1 01000 00301 Test Server",
                                  "Carol 2 3 60 0 10010 00020 Test Server",
                                  "Alice 1 110 150 0 00000 01000 Test Server",
                                  "Bob 1 110 150 0 00001 00000 Test Server",
                              }));
}

TEST_P(StatsStoreTest, AddressesAreHashedUnlessAskedFor) {
  START_OR_SKIP(41682);
  record(stats_two_matches());
  const std::vector<std::string> hashes =
      store.texts("SELECT COALESCE(address, 'none') || ' ' || address_hash FROM match_players WHERE name = 'Alice'");
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0], hashes[1]);  // one address, one hash: aliases can be linked
  EXPECT_EQ(hashes[0].substr(0, 5), "none ");
  EXPECT_EQ(hashes[0].size(), 5u + 16u);
  EXPECT_EQ(store.ints("SELECT COUNT(DISTINCT address_hash) FROM match_players"), std::vector<int64_t>{3});

  record({stats_match_started(T + 200, "arena", 0, 3, false, 0), stats_player_joined(T + 201, 5, "Dan", 0, BOB_ADDRESS)},
         true);
  EXPECT_EQ(store.texts("SELECT address FROM match_players WHERE name = 'Dan'"), std::vector<std::string>{"127.0.0.2"});
  EXPECT_EQ(store.ints("SELECT COUNT(DISTINCT address_hash) FROM match_players WHERE name IN ('Bob', 'Dan')"),
            std::vector<int64_t>{1});
}

TEST_P(StatsStoreTest, ReadersGiveLeaderboardMatchesAndPlayer) {
  START_OR_SKIP(41683);
  record(stats_two_matches());
  StatsDb* db = store.open();
  ASSERT_NE(db, nullptr);
  std::string error;
  ASSERT_TRUE(stats_read_check(db, error)) << error;
  StatsQuery q;
  q.now = T + 200;
  std::vector<StatsPlayerLine> top;
  ASSERT_TRUE(stats_read_top(db, q, top, error)) << error;
  ASSERT_EQ(top.size(), 3u);
  struct Want {
    const char* name;
    int64_t kills, deaths, captures, wins, matches, seconds;
  };
  const Want want[] = {{"Alice", 2, 1, 1, 1, 2, 99 + 40}, {"Bob", 1, 2, 0, 0, 2, 98 + 40}, {"Carol", 0, 2, 0, 0, 1, 57}};
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(top[i].name, want[i].name);
    EXPECT_EQ(top[i].kills, want[i].kills);
    EXPECT_EQ(top[i].deaths, want[i].deaths);
    EXPECT_EQ(top[i].captures, want[i].captures);
    EXPECT_EQ(top[i].wins, want[i].wins);
    EXPECT_EQ(top[i].matches, want[i].matches);
    EXPECT_EQ(top[i].seconds_played, want[i].seconds);
  }
  q.limit = 1;
  ASSERT_TRUE(stats_read_top(db, q, top, error));
  EXPECT_EQ(top.size(), 1u);

  std::vector<StatsMatchLine> matches;
  q.limit = 10;
  ASSERT_TRUE(stats_read_matches(db, q, matches, error)) << error;
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].map, "lastgen");  // the latest first
  EXPECT_EQ(matches[0].winner, 0);
  EXPECT_TRUE(matches[0].has_seed);
  EXPECT_EQ(matches[0].seed, 1234);
  EXPECT_EQ(matches[0].players, 2);
  EXPECT_EQ(matches[1].map, "arena");
  EXPECT_EQ(matches[1].mode, "ctf");
  EXPECT_EQ(matches[1].winner, 1);
  EXPECT_EQ(matches[1].score[0], 3);
  EXPECT_EQ(matches[1].score[1], 1);
  EXPECT_EQ(matches[1].started, T);
  EXPECT_EQ(matches[1].ended, T + 100);
  EXPECT_EQ(matches[1].players, 3);
  EXPECT_EQ(matches[1].server, "Test Server");

  // days counts back from now: both matches are a day older there.
  q.now = T + 86400 + 105;
  q.days = 1;
  ASSERT_TRUE(stats_read_matches(db, q, matches, error));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].map, "lastgen");
  ASSERT_TRUE(stats_read_top(db, q, top, error));
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].matches, 1);

  q.days = 0;
  q.name = "Carol";
  StatsPlayerLine carol;
  bool found = false;
  ASSERT_TRUE(stats_read_player(db, q, carol, found, error)) << error;
  ASSERT_TRUE(found);
  EXPECT_EQ(carol.deaths_by[DEATH_WEAPON], 1);
  EXPECT_EQ(carol.deaths_by[DEATH_FALL], 1);
  EXPECT_EQ(carol.blocks_dug, 2);
  EXPECT_EQ(carol.first_seen, T + 3);
  EXPECT_EQ(carol.last_seen, T + 60);
  ASSERT_TRUE(stats_read_matches(db, q, matches, error));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].map, "arena");
  q.name = "Nobody";
  ASSERT_TRUE(stats_read_player(db, q, carol, found, error));
  EXPECT_FALSE(found);
  stats_db_close(db);
}

// Takes the notices the writer has for the operator so far, waiting (bounded) for want.
uint32_t notices_until(Stats* s, uint32_t want, std::string& detail) {
  uint32_t got = 0;
  for (int i = 0; i < 400 && (got & want) != want; i++) {
    got |= stats_take_notices(s, detail);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return got;
}

TEST_P(StatsStoreTest, StoreDownKeepsTheNewestEventsWaitingAndCountsTheDropped) {
  START_OR_SKIP(41684);
  // Down: SQLite's folder is not there yet, PostgreSQL is stopped.
  StatsOptions o = store.options("Test Server");
  if (GetParam() == STATS_SQLITE) o.url = store.folder + "/later/stats.sqlite3";
  else store.pg.stop();
  o.queue_events = 16;
  Stats* s = stats_start(o);
  std::string detail;
  EXPECT_TRUE(notices_until(s, STATS_NOTICE_FAILING, detail) & STATS_NOTICE_FAILING);
  EXPECT_FALSE(detail.empty());
  EXPECT_FALSE(stats_healthy(s));
  // 24 events that give way, then a whole match of 16 that waits.
  for (int i = 0; i < 24; i++) stats_record(s, stats_event(STATS_BLOCK_DUG, T, 0));
  stats_record(s, stats_match_started(T, "arena", 0, 3, false, 0));
  stats_record(s, stats_player_joined(T + 1, 0, "Alice", 0, ALICE_ADDRESS));
  for (int i = 0; i < 13; i++) stats_record(s, stats_event(STATS_BLOCK_BUILT, T + 2, 0));
  stats_record(s, stats_match_ended(T + 3, 0, 1, 0));
  EXPECT_EQ(stats_dropped(s), 24u);
  EXPECT_EQ(stats_written(s), 0u);

  std::string why;
  if (GetParam() == STATS_SQLITE) std::filesystem::create_directory(store.folder + "/later");
  else ASSERT_TRUE(store.pg.restart(why)) << why;
  if (GetParam() == STATS_SQLITE) store.url = o.url;
  EXPECT_TRUE(wait_written(s, 16));
  EXPECT_TRUE(notices_until(s, STATS_NOTICE_OPEN, detail) & STATS_NOTICE_OPEN);
  EXPECT_TRUE(stats_healthy(s));
  stats_stop(s);
  EXPECT_EQ(store.ints("SELECT blocks_built * 100 + blocks_dug FROM match_players"), std::vector<int64_t>{1300});
  EXPECT_EQ(store.ints("SELECT winner FROM matches"), std::vector<int64_t>{1});
}

TEST_P(StatsStoreTest, SlowStoreMakesEventsWaitAndThenWritesThem) {
  START_OR_SKIP(41685);
  Stats* s = stats_start(store.options("Test Server"));
  stats_record(s, stats_match_started(T, "arena", 0, 3, false, 0));
  stats_record(s, stats_player_joined(T + 1, 0, "Alice", 0, ALICE_ADDRESS));
  ASSERT_TRUE(wait_written(s, 2));
  std::string detail;
  stats_take_notices(s, detail);

  // Another client holds the lock the writer needs, for longer than it waits.
  StatsDb* other = store.hold_lock("match_players");
  ASSERT_NE(other, nullptr);
  for (int i = 0; i < 5; i++) stats_record(s, stats_event(STATS_BLOCK_BUILT, T + 2, 0));
  EXPECT_TRUE(notices_until(s, STATS_NOTICE_FAILING, detail) & STATS_NOTICE_FAILING);
  EXPECT_EQ(stats_written(s), 2u);
  EXPECT_EQ(stats_dropped(s), 0u);

  StatsStore::release_lock(other);
  EXPECT_TRUE(wait_written(s, 7));
  EXPECT_TRUE(notices_until(s, STATS_NOTICE_OPEN, detail) & STATS_NOTICE_OPEN);
  stats_stop(s);
  EXPECT_EQ(store.ints("SELECT blocks_built FROM match_players"), std::vector<int64_t>{5});
}

TEST_P(StatsStoreTest, StopGivesUpOnAStoreThatStaysLocked) {
  START_OR_SKIP(41686);
  Stats* s = stats_start(store.options("Test Server"));
  stats_record(s, stats_match_started(T, "arena", 0, 3, false, 0));
  ASSERT_TRUE(wait_written(s, 1));
  StatsDb* other = store.hold_lock("matches");
  ASSERT_NE(other, nullptr);
  stats_record(s, stats_match_ended(T + 5, 1, 0, 1));
  stats_stop(s, 0.5);  // returns: the end of the match is lost, nothing waits for ever
  StatsStore::release_lock(other);
  EXPECT_EQ(store.texts("SELECT COALESCE(CAST(ended_at AS TEXT), 'open') FROM matches"),
            std::vector<std::string>{"open"});
}

INSTANTIATE_TEST_SUITE_P(Backends, StatsStoreTest, ::testing::Values(STATS_SQLITE, STATS_POSTGRES),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

}  // namespace
