// The main loop's pacing, once-per-second work, report throttle and the
// timed map change, driven with an injected clock.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "net/messages.h"
#include "base/language.h"
#include "shell/server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"
#include "world/map.h"

namespace {

struct ShellLoop : ::testing::Test {
  TestServer ts;
  Server& s = ts.s();
  void SetUp() override { load_english(); }
  void TearDown() override { free_language(); }

  // A change to name due at second at; returns what the tick at that second printed.
  std::string change_at(const char* name, int64_t at) {
    std::snprintf(s.map_file_name, sizeof s.map_file_name, "%s", name);
    s.last_second = at - 1;
    s.map_change_time = at;
    testing::internal::CaptureStdout();
    server_tick(s, at);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(ShellLoop, PassTicksOnlyAfterOneSixtiethAndFrameTimeIsTheWholeGap) {
  s.last_second = 100;
  EXPECT_FALSE(server_pass(s, 0.010f, 100, false));
  EXPECT_FLOAT_EQ(s.tick.frame_time, 0.010f);
  EXPECT_FALSE(server_pass(s, 0.0166f, 100, false));
  EXPECT_TRUE(server_pass(s, 0.016666668f, 100, false));
  EXPECT_EQ(s.tick.frame_time, 0.016666668f);
  EXPECT_EQ(s.prev_tick_time, 0.016666668f);
  // A late tick is not caught up: it simply gets the longer step.
  EXPECT_TRUE(server_pass(s, 0.25f, 100, false));
  EXPECT_EQ(s.tick.frame_time, 0.25f - 0.016666668f);
  EXPECT_FALSE(server_pass(s, 0.26f, 100, false));
  EXPECT_EQ(s.tick.clock_now, 0.26f);
  EXPECT_EQ(s.prev_tick_time, 0.25f);
}

// The loop sleeps until tick_deadline: a pass at that counter value ticks,
// one count earlier it would not. So it ticks exactly when the pass's own
// test first allows, as the loop polling every millisecond did at best.
TEST_F(ShellLoop, SleepEndsAtTheFirstCounterValueAtWhichThePassTicks) {
  struct Case {
    const char* name;
    float seconds_per_count;
    uint64_t base;
    double prev_seconds;  // the previous tick, seconds after the base
    double from_seconds;  // the pass that did not tick
  };
  const Case cases[] = {
      {"start", 1e-9f, 5000000000ull, 0.0, 0.001},
      {"a late previous pass", 1e-9f, 123, 10.25, 10.2666},
      {"just before", 1e-9f, 7, 1.0, 1.0 + 1.0 / 60 - 1e-6},
      {"after a day: the float clock moves in 8 ms steps", 1e-9f, 1, 86400.0, 86400.004},
      {"after a year: 2 s steps", 1e-9f, 1, 31536000.0, 31536000.5},
      {"a 10 MHz counter", 1e-7f, 99, 3600.0, 3600.01},
  };
  for (const Case& c : cases) {
    s.clock_base = c.base;
    s.seconds_per_count = c.seconds_per_count;
    const auto counter_at = [&](double seconds) {
      return c.base + static_cast<uint64_t>(seconds / static_cast<double>(c.seconds_per_count));
    };
    s.prev_tick_time = clock_at(s, counter_at(c.prev_seconds));
    const uint64_t from = counter_at(c.from_seconds);
    ASSERT_FALSE(server_pass(s, clock_at(s, from), 100, false)) << c.name;
    const uint64_t due = tick_deadline(s, from);
    ASSERT_GT(due, from) << c.name;
    const float prev = s.prev_tick_time;
    EXPECT_FALSE(server_pass(s, clock_at(s, due - 1), 100, false)) << c.name;
    EXPECT_TRUE(server_pass(s, clock_at(s, due), 100, false)) << c.name;
    EXPECT_GE(static_cast<double>(s.tick.clock_now - prev), static_cast<double>(1.0f / 60.0f) - 1e-9) << c.name;
  }
}

TEST_F(ShellLoop, EveryWakeUpTicksSixtyTimesASecond) {
  s.clock_base = 1000;
  s.seconds_per_count = 1e-9f;
  s.last_second = 100;
  uint64_t counter = 1000 + 5000000;  // 5 ms after the start
  int ticks = 0;
  while (counter < 1000 + 10000000000ull) {  // ten seconds
    // The pass after a tick does not tick; it sleeps until the deadline, and
    // the pass after that one wake-up ticks.
    ASSERT_FALSE(server_pass(s, clock_at(s, counter), 100, false)) << ticks;
    counter = tick_deadline(s, counter);
    ASSERT_TRUE(server_pass(s, clock_at(s, counter), 100, false)) << ticks;
    ticks++;
    counter += 20000;  // the tick's own work: 20 us
  }
  EXPECT_GE(ticks, 599);
  EXPECT_LE(ticks, 600);
}

TEST_F(ShellLoop, FrameTimeFollowsTheCoarseClockAfterADay) {
  const float day = 86400.0f;
  EXPECT_TRUE(server_pass(s, day, 1, false));
  // One tick later the float clock can only move in steps of about 8 ms.
  float next = day + 1.0f / 60.0f;
  bool ticked = server_pass(s, next, 1, false);
  EXPECT_EQ(ticked, static_cast<double>(next - day) >= static_cast<double>(0.016666668f));
  EXPECT_EQ(s.tick.frame_time, next - day);
  EXPECT_EQ(std::fmod(s.tick.frame_time, 0.0078125f), 0.0f);
}

TEST_F(ShellLoop, NowIsReadOnceAndFloodCountersFallOncePerSecond) {
  s.last_second = 10;
  s.slots[2].flood_count = 10;
  s.slots[3].flood_count = 2;
  server_tick(s, 10);
  EXPECT_EQ(s.tick.now, 10);
  EXPECT_EQ(s.slots[2].flood_count, 10);
  server_tick(s, 11);
  EXPECT_EQ(s.last_second, 11);
  EXPECT_EQ(s.slots[2].flood_count, 7);
  EXPECT_LE(s.slots[3].flood_count, 0);
  server_tick(s, 11);
  EXPECT_EQ(s.slots[2].flood_count, 7);
}

TEST_F(ShellLoop, PlayerCountIsReportedAtMostEveryTenSeconds) {
  s.player_count_changed = 1;
  server_tick(s, 100);
  EXPECT_EQ(s.player_count_changed, 0);
  EXPECT_EQ(s.next_count_report, 110);
  s.player_count_changed = 1;
  for (int64_t t = 101; t <= 110; t++) {
    server_tick(s, t);
    EXPECT_EQ(s.player_count_changed, 1) << t;
  }
  server_tick(s, 111);
  EXPECT_EQ(s.player_count_changed, 0);
  EXPECT_EQ(s.next_count_report, 121);
  server_tick(s, 130);  // nothing changed: nothing to report
  EXPECT_EQ(s.next_count_report, 121);
}

TEST_F(ShellLoop, TimedChangeRetriesAMissingFileEverySecond) {
  TempDir dir;
  std::snprintf(s.map_file_name, sizeof s.map_file_name, "vxl/gone.vxl");
  s.last_second = 199;
  s.map_change_time = 200;
  testing::internal::CaptureStdout();
  server_tick(s, 199);  // not a new second
  server_tick(s, 200);
  server_tick(s, 200);
  server_tick(s, 201);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, en_report(20) + en_report(20));
  EXPECT_EQ(s.map_change_time, 200);
}

TEST_F(ShellLoop, TimedChangeOfARefusedFileIsCancelled) {
  TempDir dir;
  std::filesystem::create_directory("vxl");
  dir.write("vxl/bad.vxl", std::string(100, '\x7f'));
  std::string out = change_at("vxl/bad.vxl", 200);
  EXPECT_EQ(out.find("\n" + en_text_before_second(95, "vxl/bad.vxl")), 0u) << out;
  EXPECT_EQ(s.map_change_time, 0);
  EXPECT_TRUE(ts.of_type(MSG_MAP_START).empty());
}

TEST_F(ShellLoop, TimedChangeLoadsTheMapAndSendsItToEveryone) {
  TempDir dir;
  std::filesystem::create_directory("vxl");
  Map* other = map_create(true);
  map_fill_flat(*other, 30, 0x7F112233u);
  ASSERT_TRUE(map_save_vxl(*other, "vxl/next.vxl"));
  map_destroy(other);
  std::string out = change_at("vxl/next.vxl", 300);
  EXPECT_NE(out.find(en_report(46)), std::string::npos) << out;
  EXPECT_EQ(s.map_change_time, 0);
  EXPECT_EQ(map_top_z(*s.map, 100, 100), 30);
  auto start = ts.of_type(MSG_MAP_START);
  auto state = ts.of_type(MSG_STATE_DATA);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].to, -1);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].to, -1);
}

TEST_F(ShellLoop, ClockStartsNearZeroAndOnlyMovesForward) {
  clock_start(s);
  float a = clock_seconds(s);
  float b = clock_seconds(s);
  EXPECT_GE(a, 0.0f);
  EXPECT_LT(a, 1.0f);
  EXPECT_GE(b, a);
}

}  // namespace
