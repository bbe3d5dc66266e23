// A map change prepared by the worker while it is announced: the tick that
// performs it only swaps, and everything after it (the map, what is sent,
// what the game's generator draws next) is what the change read and decoded
// in the tick gives; a file replaced meanwhile is prepared again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/language.h"
#include "base/rng.h"
#include "net/join.h"
#include "net/map_stream.h"
#include "shell/map_prep.h"
#include "shell/server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"
#include "world/map.h"

namespace {

// A flat map file with one coloured voxel per column, the ground below it
// left uncoloured, as files from other tools have it (decoding fills the
// border columns' stretches).
void write_map(const char* path, int top_z) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < MAP_COLUMNS; i++) {
    const uint8_t column[8] = {0, static_cast<uint8_t>(top_z), static_cast<uint8_t>(top_z), 0,
                               0x40, 0x60, static_cast<uint8_t>(i & 0xFF), 0x7F};
    bytes.insert(bytes.end(), column, column + 8);
  }
  FILE* f = std::fopen(path, "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

struct AfterChange {
  std::vector<uint8_t> map;
  std::vector<uint8_t> stream;
  std::vector<SentMessage> sent;
  int next_draws[4];
  bool swapped;  // the map record was replaced, not reloaded
  uint64_t draws;  // made on this thread by the ticks up to the change
};

// Runs a change to path due at second 110, prepared or read in the tick.
AfterChange change(const char* path, bool prepared) {
  TestServer ts;
  Server& s = ts.s();
  map_stream_cache() = MapStreamCache{};
  map_fill_flat(*s.map, 40, 0x7F406080u);
  refresh_map_transfer(s.net, MAP_STREAM_BANDS);
  zdr_srand(4711);
  s.last_second = 100;
  Map* before = s.map;
  testing::internal::CaptureStdout();
  if (prepared) {
    schedule_map_change(s, path, MapPlan{});
    map_prep_wait(s);
  } else {
    std::snprintf(s.map_file_name, sizeof s.map_file_name, "%s", path);
    s.map_change_time = 110;
  }
  ts.sent.clear();
  const uint64_t draws = zdr_rand_draws();
  for (int64_t now = 101; now <= 110; now++) server_tick(s, now);
  testing::internal::GetCapturedStdout();
  AfterChange a;
  a.swapped = s.map != before;
  a.draws = zdr_rand_draws() - draws;
  a.map = serialised_map(*s.map);
  a.stream = *map_stream_update(map_stream_cache(), *s.map);
  a.sent = ts.sent;
  for (int& d : a.next_draws) d = zdr_rand();
  map_stream_cache() = MapStreamCache{};
  return a;
}

TEST(ShellMapPrep, APreparedChangeOnlySwapsAndEndsAsTheChangeReadInTheTick) {
  load_english();
  TempDir dir;
  std::filesystem::create_directory("vxl");
  write_map("vxl/next.vxl", 35);
  const AfterChange in_tick = change("vxl/next.vxl", false);
  const AfterChange prepared = change("vxl/next.vxl", true);
  EXPECT_FALSE(in_tick.swapped);
  EXPECT_TRUE(prepared.swapped);
  EXPECT_EQ(prepared.draws, in_tick.draws);
  EXPECT_TRUE(prepared.map == in_tick.map);
  EXPECT_TRUE(prepared.stream == in_tick.stream);
  for (int i = 0; i < 4; i++) EXPECT_EQ(prepared.next_draws[i], in_tick.next_draws[i]) << i;
  // What the tick of the change sent, in order (the announcement came before).
  expect_same_sent(prepared.sent, in_tick.sent);
  free_language();
}

TEST(ShellMapPrep, AFileReplacedAfterItWasPreparedIsPreparedAgain) {
  load_english();
  TempDir dir;
  std::filesystem::create_directory("vxl");
  write_map("vxl/next.vxl", 36);
  TestServer ts;
  Server& s = ts.s();
  map_stream_cache() = MapStreamCache{};
  s.last_second = 100;
  testing::internal::CaptureStdout();
  schedule_map_change(s, "vxl/next.vxl", MapPlan{});
  map_prep_wait(s);
  Map* flat = map_create(true);
  map_fill_flat(*flat, 30, 0x7F112233u);
  ASSERT_TRUE(map_save_vxl(*flat, "vxl/next.vxl.tmp"));
  std::filesystem::rename("vxl/next.vxl.tmp", "vxl/next.vxl");
  server_tick(s, 110);
  EXPECT_EQ(s.map_change_time, 110);  // the stale preparation is not played
  map_prep_wait(s);
  server_tick(s, 110);  // the same second: a prepared map goes in at once
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.map_change_time, 0);
  EXPECT_TRUE(serialised_map(*s.map) == serialised_map(*flat));
  map_destroy(flat);
  map_stream_cache() = MapStreamCache{};
  free_language();
}

}  // namespace
