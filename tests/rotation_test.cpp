// Map rotation and generated maps with their seeds: the entry format, a
// rotation played through over real ENet, the console commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "game/match.h"
#include "net/messages.h"
#include "ops/check.h"
#include "ops/cli.h"
#include "shell/console.h"
#include "shell/worker.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"
#include "world/map.h"

namespace {

TEST(Rotation, EntryLines) {
  struct Case {
    const char* line;
    bool ok;
    const char* map = "";
    bool generate = false, has_seed = false;
    uint32_t seed = 0;
    int mode = 0, cap = 0;
  } cases[] = {
      {"arena ctf", true, "arena", false, false, 0, MODE_CTF, 0},
      {"  arena   tc  5 ", true, "arena", false, false, 0, MODE_TC, 5},
      {"arena ctf 0", true, "arena", false, false, 0, MODE_CTF, 1},  // clamped as the key is
      {"arena ctf 99", true, "arena", false, false, 0, MODE_CTF, 63},
      {"gen tc", true, "", true, false, 0, MODE_TC, 0},
      {"gen 1234 ctf", true, "", true, true, 1234, MODE_CTF, 0},
      {"gen 0x10 ctf 2", true, "", true, true, 16, MODE_CTF, 2},
      {"arena", false},
      {"arena CTF", false},
      {"arena ctf five", false},
      {"arena ctf 3 more", false},
      {"gen 12", false},
      {"gen -5 tc", false},
      {"gen 12 tc 3 4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RotationEntry e;
    ASSERT_EQ(rotation_parse_line(c.line, e), c.ok);
    if (!c.ok) continue;
    EXPECT_STREQ(e.map, c.map);
    EXPECT_EQ(e.generate, c.generate);
    EXPECT_EQ(e.has_seed, c.has_seed);
    EXPECT_EQ(e.seed, c.seed);
    EXPECT_EQ(e.mode, c.mode);
    EXPECT_EQ(e.cap_limit, c.cap);
  }
}

TEST(Rotation, FileSkipsCommentsAndReportsUnreadableLines) {
  load_english();
  TempDir dir;
  dir.write("rotation.txt", "# maps\n\narena ctf 3\nbad line here too\r\ngen 7 tc\n");
  Rotation r{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(rotation_load(r, "rotation.txt"), 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, en_report(140, 4, "bad line here too"));
  EXPECT_STREQ(r.entries[1].text, "gen 7 tc");
  testing::internal::CaptureStdout();
  EXPECT_EQ(rotation_load(r, "none.txt"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), en_report(141, "none.txt"));
}

// Pumps until the pending map change has been done.
bool wait_change_done(LiveServer& live) {
  return live.pump_until([&] { return live.s().map_change_time == 0; }, 120.0);
}

// Three entries: a map file, a missing map, a generated map with a seed.
// A won match moves on, skipping the missing map with a report; the next win
// wraps to the first entry. Each change is announced as the console's is,
// and the generated map is the map tool's map of that seed.
TEST(Rotation, ThreeEntriesWithAMissingAndAGeneratedMap) {
  load_english();
  TempDir dir;
  Map* flat = map_create(true);
  map_fill_flat(*flat, 40, 0x7F406080u);
  ASSERT_EQ(system("mkdir -p vxl"), 0);
  ASSERT_TRUE(map_save_vxl(*flat, "vxl/arena.vxl"));
  map_destroy(flat);
  dir.write("rotation.txt", "arena ctf 1\nmissing tc\ngen 1234 tc\n");

  LiveServer live(34131, MODE_CTF);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  s.cfg.cap_limit = 3;
  ASSERT_EQ(rotation_load(s.rotation, "rotation.txt"), 3);
  s.rotation.current = 0;  // as a start with this rotation plays it
  s.match.cap_limit = 1;
  live.ticking = true;

  TestClient c;
  const int slot = join_live(live, c, 0, "runner");
  ASSERT_GE(slot, 0);
  // A capture at the limit wins the match.
  Match& m = s.match;
  Player& p = m.players[slot];
  p.position = {m.objectives[2].x, m.objectives[2].y, m.objectives[2].z - 2.25f};
  p.eye = p.position;
  m.objectives[1].holder = slot;
  testing::internal::CaptureStdout();
  m.ops.tick_objectives(s, live.wall);
  EXPECT_EQ(m.matches_won, 1);
  live.pump();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(en_report(139, "vxl/missing.vxl")), std::string::npos) << out;
  EXPECT_NE(out.find(en_report(130, 1234u)), std::string::npos) << out;
  EXPECT_NE(out.find(en_report(42, "vxl/lastgen.vxl", 10)), std::string::npos) << out;
  auto change = c.wait_for(MSG_MAP_CHANGE);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(*change, (Message{MSG_MAP_CHANGE, 10, 0, 'v', 'x', 'l', '/', 'l', 'a', 's', 't', 'g',
                              'e', 'n', '.', 'v', 'x', 'l', 0}));

  testing::internal::CaptureStdout();
  ASSERT_TRUE(wait_change_done(live));
  EXPECT_EQ(m.game_mode, MODE_TC);
  EXPECT_EQ(m.cap_limit, 3);  // the configured limit: the entry names none
  EXPECT_EQ(s.rotation.current, 2);
  console_run_line(s, "rotation");
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(en_report(221, "vxl/lastgen.vxl", "tc")), std::string::npos) << out;
  EXPECT_NE(out.find(en_report(142, 1, "arena ctf 1") + en_report(142, 2, "missing tc") +
                     en_report(143, 3, "gen 1234 tc")),
            std::string::npos)
      << out;
  // The clients were sent the new map; it is the map tool's map of the seed.
  ASSERT_TRUE(c.wait_until([&] { return c.count_of(MSG_MAP_START) >= 2; }));
  const std::string tool = std::string(ZDR_BINARY_DIR) + "/zdr_map generate 1234 tool.vxl >/dev/null";
  ASSERT_EQ(system(tool.c_str()), 0);
  const std::string generated = read_whole_file("vxl/lastgen.vxl");
  EXPECT_GT(generated.size(), 2000000u);
  EXPECT_TRUE(generated == read_whole_file("tool.vxl"));

  // The next win wraps to the first entry, its mode and its limit.
  testing::internal::CaptureStdout();
  m.matches_won++;
  live.pump();
  ASSERT_TRUE(wait_change_done(live));
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(en_report(42, "vxl/arena.vxl", 10)), std::string::npos) << out;
  EXPECT_EQ(m.game_mode, MODE_CTF);
  EXPECT_EQ(m.cap_limit, 1);
  EXPECT_EQ(s.rotation.current, 0);
  EXPECT_EQ(map_top_z(*s.map, 100, 100), 40);

  // nextmap moves on at once, without a win; missing is skipped again.
  testing::internal::CaptureStdout();
  console_run_line(s, "nextmap");
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(en_report(139, "vxl/missing.vxl")), std::string::npos) << out;
  EXPECT_EQ(s.map_plan.rotation_entry, 2);
  EXPECT_TRUE(s.map_plan.generate);
  worker_wait_idle(s.map_worker);
}

TEST(Rotation, ConsoleMapGenSchedulesTheSeedsMap) {
  load_english();
  TempDir dir;
  TestServer ts;
  Server& s = ts.s();
  testing::internal::CaptureStdout();
  console_run_line(s, "map gen 0x10");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, en_report(130, 16u) + "\n" + en_text(42, "vxl/lastgen.vxl", 10) + "\n");
  EXPECT_TRUE(s.map_plan.generate);
  EXPECT_EQ(s.map_plan.seed, 16u);
  EXPECT_EQ(s.map_plan.rotation_entry, -1);
  EXPECT_EQ(ts.of_type(MSG_MAP_CHANGE).size(), 1u);
  worker_wait_idle(s.map_worker);
  // Alone, "gen" is a map name as before, and the file looked for is named;
  // a seed that is no number is said to be none; without a rotation the
  // rotation commands say so.
  testing::internal::CaptureStdout();
  console_run_line(s, "map gen");
  console_run_line(s, "map gen x1");
  console_run_line(s, "nextmap");
  console_run_line(s, "rotation");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, en_report(228, "gen.vxl") + en_report(226, "x1") + en_report(144) + en_report(144));
}

TEST(Rotation, CheckSaysWhatTheRotationHolds) {
  TempDir dir;
  dir.write("server_config.ini", "[server]\nrotation = rot.txt\n");
  dir.write("rot.txt", "arena ctf\nno mode\ngen 5 tc\n");
  LaunchOptions options;
  std::vector<std::string> lines, diagnostics;
  check_folder(options, lines, diagnostics);
  const std::string want =
      "rotation: rot.txt, 2 entries, 1 line that cannot be read: its first map that opens is played "
      "instead of the map above";
  EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end());
  dir.write("server_config.ini", "[server]\nrotation = none.txt\n");
  lines.clear();
  check_folder(options, lines, diagnostics);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "rotation: none.txt not found: no rotation"), lines.end());
}

}  // namespace
