// The status page in a real browser: headless Chromium loads it from a live
// server with two test clients; the scoreboard must show their names and
// the map must be drawn. The test saves a screenshot for people to look at
// (build/observe_status_page.png).
//
// Chromium is found as $ZDR_CHROMIUM, else as chromium or chromium-browser
// on PATH; without it the test is skipped with a message saying so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "observe/observe.h"
#include "shell/server.h"
#include "tests/support/observe_util.h"
#include "tests/support/stats_store.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"

namespace {

// Gives the path of the browser, or an empty string when there is none, which makes the tests
// skip. A ZDR_CHROMIUM that is set decides alone: if it cannot be executed, PATH is not searched
// instead. Set but empty, it counts as not set.
std::string find_chromium() {
  if (const char* set = std::getenv("ZDR_CHROMIUM"); set != nullptr && *set != 0)
    return access(set, X_OK) == 0 ? set : "";
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::stringstream dirs(path);
  std::string dir;
  // The order of folders goes before the order of names: a chromium-browser in the first folder
  // wins over a chromium in the second.
  while (std::getline(dirs, dir, ':'))
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string p = dir + "/" + name;
      if (access(p.c_str(), X_OK) == 0) return p;
    }
  return "";
}

// Runs Chromium headless on url with the extra arguments, its standard
// output into out_file, pumping live meanwhile (the page needs the server
// ticking). True when it ended with status 0 in time.
bool run_chromium(const std::string& chromium, const std::vector<std::string>& extra, const std::string& url,
                  const std::string& out_file, LiveServer& live, const std::function<void()>& each_pass) {
  // A profile of its own for each run keeps the browser away from the user's settings and from
  // other instances. The process id separates test processes, the random number separates runs
  // within one.
  const std::string profile = std::filesystem::temp_directory_path() /
                              ("zdr-chromium-" + std::to_string(getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(profile);
  std::vector<std::string> args = {chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--user-data-dir=" + profile, "--window-size=1280,800",
                                   "--hide-scrollbars"};
  if (geteuid() == 0) args.push_back("--no-sandbox");  // Chromium refuses to run as root with its sandbox
  // Extra arguments follow the defaults because Chromium takes the last value of a repeated
  // switch; this is how a caller can replace the window size.
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  const int status = run_pumping(args, out_file, &live, each_pass);
  // With an error code the removal does not throw, so a leftover folder cannot turn a good run
  // into a failure. It happens after the browser has ended, when the folder is no longer in use.
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
  return status == 0;
}

// The page is opened twice: once to dump the document as text, which can be searched for names,
// and once for the screenshot. Both runs keep the server ticking through walk.
TEST(StatusPageTest, ChromiumShowsScoreboardAndMap) {
  const std::string chromium = find_chromium();
  if (chromium.empty())
    GTEST_SKIP() << "Chromium not found (no chromium or chromium-browser on PATH, ZDR_CHROMIUM not set): "
                    "the status page is not checked in a browser";
  LiveServer live(34250, MODE_CTF, 16);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  std::snprintf(s.server_name, sizeof s.server_name, "%s", "Zendar Test Arena");
  server_set_map_name(s, "vxl/plain.vxl");
  std::snprintf(s.cfg.http, sizeof s.cfg.http, "%s", "127.0.0.1:34251");
  ASSERT_TRUE(observe_start(s));
  live.ticking = true;
  TestClient alice, bob;
  const int a = join_live(live, alice, 0, "alice");
  const int b = join_live(live, bob, 1, "bob");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  s.match.players[a].score = 4;
  s.match.team_score[0] = 1;
  // The players walk in circles so the dots move while the page is open.
  int step = 0;
  // Called on each pass while the browser runs, it turns both players by 0.01 radians. They start
  // at (90, 250) and (420, 250); after 157 passes, about a quarter turn, they are near (60, 280)
  // and (450, 280). Both circles stay well inside the 512 by 512 map.
  auto walk = [&] {
    const float t = static_cast<float>(step++) * 0.01f;
    s.match.players[a].position = Vec3{60.0f + 30.0f * std::cos(t), 250.0f + 30.0f * std::sin(t), 37.6f};
    s.match.players[b].position = Vec3{450.0f - 30.0f * std::cos(t), 250.0f + 30.0f * std::sin(t), 37.6f};
  };
  live.pump_times(30);

  const std::string dom_file = std::string(ZDR_BINARY_DIR) + "/observe_status_page.html";
  // The dump shows the document after its scripts have run, so it includes rows they added. The
  // time budget gives those scripts 5000 ms of virtual time to fetch the data and draw.
  ASSERT_TRUE(run_chromium(chromium, {"--virtual-time-budget=5000", "--dump-dom"}, "http://127.0.0.1:34251/",
                           dom_file, live, walk));
  const std::string dom = read_file(dom_file);
  EXPECT_NE(dom.find("<td class=\"player\">alice</td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<td class=\"player\">bob</td>"), std::string::npos);
  EXPECT_NE(dom.find("data-drawn=\"1\""), std::string::npos) << "the map picture was not drawn";
  EXPECT_NE(dom.find("Zendar Test Arena"), std::string::npos);

  const std::string shot = std::string(ZDR_BINARY_DIR) + "/observe_status_page.png";
  // Removes the picture of an earlier run, which would otherwise satisfy the size check even if
  // this run wrote nothing.
  std::filesystem::remove(shot);
  ASSERT_TRUE(run_chromium(chromium, {"--virtual-time-budget=5000", "--screenshot=" + shot},
                           "http://127.0.0.1:34251/", "/dev/null", live, walk));
  EXPECT_GT(std::filesystem::file_size(shot), 10000u);
  observe_stop(s);
}

// The matches are written to a store first and the server is then started on that same store. No
// client joins, so the names found in the page can come only from the stored statistics, not from
// the scoreboard.
TEST(StatusPageTest, ChromiumShowsLeaderboardAndLastMatches) {
  const std::string chromium = find_chromium();
  if (chromium.empty())
    GTEST_SKIP() << "Chromium not found (no chromium or chromium-browser on PATH, ZDR_CHROMIUM not set): "
                    "the statistics on the status page are not checked in a browser";
  StatsStore store;
  std::string why;
  ASSERT_TRUE(store.start(STATS_SQLITE, 0, why)) << why;
  Stats* w = stats_start(store.options("Page Server"));
  const std::vector<StatsEvent> events = stats_two_matches();
  for (const StatsEvent& e : events) stats_record(w, e);
  // Recorded events are not written at once, so the test waits for all of them before it stops the
  // writer; the page could otherwise show only part of the two matches.
  ASSERT_TRUE(wait_written(w, events.size()));
  stats_stop(w);

  LiveServer live(41604, MODE_CTF, 16);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  server_set_map_name(s, "vxl/plain.vxl");
  std::snprintf(s.cfg.stats, sizeof s.cfg.stats, "%s", store.url.c_str());
  std::snprintf(s.cfg.http, sizeof s.cfg.http, "%s", "127.0.0.1:41614");
  // Comes after the store's address is in cfg, since the link is given only the server, and before
  // the endpoint starts.
  stats_link_start(s);
  ASSERT_TRUE(observe_start(s));
  live.ticking = true;
  live.pump_times(30);
  const std::string dom_file = std::string(ZDR_BINARY_DIR) + "/observe_stats_page.html";
  ASSERT_TRUE(run_chromium(chromium, {"--virtual-time-budget=5000", "--dump-dom"}, "http://127.0.0.1:41614/",
                           dom_file, live, [] {}));
  const std::string dom = read_file(dom_file);
  // The closing bracket is part of the search: it matches only if no attribute follows the id, and
  // so fails while the panel still carries one that hides it.
  EXPECT_NE(dom.find("id=\"statspanel\">"), std::string::npos) << "the statistics stayed hidden\n" << dom;
  for (const char* name : {"Alice", "Bob", "Carol"})
    EXPECT_NE(dom.find(std::string("<td class=\"player\">") + name + "</td>"), std::string::npos) << name;
  EXPECT_NE(dom.find("<td class=\"map\">arena</td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<td class=\"map\">lastgen</td>"), std::string::npos);
  EXPECT_NE(dom.find("<td>Blue</td>"), std::string::npos) << "the winner by the team's name";

  const std::string shot = std::string(ZDR_BINARY_DIR) + "/observe_stats_page.png";
  std::filesystem::remove(shot);
  // The second window size replaces the default 800 pixels of height with 1300, so more of the
  // page fits in the picture.
  ASSERT_TRUE(run_chromium(chromium, {"--virtual-time-budget=5000", "--window-size=1280,1300", "--screenshot=" + shot},
                           "http://127.0.0.1:41614/", "/dev/null", live, [] {}));
  // Tells only that a picture of some substance was written; what it shows is left to the person
  // who looks at it.
  EXPECT_GT(std::filesystem::file_size(shot), 10000u);
  observe_stop(s);
}

}  // namespace
