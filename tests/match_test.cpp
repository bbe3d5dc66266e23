/*
 * Runs the match rules of both game modes against a TestServer: where objectives and players are
 * put, how objectives follow the ground, what the mode writes into the state message and what a
 * reset clears. install_game_mode fills the Match::ops table that the tests then call through, so
 * it has to run before any ops call. Terrain is painted onto the server's map, and results are
 * read from the Match fields or, byte by byte, from the messages collected in TestServer::sent.
 * Heights grow downwards: a smaller z is higher up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "game/match.h"
#include "net/messages.h"
#include "net/wire.h"
#include "base/rng.h"
#include "tests/modes_map.h"
#include "tests/support/test_util.h"

namespace {

using modes_test::fill_flat;
using modes_test::fill_map;
using modes_test::set_column_top;

// Only a pointer and an offset go to get_f32, not the length, so the caller must know that the
// message reaches at least off + 4 bytes.
float f32_at(const SentMessage& m, int off) { return get_f32(m.data.data(), off); }

TEST(MatchPlacement, TerritoryCountFollowsTheLandShare) {
  struct Case {
    int land_columns;
    uint32_t count;
  };
  // The count is 3 plus one for each full 65536 land columns, a quarter of the 512 x 512 map.
  // 65535 still gives 3 and 65536 gives 4; a map that is all land, 262144 columns, gives 7.
  const Case cases[] = {{0, 3},      {65535, 3},  {65536, 4}, {131072, 5},
                        {196608, 6}, {262143, 6}, {262144, 7}};
  TestServer t;
  Server& s = t.s();
  install_game_mode(s.match, MODE_TC);
  for (const Case& c : cases) {
    fill_map(*s.map, 40, [&](int x, int y) { return column_index(x, y) < c.land_columns; });
    s.match.ops.place_objectives(s);
    EXPECT_EQ(s.match.objective_count, c.count) << c.land_columns;
  }
}

TEST(MatchPlacement, TerritoriesLieInStripsWithOwnersByIndex) {
  // One row per count from 3 to 7, one character per territory from west to east: the owning team,
  // or n for neutral. Odd counts leave the middle territory neutral, so both teams start with
  // equally many.
  const char* owners[] = {"0n1", "0011", "00n11", "000111", "000n111"};
  TestServer t;
  Server& s = t.s();
  Match& m = s.match;
  install_game_mode(m, MODE_TC);
  for (uint32_t count = 3; count <= 7; count++) {
    SCOPED_TRACE(count);
    // Land on exactly the share that gives this count.
    const int land = static_cast<int>(count - 3) * 65536;
    fill_map(*s.map, 40, [&](int x, int y) { return y * 512 + x < land; });
    // Stale scores: the checks after the loop hold only if placement sets the scores afresh
    // instead of adding to them.
    m.team_score[0] = m.team_score[1] = 9;
    m.ops.place_objectives(s);
    ASSERT_EQ(m.objective_count, count);
    // Integer division, so the strips need not reach the map edge: three strips are 170 wide and
    // end at 510.
    const int w = 512 / static_cast<int>(count);
    int score[2] = {0, 0};
    for (uint32_t i = 0; i < count; i++) {
      const Objective& o = m.objectives[i];
      const Area& a = m.objective_area[i];
      EXPECT_EQ(a.min_x, static_cast<int>(i) * w);
      EXPECT_EQ(a.max_x, static_cast<int>(i + 1) * w);
      EXPECT_EQ(a.min_y, 128);
      EXPECT_EQ(a.max_y, 384);
      EXPECT_GE(o.x, a.min_x);
      EXPECT_LT(o.x, a.max_x);
      EXPECT_GE(o.y, 128.0f);
      EXPECT_LT(o.y, 384.0f);
      const char want = owners[count - 3][i];
      // A neutral territory has holder 2, not -1 as a free intel has in CTF.
      EXPECT_EQ(o.holder, want == 'n' ? 2 : want - '0') << i;
      // The starting score of a team is the number of territories it holds, so neutral ones must
      // be left out of the sum.
      if (o.holder < 2) score[o.holder]++;
      EXPECT_EQ(o.capturing_team, 2);
      EXPECT_EQ(o.capture_rate, 0);
      EXPECT_EQ(o.capture_progress, 0.0f);
      // The capture box reaches 32 to each side of the objective, is cut to the map and then
      // truncated to whole columns. An objective at x = 20.5 would give 0 here, one at 100.5 gives
      // 68.
      EXPECT_EQ(o.area_min_x, static_cast<int>(std::max(o.x - 32.0f, 0.0f)));
      EXPECT_EQ(o.area_max_y, static_cast<int>(std::min(o.y + 32.0f, 511.0f)));
    }
    EXPECT_EQ(m.team_score[0], score[0]);
    EXPECT_EQ(m.team_score[1], score[1]);
  }
  // Seven strips of 73 end at x = 511.
  EXPECT_EQ(m.objective_area[6].max_x, 511);
}

TEST(MatchPlacement, CtfUsesTheTeamEnds) {
  TestServer t;
  Server& s = t.s();
  Match& m = s.match;
  fill_flat(*s.map, 30);
  install_game_mode(m, MODE_CTF);
  m.team_score[0] = 2;
  // A carrier left over from an earlier round; placement has to put the intel back to -1, carried
  // by nobody.
  m.objectives[0].holder = 5;
  m.ops.place_objectives(s);
  EXPECT_EQ(m.objective_count, 4u);
  // The fields are min_x, min_y, max_x, max_y. Team 0's end spans x 0 to 127 and team 1's x 386 to
  // 511, both over y 128 to 385, as the maxima are exclusive.
  const Area want[2] = {{0, 128, 128, 386}, {386, 128, 512, 386}};
  for (int t2 = 0; t2 < 2; t2++) {
    EXPECT_EQ(std::memcmp(&m.team_spawn_area[t2], &want[t2], sizeof(Area)), 0);
    EXPECT_EQ(std::memcmp(&m.objective_area[t2], &want[t2], sizeof(Area)), 0);
  }
  EXPECT_EQ(m.objectives[0].holder, -1);
  EXPECT_EQ(m.objectives[1].holder, -1);
  for (int i = 0; i < 4; i++) {
    // Objectives alternate between the teams: 0 and 2 lie in team 0's end, 1 and 3 in team 1's.
    const Area& a = want[i & 1];
    const Objective& o = m.objectives[i];
    EXPECT_TRUE(o.x >= a.min_x && o.x < a.max_x && o.y >= a.min_y && o.y < a.max_y) << i;
    EXPECT_EQ(o.z, 30.0f);
  }
  EXPECT_EQ(m.team_score[0], 0);
}

TEST(MatchRandomPoint, AllWaterAreaReturnsTheLastTry) {
  TestServer t;
  Server& s = t.s();
  fill_flat(*s.map, 63);
  const Area a{10, 20, 50, 70};
  // Replays the generator by hand to predict the point. This works only if the function draws x
  // before y and takes nothing else from the generator in between.
  zdr_srand(1234);
  int x = 0, y = 0;
  // Each pass overwrites x and y, so the pair that remains is the last of the 32 tries.
  for (int i = 0; i < 32; i++) {
    x = zdr_rand() % 40 + 10;
    y = zdr_rand() % 50 + 20;
  }
  // One draw beyond the 32 pairs. If the function used more or fewer numbers, its next draw would
  // differ from this one.
  const int after = zdr_rand();
  zdr_srand(1234);
  const Point3 p = random_point_in_area(s, a);
  // Points lie in the middle of a column, hence the half added to both coordinates.
  EXPECT_EQ(p.x, x + 0.5f);
  EXPECT_EQ(p.y, y + 0.5f);
  EXPECT_EQ(p.z, 63.0f);
  EXPECT_EQ(zdr_rand(), after);  // exactly 32 pairs were drawn
}

TEST(MatchRandomPoint, StopsAtTheFirstLandColumn) {
  TestServer t;
  Server& s = t.s();
  fill_map(*s.map, 20, [](int x, int) { return x % 3 == 0; });
  const Area a{0, 0, 30, 30};
  for (uint32_t seed = 1; seed < 20; seed++) {
    zdr_srand(seed);
    int x, y;
    // This loop has no limit while the function gives up after 32 tries, so they agree only if
    // land turns up in time. With every third x being land, 32 misses in a row have a chance of
    // about two in a million.
    do {
      x = zdr_rand() % 30;
      y = zdr_rand() % 30;
    } while (x % 3 != 0);
    zdr_srand(seed);
    const Point3 p = random_point_in_area(s, a);
    EXPECT_EQ(p.x, x + 0.5f);
    EXPECT_EQ(p.y, y + 0.5f);
    EXPECT_EQ(p.z, 20.0f);
  }
}

TEST(MatchRandomPoint, NearPointStartsAtTheCornerAndClampsAt511) {
  TestServer t;
  Server& s = t.s();
  fill_flat(*s.map, 50);
  bool clamped = false;
  for (int i = 0; i < 200; i++) {
    // Offsets run from 0 to 63 in whole steps. From x = 480.25 an offset of 30 gives 510.25, while
    // 31 and above pass the edge and are cut to 511, so 200 draws are ample to see a cut.
    const Point3 p = random_point_near(s, 480.25f, 10.75f, 64, 32);
    EXPECT_GE(p.x, 480.25f);
    EXPECT_LE(p.x, 511.0f);
    EXPECT_GE(p.y, 10.75f);
    EXPECT_LE(p.y, 10.75f + 63.0f);
    // Checked on y alone, because a cut x becomes exactly 511 and loses its fraction.
    EXPECT_EQ(p.y - static_cast<float>(static_cast<int>(p.y)), 0.75f);  // keeps the fraction
    if (p.x == 511.0f) clamped = true;
    EXPECT_EQ(p.z, 50.0f);
  }
  EXPECT_TRUE(clamped);
}

// One objective resting on column (10, 10) at z 40.
struct SettleFixture : ::testing::Test {
  TestServer t;
  Server& s = t.s();
  void SetUp() override {
    fill_flat(*s.map, 40);
    s.match.objective_count = 1;
    s.match.objectives[0] = Objective{};
    s.match.objectives[0].x = 10.5f;
    s.match.objectives[0].y = 10.5f;
    s.match.objectives[0].z = 40.0f;
    s.match.objectives[0].holder = 1;
    // Installed after the objective is filled in; the owner byte checked in settle() relies on the
    // install leaving that objective alone.
    install_game_mode(s.match, MODE_TC);
  }
  // Ticks until nothing moves; the z of every announcement in order.
  std::vector<float> settle() {
    t.sent.clear();
    // An objective moves at most one voxel per tick and the longest move tested is five, so 20
    // ticks reach the resting place with idle ones to spare. Idle ticks must send nothing, or the
    // returned list would grow.
    for (int i = 0; i < 20; i++) s.match.ops.settle_objectives(s);
    std::vector<float> zs;
    for (const SentMessage& m : t.sent) {
      EXPECT_EQ(m.to, -1);
      EXPECT_EQ(m.data.size(), LEN_OBJECTIVE_POSITION);
      EXPECT_EQ(m.data[0], MSG_OBJECTIVE_POSITION);
      EXPECT_EQ(m.data[2], 1);  // owner in territory control
      EXPECT_EQ(f32_at(m, 4), 10.5f);
      zs.push_back(f32_at(m, 12));
    }
    return zs;
  }
};

TEST_F(SettleFixture, RisesAndFallsOneVoxelPerTick) {
  EXPECT_TRUE(settle().empty());
  set_column_top(*s.map, 10, 10, 37);  // built over: rises out
  // Ground at 37 is three voxels above 40. Each tick sends the height after its step, so the
  // starting 40 is not in the list.
  EXPECT_EQ(settle(), (std::vector<float>{39, 38, 37}));
  set_column_top(*s.map, 10, 10, 42);  // dug out: falls back down
  EXPECT_EQ(settle(), (std::vector<float>{38, 39, 40, 41, 42}));
}

TEST(MatchSettle, CarriedIntelStaysBasesSettle) {
  TestServer t;
  Server& s = t.s();
  Match& m = s.match;
  fill_flat(*s.map, 40);
  install_game_mode(m, MODE_CTF);
  m.objective_count = 4;
  for (int i = 0; i < 4; i++) {
    m.objectives[i] = Objective{};
    m.objectives[i].x = 5.5f + 10 * i;
    m.objectives[i].y = 5.5f;
    m.objectives[i].z = 41.0f;  // each one voxel below the ground
  }
  // In CTF the holder of an intel is the player carrying it, so 0 and up means carried and -1
  // means lying on the ground.
  m.objectives[0].holder = 3;
  m.objectives[1].holder = -1;
  // A single tick is enough, as each objective is just one voxel off.
  m.ops.settle_objectives(s);
  std::vector<int> moved;
  for (const SentMessage& msg : t.sent) {
    moved.push_back(msg.data[1]);
    // The owner byte is 0 for everything in CTF, whereas territory control puts the holder there.
    EXPECT_EQ(msg.data[2], 0);
    EXPECT_EQ(f32_at(msg, 12), 40.0f);
  }
  EXPECT_EQ(moved, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(m.objectives[0].z, 41.0f);
}

TEST(MatchState, CtfBlock) {
  TestServer t;
  Server& s = t.s();
  Match& m = s.match;
  install_game_mode(m, MODE_CTF);
  m.objective_count = 4;
  m.team_score[0] = 2;
  m.team_score[1] = 1;
  m.cap_limit = 5;
  for (int i = 0; i < 4; i++) {
    m.objectives[i].x = 1.0f + i;
    m.objectives[i].y = 2.0f + i;
    m.objectives[i].z = 3.0f + i;
  }
  m.objectives[0].holder = 7;
  m.objectives[1].holder = -1;
  uint8_t b[LEN_STATE_DATA];
  // A filler that no expected value matches, so that bytes the writer skips can be told from bytes
  // it sets to zero.
  std::memset(b, 0xEE, sizeof b);
  m.ops.write_mode_state(s, b);
  EXPECT_EQ(b[10], 0xEE);  // team colours are not this block's
  EXPECT_EQ(b[272], 0xEE);  // nor are the team names
  EXPECT_EQ(b[11], 0);
  EXPECT_EQ(get_i32(b, 12), 2);
  EXPECT_EQ(get_i32(b, 16), 1);
  EXPECT_EQ(get_i32(b, 20), 5);
  EXPECT_EQ(get_u32(b, 24), 2u);  // bit 1: team 0's intel is carried
  // Four slots of 12 bytes follow from offset 28: the two intels, then the two bases. A carried
  // intel has its carrier's id in the first byte and zeros in the other eleven, in place of a
  // position.
  EXPECT_EQ(b[28], 7);
  for (int i = 29; i < 40; i++) EXPECT_EQ(b[i], 0) << i;
  // Team 1's intel is on the ground, so its slot at 40 holds x, y and z as floats: 2, 3 and 4.
  EXPECT_EQ(get_f32(b, 40), 2.0f);
  EXPECT_EQ(get_f32(b, 48), 4.0f);
  EXPECT_EQ(get_f32(b, 52), 3.0f);
  EXPECT_EQ(get_f32(b, 64), 4.0f);
  EXPECT_EQ(get_f32(b, 72), 6.0f);
  for (int i = 76; i < 272; i++) EXPECT_EQ(b[i], 0) << i;
  m.objectives[0].holder = -1;
  m.objectives[1].holder = 4;
  // Writes over the earlier block on purpose. The roles are swapped, so the slot at 28 must turn
  // from an id into a position and the one at 40 from a position into an id.
  m.ops.write_mode_state(s, b);
  // The flags are crossed: bit 0 stands for team 1's intel being carried, bit 1 for team 0's.
  EXPECT_EQ(get_u32(b, 24), 1u);
  EXPECT_EQ(get_f32(b, 28), 1.0f);
  EXPECT_EQ(b[40], 4);
}

TEST(MatchState, TcBlock) {
  TestServer t;
  Server& s = t.s();
  Match& m = s.match;
  install_game_mode(m, MODE_TC);
  m.objective_count = 3;
  for (int i = 0; i < 3; i++) {
    m.objectives[i].x = 10.0f * i + 1;
    m.objectives[i].y = 200.5f;
    m.objectives[i].z = 40.0f;
    // Takes in all three owners: team 0, team 1 and 2 for neutral.
    m.objectives[i].holder = i;
  }
  uint8_t b[LEN_STATE_DATA];
  std::memset(b, 0xEE, sizeof b);
  m.ops.write_mode_state(s, b);
  EXPECT_EQ(b[11], 1);
  for (int i = 0; i < 3; i++) {
    // A record takes 16 bytes: three floats, the owner and three zero bytes. Territory 2 therefore
    // starts at 12 + 32 = 44 and has its owner at 56.
    EXPECT_EQ(get_f32(b, 12 + 16 * i), 10.0f * i + 1);
    EXPECT_EQ(get_f32(b, 16 + 16 * i), 200.5f);
    EXPECT_EQ(get_f32(b, 20 + 16 * i), 40.0f);
    EXPECT_EQ(b[24 + 16 * i], i);
    EXPECT_EQ(b[25 + 16 * i] | b[26 + 16 * i] | b[27 + 16 * i], 0);
  }
  // There is room for 16 records, from 12 to 267. The unused ones must be zeroed, and the count
  // comes after them at 268.
  for (int i = 12 + 48; i < 268; i++) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(get_i32(b, 268), 3);
  EXPECT_EQ(b[272], 0xEE);
}

// Puts player 2 on flat ground at height 45 and respawns it through the installed mode. The player
// is on team 0 unless a test changes that, so a territory with holder 0 counts as its own.
struct SpawnFixture : ::testing::Test {
  TestServer t;
  Server& s = t.s();
  Match& m = s.match;
  Player& p = m.players[2];
  void SetUp() override {
    fill_flat(*s.map, 45);
    init_player(p, s.slots[2], 2, 0, 0, 2, 0, 0x7F7F7F, "p");
  }
  void territories(std::initializer_list<Objective> list) {
    // Replaces the mode's objectives by hand instead of calling place_objectives, so the tests
    // know the exact positions and owners.
    install_game_mode(m, MODE_TC);
    m.objective_count = 0;
    for (const Objective& o : list) m.objectives[m.objective_count++] = o;
  }
  static Objective at(float x, float y, int holder) {
    Objective o{};
    o.x = x;
    o.y = y;
    o.z = 45.0f;
    o.holder = holder;
    return o;
  }
  // The spawn point announced by CreatePlayer.
  Point3 spawn() {
    t.sent.clear();
    // Marked dead first, so that the later check on alive proves the spawn revived the player.
    p.alive = 0;
    m.ops.spawn_player(s, 2);
    EXPECT_EQ(t.sent.size(), 1u);
    EXPECT_EQ(p.alive, 1);
    const SentMessage& msg = t.sent.back();
    EXPECT_EQ(msg.data[0], MSG_CREATE_PLAYER);
    const Point3 q{f32_at(msg, 4), f32_at(msg, 8), f32_at(msg, 12)};
    EXPECT_EQ(p.position.x, q.x);
    // The message carries the ground height, while the server keeps the player 2.4 above it, which
    // is a smaller z.
    EXPECT_EQ(p.position.z, 45.0f - 2.4f);
    return q;
  }
};

TEST_F(SpawnFixture, CtfInTheTeamSpawnArea) {
  install_game_mode(m, MODE_CTF);
  m.ops.place_objectives(s);
  for (int team = 0; team < 2; team++) {
    p.team = team;
    const Point3 q = spawn();
    const Area& a = m.team_spawn_area[team];
    EXPECT_TRUE(q.x >= a.min_x && q.x < a.max_x && q.y >= a.min_y && q.y < a.max_y);
    EXPECT_EQ(q.z, 45.0f);
  }
}

TEST_F(SpawnFixture, TcNearTheNearestOwnedTerritory) {
  territories({at(50.5f, 300.5f, 1), at(100.5f, 100.5f, 0), at(300.5f, 100.5f, 0),
               at(100.5f, 100.5f, 0)});
  // Territory 2 is about 51 away and territory 1 about 150. Territory 0 belongs to the other team
  // and is not considered.
  p.position = {250.0f, 110.0f, 40.0f};  // nearer to territory 2
  for (int i = 0; i < 20; i++) {
    const Point3 q = spawn();
    EXPECT_TRUE(q.x >= 300.5f && q.x <= 363.5f && q.y >= 100.5f && q.y <= 163.5f);
    // The spawn moved the player, and the next choice starts from its position, so it has to go
    // back before each round.
    p.position = {250.0f, 110.0f, 40.0f};
  }
  p.position = {0.0f, 0.0f, 40.0f};  // territories 1 and 3 tie: the first one wins
  const Point3 q = spawn();
  EXPECT_TRUE(q.x >= 100.5f && q.x <= 163.5f);
}

TEST_F(SpawnFixture, TcWithoutOwnedTerritoryUsesTheFirst) {
  // Neither territory is team 0's. The player stands right beside the neutral one and must still
  // go to index 0: without a territory of its own, distance plays no part.
  territories({at(200.5f, 200.5f, 1), at(10.5f, 10.5f, 2)});
  p.position = {10.0f, 10.0f, 40.0f};
  const Point3 q = spawn();
  EXPECT_TRUE(q.x >= 200.5f && q.x <= 263.5f && q.y >= 200.5f && q.y <= 263.5f);
}

TEST_F(SpawnFixture, TcSpawnClampsAtTheMapEdge) {
  // From x = 500.5 an offset of 11 or more passes 511, and from y = 505.5 one of 6 or more, so
  // most spawns are cut on some axis.
  territories({at(500.5f, 505.5f, 0)});
  bool clamped = false;
  for (int i = 0; i < 50; i++) {
    const Point3 q = spawn();
    EXPECT_LE(q.x, 511.0f);
    EXPECT_LE(q.y, 511.0f);
    if (q.x == 511.0f || q.y == 511.0f) clamped = true;
  }
  EXPECT_TRUE(clamped);
}

TEST(MatchReset, ClearsPlayersVotesGrenadesAndScratch) {
  TestServer t;
  Server& s = t.s();
  Match& m = s.match;
  for (int i = 0; i < MAX_PLAYERS; i++) {
    m.players[i].team = i % 2;
    m.players[i].score = 12;
    m.players[i].connected = 1;
  }
  m.grenade_count = 9;
  m.vote_target = 4;
  m.vote_end_time = 1000;
  m.voter_count = 3;
  s.map_change_time = 77;
  // Moves the row pointer away from its starting place, so the check at the end shows that the
  // reset puts it back.
  s.map->edit.rows += 5;
  reset_server_state(s);
  for (int i = 0; i < MAX_PLAYERS; i++) {
    EXPECT_EQ(m.players[i].team, -1);
    EXPECT_EQ(m.players[i].score, 0);
    // The connection flag must outlive the reset, since the clients stay on the server while their
    // team and score are cleared.
    EXPECT_EQ(m.players[i].connected, 1);
  }
  EXPECT_EQ(m.grenade_count, 0);
  EXPECT_EQ(m.vote_target, -1);
  EXPECT_EQ(m.vote_end_time, 0);
  EXPECT_EQ(m.voter_count, 0);
  EXPECT_EQ(s.map_change_time, 0);
  const uintptr_t start = reinterpret_cast<uintptr_t>(s.map->edit.scratch_block);
  // The rows begin at the first 8-byte boundary in the scratch block. A block starting at 0x1003
  // gives 0x1008, and one starting at 0x1008 stays there.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.map->edit.rows), (start + 7) & ~uintptr_t{7});
}

TEST(MatchOps, InstallPicksTheModesOperations) {
  // A bare Match without a server is enough, because installing a mode sets only the mode number
  // and the function table.
  Match m{};
  install_game_mode(m, MODE_CTF);
  EXPECT_EQ(m.game_mode, MODE_CTF);
  EXPECT_EQ(m.ops.tick_objectives, &ctf_tick_objectives);
  EXPECT_EQ(m.ops.spawn_player, &ctf_spawn_player);
  install_game_mode(m, 1);
  EXPECT_EQ(m.game_mode, MODE_TC);
  EXPECT_EQ(m.ops.place_objectives, &tc_place_objectives);
  EXPECT_EQ(m.ops.settle_objectives, &tc_settle_objectives);
  EXPECT_EQ(m.ops.write_mode_state, &tc_write_mode_state);
}

}  // namespace
