// The operator tools of the outside view: zdr_query against a live server,
// zdr_map render with overlays and grid, zdr_map info's heights.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ops/version.h"
#include "tests/support/observe_util.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "world/map.h"

namespace {

// Directory of the built tools, fixed at compile time; the tests below run them from it as
// separate processes.
const std::string BIN = ZDR_BINARY_DIR;

TEST(QueryToolTest, PrintsInfoAndPlayers) {
  LiveServer live(34252, MODE_TC, 8);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  std::snprintf(s.server_name, sizeof s.server_name, "%s", "Tool Test");
  server_set_map_name(s, "vxl/hills.vxl");
  TestClient c;
  ASSERT_GE(join_live(live, c, 1, "carol"), 0);
  TempDir dir;
  const std::string out = dir.path + "/query.txt";
  // The server lives in this process, so it has to be pumped while the tool waits for its reply.
  // Runs that need no server pass nullptr.
  ASSERT_EQ(run_pumping({BIN + "/zdr_query", "127.0.0.1:34252"}, out, &live), 0);
  const std::string text = read_file(out);
  // The head stops after carol's score of 0. The number that follows it in a player line can vary,
  // so the line's end is checked separately.
  const std::string head = std::string("hostname: Tool Test\nmapname: hills\ngametype: tc\ng_gametype: tc\nclients: 1\n") +
                           "sv_maxclients: 8\nscore1: " + std::to_string(s.match.team_score[0]) +
                           "\nscore2: " + std::to_string(s.match.team_score[1]) + "\nversion: " +
                           zdr_version() + "\nplayers: 1\n0 ";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  // The tail is 11 characters: a space, the quoted name (7), a space, the team and the newline.
  // Team index 1 is printed as 2.
  EXPECT_EQ(text.substr(text.size() - 11), " \"carol\" 2\n");
  // Nobody answering (a port no test serves on): exit status 1.
  EXPECT_EQ(run_pumping({BIN + "/zdr_query", "127.0.0.1:34249"}, out, nullptr), 1);
  // Port 0 is rejected as an argument, with status 2, which keeps it apart from the 1 of a silent
  // server.
  EXPECT_EQ(run_pumping({BIN + "/zdr_query", "127.0.0.1:0"}, out, nullptr), 2);
}

TEST(MapToolTest, RenderWithOverlayAndGridAndInfoHeights) {
  TempDir dir;
  Map* m = map_create(true);
  map_fill_flat(*m, 40, 0x7F406080u);
  ASSERT_TRUE(map_save_vxl(*m, "flat.vxl"));
  map_destroy(m);
  const std::string out = dir.path + "/out.txt";
  ASSERT_EQ(run_pumping({BIN + "/zdr_map", "render", "flat.vxl", "plain.png"}, out, nullptr), 0);
  ASSERT_EQ(run_pumping({BIN + "/zdr_map", "render", "flat.vxl", "over.png", "--overlay", "ctf", "--grid",
                         "--seed", "7"}, out, nullptr), 0);
  int w = 0, h = 0;
  const std::vector<uint8_t> plain = decode_png(read_file("plain.png"), w, h);
  ASSERT_EQ(w, 512);
  const std::vector<uint8_t> over = decode_png(read_file("over.png"), w, h);
  ASSERT_EQ(over.size(), plain.size());
  // Packs the three bytes of a pixel into 0xRRGGBB. The row width of 512 is fixed here, so the
  // size checks above must come first.
  auto px = [&](const std::vector<uint8_t>& img, int x, int y) {
    const uint8_t* p = &img[(static_cast<size_t>(y) * 512 + static_cast<size_t>(x)) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  // Neither 300 nor 30 is a multiple of 64, so this sample lies off the grid lines, while x = 64
  // and y = 128 below would lie on them.
  const int ground = px(plain, 300, 30);
  EXPECT_EQ(px(plain, 64, 30), ground);  // no grid without --grid
  EXPECT_EQ(px(plain, 0, 128), ground);
  EXPECT_EQ(px(over, 0, 200), 0x0000C4);       // team 1's spawn area, default colour
  EXPECT_EQ(px(over, 511, 200), 0x00C400);     // team 2's
  EXPECT_NE(px(over, 64, 30), ground);         // a grid line
  EXPECT_EQ(px(over, 65, 30), ground);         // beside it the ground
  // An unknown overlay name ends with status 2, like the bad port above.
  EXPECT_EQ(run_pumping({BIN + "/zdr_map", "render", "flat.vxl", "x.png", "--overlay", "dm"}, out, nullptr), 2);

  ASSERT_EQ(run_pumping({BIN + "/zdr_map", "info", "flat.vxl"}, out, nullptr), 0);
  const std::string info = read_file(out);
  // The map was filled at level 40 and levels count downwards, so the height is 63 - 40 = 23,
  // shared by all 512 * 512 = 262144 columns.
  EXPECT_NE(info.find("height above the water (height: columns):\n  23: 262144\n"), std::string::npos) << info;
}

}  // namespace
