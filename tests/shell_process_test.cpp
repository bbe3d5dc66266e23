// The real server binary in a run folder of its own, its console on a pipe.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "base/language.h"
#include "tests/support/server_process.h"
#include "world/map.h"

namespace {

// In one piece: the folders compared hold the server binary, tens of
// megabytes in a sanitizer build, far too slow to copy a character at a time.
std::string read_whole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string config(int port, const std::string& extra = "") {
  return "[server]\nport = " + std::to_string(port) + "\n" + extra;
}

// Start-up texts of a configuration-driven start without map, master or
// lookup host: the lookup is said to be off in one line, nothing more.
void expect_start_texts(const std::string& out) {
  size_t gen = out.find(en_report(24));
  size_t host = out.find(en_report(83));
  size_t off = out.find(en_report(224));
  ASSERT_NE(gen, std::string::npos) << out;
  ASSERT_NE(host, std::string::npos) << out;
  ASSERT_NE(off, std::string::npos) << out;
  EXPECT_LT(gen, host);
  EXPECT_LT(host, off);
  EXPECT_EQ(out.find(en_report(76)), std::string::npos) << out;
  EXPECT_EQ(out.find(en_report(47)), std::string::npos) << out;
}

// A run folder with its configuration and, unless left out, a client
// program file; the server started in it.
struct ServerRun {
  RunFolder run;
  ServerProcess p;
  ServerRun(int port, const std::string& extra = "", bool client = true) {
    run.write("server_config.ini", config(port, extra));
    if (client) run.write("client.exe", "client build");
  }
  bool start() { return p.start(run); }
};

TEST(ShellProcess, MissingClientProgramFailsAtOnceWithText92) {
  ServerRun r(33400, "", false);
  ServerProcess& p = r.p;
  ASSERT_TRUE(r.start());
  EXPECT_EQ(p.wait_exit(), 255);  // -1: no wait, standard input is no terminal
  EXPECT_NE(p.output.find(en_report(92)), std::string::npos) << p.output;
  EXPECT_EQ(p.output.find(en_report(83)), std::string::npos);
}

TEST(ShellProcess, QuitAndExitStopCleanly) {
  int port = 33401;
  for (const char* word : {"quit\n", "exit\r"}) {
    ServerRun r(port++);
    ServerProcess& p = r.p;
    RunFolder& run = r.run;
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(p.wait_for(en_report(224))) << p.output;
    expect_start_texts(p.output);
    EXPECT_TRUE(run.exists("vxl/lastgen.vxl"));
    p.send("quit now\n");
    ASSERT_TRUE(p.wait_for(en_report(227, "quit"))) << p.output;
    EXPECT_TRUE(p.running());
    p.send(word);
    EXPECT_EQ(p.wait_exit(), 0) << word;
  }
}

TEST(ShellProcess, TermSignalStopsCleanlyAndClosesTheLog) {
  ServerRun r(33403, "logging = 1\nlogfolder = .\nlogfilename = s.log\n");
  ServerProcess& p = r.p;
  RunFolder& run = r.run;
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(p.wait_for(en_report(224))) << p.output;
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0);
  std::string log = run.read("s.log");
  EXPECT_NE(log.find("[INFO] " + en_text(83) + "\n"), std::string::npos) << log;
}

TEST(ShellProcess, EndOfInputLeavesTheServerRunning) {
  ServerRun r(33404);
  ServerProcess& p = r.p;
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(p.wait_for(en_report(224))) << p.output;
  p.send("fog 300 0 0\n");
  p.close_input();
  ASSERT_TRUE(p.wait_for(en_report(23, 300, 0, 0))) << p.output;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(p.running());
  p.signal(SIGINT);
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ShellProcess, InteractiveStartThroughAPipe) {
  ServerRun r(33405, "interactive = 1\n");
  ServerProcess& p = r.p;
  ASSERT_TRUE(r.start());
  p.send("gen\nctf\n8\nPipe Server\nn\n");
  ASSERT_TRUE(p.wait_for(en_report(83))) << p.output;
  p.send("quit\n");
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ShellProcess, InteractiveEndOfInputFailsWithStatus254) {
  ServerRun r(33406, "interactive = 1\n");
  ServerProcess& p = r.p;
  ASSERT_TRUE(r.start());
  p.send("gen\nctf\n");
  p.close_input();
  EXPECT_EQ(p.wait_exit(), 254);  // -2
}

TEST(ShellProcess, ConfiguredMapLeavesNoNameForMapReset) {
  ServerRun r(33407, "map = arena\n");
  ServerProcess& p = r.p;
  Map* m = map_create(true);
  map_fill_flat(*m, 40, 0x7F406080u);
  r.run.write("vxl/arena.vxl", "");  // makes the folder
  ASSERT_TRUE(map_save_vxl(*m, (r.run.path + "/vxl/arena.vxl").c_str()));
  map_destroy(m);
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(p.wait_for(en_report(224))) << p.output;
  EXPECT_EQ(p.output.find(en_report(24)), std::string::npos);  // the configured map was played
  p.send("map reset\n");
  ASSERT_TRUE(p.wait_for(en_report(37))) << p.output;
  p.send("map vxl/arena\n");
  ASSERT_TRUE(p.wait_for(en_report(42, "vxl/arena.vxl", 10))) << p.output;
  p.send("quit\n");
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ShellProcess, RefusedStartMapIsReportedAndAMapGenerated) {
  ServerRun r(33408, "map = broken\n");
  ServerProcess& p = r.p;
  r.run.write("vxl/broken.vxl", std::string(64, '\x55'));
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(p.wait_for(en_report(224))) << p.output;
  size_t refused = p.output.find("\n" + en_text_before_second(94, "vxl/broken.vxl"));
  EXPECT_NE(refused, std::string::npos) << p.output;
  // The refusal says a map is generated instead; "no map given" would be wrong.
  EXPECT_EQ(p.output.find(en_report(24)), std::string::npos) << p.output;
  EXPECT_NE(p.output.find(en_report(83)), std::string::npos) << p.output;
  p.send("quit\n");
  EXPECT_EQ(p.wait_exit(), 0);
}

// Every file below a folder with its content, but for the statistics store,
// which a running server's writer thread changes whenever it likes.
std::map<std::string, std::string> folder_files(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = e.path().string().substr(root.size());
    if (name.rfind("/stats.sqlite3", 0) == 0) continue;
    files[name] = e.is_regular_file() ? read_whole(e.path().string()) : "<folder>";
  }
  return files;
}

// A start that fails leaves every file of its folder as it found it: a
// second server in the folder of a running one (the port is in use), and a
// start without the client program file.
TEST(ShellProcess, AStartThatFailsWritesNoFile) {
  {
    ServerRun live(41040);
    ASSERT_TRUE(live.start());
    ASSERT_TRUE(live.p.wait_for("\nready ")) << live.p.output;
    // The second start would play a map of another seed than the running one.
    live.run.write("other_seed.txt", "gen 1234 ctf\n");
    const auto before = folder_files(live.run.path);
    ASSERT_EQ(before.count("/vxl/lastgen.vxl"), 1u);
    ServerProcess second;
    ASSERT_TRUE(second.start(live.run, {"--set", "rotation=other_seed.txt"}));
    EXPECT_NE(second.wait_exit(), 0);
    EXPECT_NE(second.output.find(en_report(19)), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find(en_report(24)), std::string::npos) << "no map was generated";
    EXPECT_TRUE(folder_files(live.run.path) == before) << "the running server's files changed";
    live.p.send("quit\n");
    EXPECT_EQ(live.p.wait_exit(), 0);
  }
  ServerRun bare(41041, "", false);
  const auto before = folder_files(bare.run.path);
  ASSERT_TRUE(bare.start());
  EXPECT_NE(bare.p.wait_exit(), 0);
  EXPECT_NE(bare.p.output.find(en_report(92)), std::string::npos) << bare.p.output;
  EXPECT_TRUE(folder_files(bare.run.path) == before) << "a file or folder was made";
}

}  // namespace
