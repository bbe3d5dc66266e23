// Interactive set-up: the answers come through a pipe, as from a service manager.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "game/match.h"
#include "platform/platform.h"
#include "ops/config.h"
#include "base/language.h"
#include "tests/support/server_process.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"

namespace {

// Answers to the set-up questions are fed as one script, and the tests check the start values, the
// map name kept in the server and how often each question was printed. ask() puts the script in a
// pipe, makes that the platform's input and runs ask_start_values on the fixture's server and
// values. Both live for the whole test, so a second ask() writes over what the first left.
struct ShellSetup : ::testing::Test {
  TestServer ts;
  Server& s = ts.s();
  TempDir dir;
  StartValues v{};
  void SetUp() override { load_english(); }
  void TearDown() override {
    if (v.map_file != nullptr) std::fclose(v.map_file);
    platform_set_input_fd(0);
    free_language();
  }
  // Feeds the answers (then end of input) and asks; returns what was printed.
  std::string ask(const std::string& answers, bool* ok) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // Nothing reads until all is written, so a script must fit in the pipe's buffer; closing the
    // write end then makes end of input follow the last answer.
    EXPECT_EQ(write(fds[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    close(fds[1]);
    platform_set_input_fd(fds[0]);
    testing::internal::CaptureStdout();
    *ok = ask_start_values(s, v);
    std::string out = testing::internal::GetCapturedStdout();
    platform_set_input_fd(0);
    close(fds[0]);
    return out;
  }
  static size_t count(const std::string& out, const std::string& what) {
    size_t n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) n++;
    return n;
  }
};

TEST_F(ShellSetup, InvalidAnswersAskAgainUntilValid) {
  bool ok = false;
  // Questions printed per step: map 2 (nomap, gen), mode 2 (CTF is refused, case counts), players
  // 4 (abc, 0, 40, 12), name 1 with its leading spaces dropped, master 2 (maybe, y).
  std::string out = ask("nomap\ngen\nCTF\ntc\nabc\n0\n40\n12\n   My Server 2\nmaybe\ny\n", &ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(v.map_file, nullptr);  // "gen": a map is generated
  EXPECT_EQ(v.mode, MODE_TC);
  EXPECT_EQ(v.max_players, 12u);
  EXPECT_STREQ(v.server_name, "My Server 2");
  EXPECT_EQ(v.register_master, 1);
  EXPECT_EQ(count(out, en_text(32)), 2u);
  EXPECT_EQ(count(out, "Game mode ('ctf' or 'tc'):\n"), 2u);
  EXPECT_EQ(count(out, en_text(44)), 4u);
  EXPECT_EQ(count(out, en_text(75)), 1u);
  EXPECT_EQ(count(out, en_text(0)), 2u);
}

TEST_F(ShellSetup, MapIsLookedForHereThenInTheVxlFolder) {
  std::filesystem::create_directory("vxl");
  dir.write("vxl/arena.vxl", "x");
  bool ok = false;
  ask("arena\nctf\n32\nName\nn\n", &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(v.map_file, nullptr);
  EXPECT_STREQ(s.map_file_name, "vxl/arena.vxl");
  EXPECT_EQ(v.mode, MODE_CTF);
  EXPECT_EQ(v.register_master, 0);
  // The next ask() stores a new handle here; null keeps TearDown from closing this one twice
  // should that call open none.
  std::fclose(v.map_file);
  v.map_file = nullptr;
  // Both files exist now, so the name shows which place is tried first.
  dir.write("arena.vxl", "y");
  ask("arena\nctf\n32\nName\nN\n", &ok);
  ASSERT_TRUE(ok);
  EXPECT_STREQ(s.map_file_name, "arena.vxl");
}

TEST_F(ShellSetup, AMismatchIsDiscardedAndReadOnceMore) {
  bool ok = false;
  // "!!!" fits no name character: the line is dropped and the next one read.
  ask("gen\nctf\n8\n!!!\nSecond try\nn\n", &ok);
  ASSERT_TRUE(ok);
  EXPECT_STREQ(v.server_name, "Second try");
}

TEST_F(ShellSetup, EndOfInputFailsTheSetUp) {
  for (const char* answers : {"", "gen\n", "gen\nctf\n", "gen\nctf\nabc", "gen\nctf\n8\nName\n",
                              "gen\nctf\n8\nName\nmaybe\n"}) {
    // Starts true, so only the call itself can turn it false.
    bool ok = true;
    ask(answers, &ok);
    EXPECT_FALSE(ok) << answers;
  }
}

}  // namespace
