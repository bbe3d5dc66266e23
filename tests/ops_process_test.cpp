// The real server binary as an operator or a service manager starts it:
// options, environment, the ready line, --check, signals, the polite stop.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "ops/cli.h"
#include "ops/version.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;

namespace {

const std::string CLIENT_FILE = "client build";

uint32_t client_checksum() {
  ENetBuffer b;
  b.data = const_cast<char*>(CLIENT_FILE.data());
  b.dataLength = CLIENT_FILE.size();
  return enet_crc32(&b, 1);
}

std::string config(int port, const std::string& extra = "") {
  return "[server]\nport = " + std::to_string(port) + "\n" + extra;
}

struct ServerRun {
  RunFolder run;
  ServerProcess p;
  explicit ServerRun(const std::string& ini, bool client = true) {
    if (!ini.empty()) run.write("server_config.ini", ini);
    if (client) run.write("client.exe", CLIENT_FILE);
  }
};

// The ready line of the output, or "" (every line that starts with "ready ").
std::vector<std::string> ready_lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while ((pos = out.find("ready ", pos)) != std::string::npos) {
    if (pos == 0 || out[pos - 1] == '\n') lines.push_back(out.substr(pos, out.find('\n', pos) - pos));
    pos++;
  }
  return lines;
}

// True once the whole ready line is in the output.
bool wait_ready(ServerProcess& p) { return p.wait_for(std::string(" version=") + zdr_version() + "\n"); }

std::string server_binary() { return std::string(ZDR_BINARY_DIR) + "/zdr_server"; }

// A client on the real server: connects, takes the map, joins.
bool join_real(TestClient& c, int port, const char* name) {
  if (!c.connect(static_cast<uint16_t>(port), client_checksum())) return false;
  JoinSequence js;
  if (!c.collect_join(js)) return false;
  c.join(0, 0, name);
  return c.wait_until([&] { return c.count_of(MSG_CREATE_PLAYER) > 0; });
}

TEST(OpsProcess, ReadyLineIsExactAndComesOnce) {
  ServerRun r(config(35100));
  ASSERT_TRUE(r.p.start(r.run));
  ASSERT_TRUE(wait_ready(r.p)) << r.p.output;
  const std::vector<std::string> lines = ready_lines(r.p.output);
  ASSERT_EQ(lines.size(), 1u) << r.p.output;
  EXPECT_EQ(lines[0], std::string("ready port=35100 players=0/32 mode=ctf map=vxl/lastgen.vxl version=") +
                          zdr_version());
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("ready port=[0-9]+ players=[0-9]+/[0-9]+ mode=(ctf|tc) "
                                                    "map=[^ ]+ version=0\\.3\\.0(\\+[^ ]+)?")))
      << lines[0];
  // It comes once the game host listens; the version was said at the start.
  EXPECT_LT(r.p.output.find(en_report(121, zdr_version())), r.p.output.find(en_report(83)));
  EXPECT_LT(r.p.output.find(en_report(83)), r.p.output.find("\nready "));
  r.p.send("quit\n");
  EXPECT_EQ(r.p.wait_exit(), 0);
  EXPECT_EQ(ready_lines(r.p.output).size(), 1u);
}

TEST(OpsProcess, ReadyLineShowsTheConfiguredStart) {
  ServerRun r(config(35101, "gamemode = tc\nplayers = 12\nmap = arena\n"));
  r.run.write("vxl/arena.vxl", "not a map");  // refused: a map is generated instead
  ASSERT_TRUE(r.p.start(r.run));
  ASSERT_TRUE(wait_ready(r.p)) << r.p.output;
  EXPECT_EQ(ready_lines(r.p.output)[0],
            std::string("ready port=35101 players=0/12 mode=tc map=vxl/lastgen.vxl version=") + zdr_version());
  r.p.signal(SIGTERM);
  EXPECT_EQ(r.p.wait_exit(), 0);
}

TEST(OpsProcess, OptionsThatEndAtOnce) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // expected in stdout
    const char* err;  // expected in stderr
  };
  const Case cases[] = {
      {{"--help"}, 0, "--config FILE", ""},
      {{"--help"}, 0, "caplimit", ""},
      {{"--bogus"}, 2, "", SERVER_USAGE},
      {{"extra"}, 2, "", SERVER_USAGE},
      {{"--port", "abc"}, 2, "", "port = \"abc\" is not a number"},
      {{"--port", "70000"}, 2, "", "out of range 1..65535"},
      {{"--port"}, 2, "", SERVER_USAGE},
      {{"--set", "prot=1"}, 2, "", "did you mean port?"},
      {{"--set", "port"}, 2, "", "KEY=VALUE expected"},
      {{"--set", "gamemode=CTF"}, 2, "", "neither ctf nor tc"},
      {{"--dir", "/no/such/folder"}, 2, "", SERVER_USAGE},
  };
  for (const Case& c : cases) {
    ProgramResult r = run_program(server_binary(), c.args);
    const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << what << "\n" << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\n" << r.err;
    if (c.status == 2) {
      EXPECT_TRUE(r.out.empty()) << what;
    }
  }
  ProgramResult v = run_program(server_binary(), {"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("zdr_server ") + zdr_version() + "\n");
}

// An environment variable for the server started next, gone with the scope.
struct EnvVar {
  std::string name;
  EnvVar(const char* n, const std::string& v) : name(n) { setenv(n, v.c_str(), 1); }
  ~EnvVar() { unsetenv(name.c_str()); }
};

TEST(OpsProcess, EnvironmentAndCommandLineReachTheServer) {
  struct Case {
    bool with_option;
    int want;
  };
  for (const Case c : {Case{false, 35103}, Case{true, 35104}}) {
    ServerRun r(config(35102, "name = From File\n"));
    EnvVar port("ZDR_PORT", "35103");
    std::vector<std::string> args;
    if (c.with_option) args = {"--port", "35104", "--set", "gamemode=tc"};
    ASSERT_TRUE(r.p.start(r.run, args));
    ASSERT_TRUE(wait_ready(r.p)) << r.p.output;
    const std::string line = ready_lines(r.p.output)[0];
    EXPECT_NE(line.find("port=" + std::to_string(c.want) + " "), std::string::npos) << line;
    EXPECT_NE(line.find(c.with_option ? "mode=tc" : "mode=ctf"), std::string::npos) << line;
    r.p.send("quit\n");
    EXPECT_EQ(r.p.wait_exit(), 0);
  }
}

TEST(OpsProcess, DirAndConfigWorkFromAnotherFolder) {
  RunFolder run;
  run.write("client.exe", CLIENT_FILE);
  TempDir elsewhere;  // the operator stands here, with the configuration
  elsewhere.write("my.ini", config(35105, "gamemode = tc\n"));
  ServerProcess p;
  ASSERT_TRUE(p.start(run, {"--dir", run.path, "--config", "my.ini"}, elsewhere.path));
  ASSERT_TRUE(wait_ready(p)) << p.output;
  EXPECT_NE(p.output.find("ready port=35105 players=0/32 mode=tc map=vxl/lastgen.vxl"),
            std::string::npos)
      << p.output;
  EXPECT_TRUE(run.exists("vxl/lastgen.vxl"));
  EXPECT_FALSE(fs::exists(elsewhere.path + "/vxl"));
  p.send("quit\n");
  EXPECT_EQ(p.wait_exit(), 0);

  // Without options, started from elsewhere, it works in its own folder.
  run.write("server_config.ini", config(35106));
  ServerProcess q;
  ASSERT_TRUE(q.start(run, {}, elsewhere.path));
  ASSERT_TRUE(wait_ready(q)) << q.output;
  EXPECT_NE(q.output.find("ready port=35106 "), std::string::npos) << q.output;
  EXPECT_EQ(q.output.find("File not found."), std::string::npos) << q.output;
  q.send("quit\n");
  EXPECT_EQ(q.wait_exit(), 0);
}

std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(e.path().string());
  return names;
}

TEST(OpsCheck, GoodAndBrokenFolders) {
  struct Case {
    const char* what;
    std::string ini;
    bool client;
    int status;
    const char* out;  // a line --check prints
    const char* err;  // a diagnostic, or ""
  };
  const Case cases[] = {
      {"good", config(35110), true, 0, "check: the server would start", ""},
      {"no config", "", true, 0, "configuration: server_config.ini not found: defaults",
       "config: server_config.ini: file not found"},
      {"bad lines", config(35111, "this line is bad\nprot = 1\n"), true, 0,
       "configuration: server_config.ini, 2 problems (on stderr)", "did you mean port?"},
      {"no client", config(35112), false, 1, "client: client.exe not found: the server cannot start", ""},
      {"refused map", config(35113, "map = broken\n"), true, 0, "map: vxl/broken.vxl refused (", ""},
      {"missing map", config(35114, "map = gone\n"), true, 0,
       "map: vxl/gone.vxl not found: a map would be generated", ""},
      {"log folder", config(35115, "logging = 1\nlogfolder = nowhere\n"), true, 0,
       "log: Zendar/zdr_server_log.txt", ""},
      {"language", config(35116, "language = 1\n"), true, 0,
       "language: languages/ZdrLang-DE.bin (DE)", ""},
      {"statistics", config(41607, "stats = postgresql://zdr:secret@db.example/zdr\n"), true, 0,
       "stats: postgresql://zdr:***@db.example/zdr (PostgreSQL; --check does not connect)", ""},
      {"statistics off", config(41608, "stats =\n"), true, 0, "stats: off", ""},
  };
  for (const Case& c : cases) {
    RunFolder run;
    if (!c.ini.empty()) run.write("server_config.ini", c.ini);
    if (c.client) run.write("client.exe", CLIENT_FILE);
    run.write("vxl/broken.vxl", "not a map");
    run.write("banlist.txt", "1.2.3.4\t# someone\n# a comment\n");
    const std::set<std::string> before = listing(run.path);
    // Without a configuration the default port would be checked, which another
    // test's server may hold at that moment: the port comes from the command line.
    std::vector<std::string> args = {"--check"};
    if (c.ini.empty()) args = {"--check", "--port", "35118"};
    ProgramResult r = run_program(run.path + "/zdr_server", args, "/");
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("\n") + c.out), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_NE(r.out.find("\nban list: banlist.txt, 1 addresses\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("config:"), std::string::npos) << "diagnostics belong on stderr";
    EXPECT_EQ(listing(run.path), before) << c.what << ": --check wrote something";
  }
}

TEST(OpsCheck, PortInUseWouldNotStart) {
  RunFolder run;
  run.write("server_config.ini", config(35117));
  run.write("client.exe", CLIENT_FILE);
  ensure_enet();
  ENetAddress a{ENET_HOST_ANY, 35117};
  ENetHost* taken = enet_host_create(&a, 1, 1, 0, 0);
  ASSERT_NE(taken, nullptr);
  ProgramResult r = run_program(run.path + "/zdr_server", {"--check", "--dir", run.path});
  enet_host_destroy(taken);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("port: 35117 (UDP) is in use or not allowed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("check: the server would not start"), std::string::npos) << r.out;
}

TEST(OpsProcess, HangupReopensTheLogAndKeepsTheServer) {
  ServerRun r(config(35120, "logging = 1\nlogfolder = .\nlogfilename = s.log\nlogtime = 1\n"));
  ASSERT_TRUE(r.p.start(r.run));
  ASSERT_TRUE(wait_ready(r.p)) << r.p.output;
  fs::rename(r.run.path + "/s.log", r.run.path + "/s.log.1");  // as logrotate does
  r.run.write("adminlist.txt", "\n10.0.0.1\t# a\n");
  r.p.signal(SIGHUP);
  ASSERT_TRUE(r.p.wait_for(en_report(120, 0, 1))) << r.p.output;
  EXPECT_TRUE(r.p.running());
  r.p.signal(SIGHUP);  // and again: still running
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(r.p.running());
  r.p.send("quit\n");
  EXPECT_EQ(r.p.wait_exit(), 0);
  const std::string old_log = r.run.read("s.log.1");
  const std::string new_log = r.run.read("s.log");
  EXPECT_NE(old_log.find("[INFO] " + en_text(83)), std::string::npos) << old_log;
  EXPECT_EQ(new_log.find(en_text(83)), std::string::npos) << new_log;
  // logtime = 1: every line starts with its UTC time.
  const std::regex stamped("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z \\[INFO\\] .*");
  size_t lines = 0, pos = 0;
  while (pos < new_log.size()) {
    const size_t nl = new_log.find('\n', pos);
    const std::string line = new_log.substr(pos, nl - pos);
    EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    lines++;
    pos = nl + 1;
  }
  EXPECT_GE(lines, 2u);
  EXPECT_NE(new_log.find("Z [INFO] " + en_text(120, 0, 1) + "\n"), std::string::npos) << new_log;
}

TEST(OpsProcess, StopTellsEveryPlayerAndDisconnectsBeforeTheExit) {
  int port = 35130;
  for (const char* how : {"SIGTERM", "SIGINT", "quit"}) {
    ServerRun r(config(port));
    ASSERT_TRUE(r.p.start(r.run));
    ASSERT_TRUE(wait_ready(r.p)) << r.p.output;
    TestClient c;
    ASSERT_TRUE(join_real(c, port, "stayer")) << how;
    if (std::string(how) == "SIGTERM") r.p.signal(SIGTERM);
    else if (std::string(how) == "SIGINT") r.p.signal(SIGINT);
    else r.p.send("quit\n");
    uint32_t reason = 99;
    ASSERT_TRUE(c.wait_disconnect(&reason)) << how;
    EXPECT_EQ(reason, 0u);
    bool told = false;
    for (const Message& m : c.of_type(MSG_CHAT_MESSAGE))
      if (m.size() > 4 && m[1] == 255 && std::string(m.begin() + 3, m.end() - 1) == en_text(119)) told = true;
    EXPECT_TRUE(told) << how;
    EXPECT_EQ(r.p.wait_exit(), 0) << how;
    // The server saw the disconnect complete before it ended.
    EXPECT_NE(r.p.output.find(en_report(53, "stayer")), std::string::npos) << how << r.p.output;
    port++;
  }
}

// A service manager's notification socket: what the server tells it.
struct NotifySocket {
  int fd = -1;
  std::string path;
  explicit NotifySocket(const std::string& dir) : path(dir + "/notify.sock") {
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd = -1;
  }
  ~NotifySocket() {
    if (fd >= 0) close(fd);
  }
  // Waits (bounded) for a datagram holding text; all datagrams are kept.
  // A time-out of 0 looks only at what has arrived.
  bool wait_for(const std::string& text, double timeout_s = 120.0) {
    for (int i = 0;; i++) {
      char buf[1024];
      ssize_t n;
      while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.emplace_back(buf, static_cast<size_t>(n));
      for (const std::string& g : got)
        if (g.find(text) != std::string::npos) return true;
      if (i >= timeout_s * 100) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::vector<std::string> got;
};

TEST(OpsProcess, ServiceManagerHearsReadyStatusAndWatchdog) {
  ServerRun r(config(35140));
  NotifySocket sock(r.run.path);
  ASSERT_GE(sock.fd, 0);
  {
    EnvVar notify("NOTIFY_SOCKET", sock.path);
    EnvVar watchdog("WATCHDOG_USEC", "200000");
    ASSERT_TRUE(r.p.start(r.run));
  }
  ASSERT_TRUE(sock.wait_for("READY=1")) << r.p.output;
  ASSERT_TRUE(sock.wait_for("STATUS=0/32 players, ctf on vxl/lastgen.vxl, port 35140"));
  ASSERT_TRUE(sock.wait_for("WATCHDOG=1"));
  TestClient c;
  ASSERT_TRUE(c.connect(35140, client_checksum()));
  ASSERT_TRUE(sock.wait_for("STATUS=1/32 players"));
  r.p.send("quit\n");
  EXPECT_EQ(r.p.wait_exit(), 0);
}

// However the server is asked to stop, the service manager hears STOPPING=1
// before the players are disconnected, and nothing of it before.
TEST(OpsProcess, ServiceManagerHearsStoppingBeforeThePlayersAreTold) {
  int port = 41410;
  for (const char* how : {"SIGTERM", "quit"}) {
    ServerRun r(config(port));
    NotifySocket sock(r.run.path);
    ASSERT_GE(sock.fd, 0);
    {
      EnvVar notify("NOTIFY_SOCKET", sock.path);
      ASSERT_TRUE(r.p.start(r.run));
    }
    ASSERT_TRUE(sock.wait_for("READY=1")) << r.p.output;
    TestClient c;
    ASSERT_TRUE(c.connect(port, client_checksum())) << how;
    ASSERT_TRUE(sock.wait_for("STATUS=1/32 players")) << how;
    EXPECT_FALSE(sock.wait_for("STOPPING=1", 0.2)) << how;
    if (std::string(how) == "SIGTERM") r.p.signal(SIGTERM);
    else r.p.send("quit\n");
    ASSERT_TRUE(c.wait_disconnect()) << how;
    EXPECT_TRUE(sock.wait_for("STOPPING=1", 0.0)) << how << ": not told before the players";
    EXPECT_EQ(r.p.wait_exit(), 0) << how;
    port++;
  }
}

}  // namespace
