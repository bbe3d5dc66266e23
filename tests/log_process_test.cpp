// The real server binary's record from start to stop: configuration
// problems, the version, the ready line and the stop line (why and how) in
// the log, in both forms; the start's clear messages; --help; a named
// configuration that is not there.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ops/version.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"

// Ports 41220..41229 are this file's.

namespace {

using json = nlohmann::json;

// These bytes become client.exe in the run folder and are also handed to join_server, so the
// server and the joining client work from the same file contents.
const std::string CLIENT_FILE = "client build";

// One server run in its own folder. The constructor only writes the files, and the test starts p
// itself. The folder is declared before p, so p is destroyed first and its folder outlives it.
struct LoggedRun {
  RunFolder folder;
  ServerProcess p;
  explicit LoggedRun(const std::string& ini, bool client = true) {
    folder.write("server_config.ini", ini);
    if (client) folder.write("client.exe", CLIENT_FILE);
  }
  // Meant for runs with logformat = json, after the server has exited. An empty log gives an empty
  // vector, so callers check for that before they use back().
  std::vector<json> json_log() const {
    std::vector<json> out;
    std::istringstream in(folder.read("s.log"));
    for (std::string line; std::getline(in, line);) {
      // The false turns parse exceptions off: a broken line comes back as a discarded value, which
      // fails the test while the remaining lines are still collected.
      json j = json::parse(line, nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << line;
      if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
  }
};

// Gives the first match in log order, or null. The pointer leads into log, so that vector must
// stay alive and unchanged while it is used. Every line needs an "event" key, because operator[]
// on a const json is undefined for a missing one.
const json* find_event(const std::vector<json>& log, const std::string& event) {
  for (const json& j : log)
    if (j["event"] == event) return &j;
  return nullptr;
}

// Has no section header of its own, so it must be appended after [server]. The file name must
// match the one json_log reads.
const std::string LOGGING = "logging = 1\nlogfolder = .\nlogfilename = s.log\n";

TEST(LogProcess, AJsonLogHoldsTheWholeRunFromConfigurationToStop) {
  // prot is misspelt on purpose beside a valid port, so the run yields a configuration problem and
  // still listens on 41220.
  LoggedRun r("[server]\nport = 41220\nprot = 1\nlogformat = json\n" + LOGGING);
  ASSERT_TRUE(r.p.start(r.folder));
  ASSERT_TRUE(r.p.wait_for("\nready ")) << r.p.output;
  TestClient c;
  ASSERT_TRUE(c.join_server(41220, CLIENT_FILE, 1, "visitor"));
  c.disconnect();
  ASSERT_TRUE(c.wait_disconnect());  // the client goes on until the server has seen it go
  // Quitting before the departure is seen could end the run without the "left" record checked
  // below.
  ASSERT_TRUE(r.p.wait_for(" left: ")) << r.p.output;
  r.p.send("quit\n");
  ASSERT_EQ(r.p.wait_exit(), 0);
  const std::vector<json> log = r.json_log();
  ASSERT_FALSE(log.empty());
  // The configuration's problem, on stderr at the start, is a warning in the log.
  const json* problem = find_event(log, "config_problem");
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ((*problem)["level"], "warn");
  EXPECT_NE(std::string((*problem)["text"]).find("unknown key prot (did you mean port?)"), std::string::npos);
  const json* version = find_event(log, "server_version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ((*version)["text"], en_text(121, zdr_version()));
  // The ready line as scripts read it, with its parts.
  const json* ready = find_event(log, "ready");
  ASSERT_NE(ready, nullptr);
  // rfind with position 0 tests for a prefix only, as the line goes on after the map name.
  EXPECT_EQ(std::string((*ready)["text"]).rfind("ready port=41220 players=0/32 mode=ctf map=vxl/lastgen.vxl", 0), 0u);
  EXPECT_EQ((*ready)["port"], 41220);
  EXPECT_EQ((*ready)["max_players"], 32);
  EXPECT_EQ((*ready)["mode"], "ctf");
  EXPECT_EQ((*ready)["version"], zdr_version());
  const json* joined = find_event(log, "player_joined");
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ((*joined)["name"], "visitor");
  // The client joined with 1 and the record says 2: the log counts teams from one.
  EXPECT_EQ((*joined)["team"], 2);
  const json* left = find_event(log, "player_left");
  ASSERT_NE(left, nullptr);
  EXPECT_EQ((*left)["reason"], "left");
  // The last line says why the server stopped.
  EXPECT_EQ(log.back()["event"], "server_stopped");
  EXPECT_EQ(log.back()["level"], "info");
  EXPECT_EQ(log.back()["reason"], "quit");
  // Text 257 is the reason, inserted as the argument of text 222.
  EXPECT_EQ(log.back()["text"], en_text(222, en_text(257).c_str()));
}

TEST(LogProcess, ASignalStopIsLoggedWithTheSignal) {
  // Without a logformat key the log takes the text form, hence the [INFO] prefixes below.
  LoggedRun r("[server]\nport = 41221\n" + LOGGING);
  ASSERT_TRUE(r.p.start(r.folder));
  ASSERT_TRUE(r.p.wait_for("\nready ")) << r.p.output;
  r.p.signal(SIGTERM);
  ASSERT_EQ(r.p.wait_exit(), 0);
  const std::string stop = en_text(222, en_text(258, "SIGTERM").c_str());
  EXPECT_NE(r.p.output.find("\n" + stop + "\n"), std::string::npos) << r.p.output;
  const std::string log = r.folder.read("s.log");
  EXPECT_NE(log.find("[INFO] ready port=41221 "), std::string::npos) << log;
  // The 8 is the seven characters of "[INFO] " plus the final newline, so the comparison covers
  // exactly the end of the file and nothing may follow the stop line.
  EXPECT_EQ(log.substr(log.size() - stop.size() - 8), "[INFO] " + stop + "\n") << log;
}

TEST(LogProcess, AFailedStartEndsTheLogWithAnError) {
  LoggedRun r("[server]\nport = 41222\nlogformat = json\n" + LOGGING, false);  // no client.exe
  // start succeeds even here, since it only launches the program; the failure shows in the exit
  // status.
  ASSERT_TRUE(r.p.start(r.folder));
  EXPECT_EQ(r.p.wait_exit(), 255);
  const std::vector<json> log = r.json_log();
  // This record exists only if the log is opened before the client file is looked for.
  const json* missing = find_event(log, "client_file_missing");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ((*missing)["level"], "error");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["event"], "server_stopped");
  EXPECT_EQ(log.back()["level"], "error");
  EXPECT_EQ(log.back()["reason"], "failed_start");
  EXPECT_NE(r.p.output.find("\n" + en_text(222, en_text(259).c_str()) + "\n"), std::string::npos) << r.p.output;
}

TEST(LogProcess, AConfiguredMapThatDoesNotOpenIsNamedBeforeOneIsGenerated) {
  LoggedRun r("[server]\nport = 41223\nmap = nosuchmap\n");
  ASSERT_TRUE(r.p.start(r.folder));
  ASSERT_TRUE(r.p.wait_for("\nready ")) << r.p.output;
  r.p.send("quit\n");
  ASSERT_EQ(r.p.wait_exit(), 0);
  const size_t said = r.p.output.find("\n" + en_text(223, "vxl/nosuchmap.vxl", "No such file or directory") + "\n");
  ASSERT_NE(said, std::string::npos) << r.p.output;
  // The seed's value is not known here, so the text is made with seed 0 and cut at its first '0'.
  // That leaves the fixed words before the number, which must not contain a 0 themselves.
  std::string seed = en_text(130, 0u);
  seed.resize(seed.find('0'));
  EXPECT_LT(said, r.p.output.find("\n" + seed));  // the seed of the generated map
  EXPECT_EQ(r.p.output.find(en_report(24)), std::string::npos) << "\"no map given\" would be wrong";
}

TEST(LogProcess, ANamedConfigurationThatIsNotThereIsFatal) {
  RunFolder folder;
  folder.write("client.exe", CLIENT_FILE);
  const ProgramResult r = run_program(folder.path + "/zdr_server", {"--config", "missing.ini"}, folder.path);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  // The relative name is reported as a full path, resolved against the folder the program was
  // started in.
  EXPECT_NE(r.err.find("zdr_server: --config " + folder.path + "/missing.ini cannot be read: No such file or directory"),
            std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("ready "), std::string::npos) << "nothing was started";
  // A folder of that name is no configuration either.
  const ProgramResult dir = run_program(folder.path + "/zdr_server", {"--config", "vxl"}, folder.path);
  EXPECT_EQ(dir.status, 2) << dir.err;
}

TEST(LogProcess, HelpShowsEveryKeyWholeWithItsDefault) {
  RunFolder folder;
  const ProgramResult r = run_program(folder.path + "/zdr_server", {"--help"}, folder.path);
  EXPECT_EQ(r.status, 0);
  // The longest name sets the column: every name is whole.
  const auto row = [](const std::string& key, const std::string& rest) {
    std::string name = "  " + key;
    name.resize(2 + std::string("agones_shutdown_after_win").size() + 2, ' ');
    return "\n" + name + rest + "\n";
  };
  for (const std::string& line :
       {row("agones_shutdown_after_win", "1: ask Agones to shut the server down when a match is won (default: 0)"),
        row("name", "server name, first 31 characters (default: Rurovo Diro)"),
        row("logformat", "text: [INFO]/[WARN]/[ERROR] lines; json: one JSON object a line (default: text)"),
        row("logchat", "1: every chat line goes to the console and the log (default: 1)"),
        row("port", "UDP port of the game (default: 32887)")})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_NE(r.out.find("(default: empty)"), std::string::npos) << r.out;
}

}  // namespace
