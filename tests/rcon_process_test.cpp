// The remote console of the real server binary, from outside: a standard
// client (Debian's python3-rcon) and zdr_rcon, the password from a file or
// the environment and read again on SIGHUP, a remote quit, and what
// --check and the configuration say. Remote console ports 41390..41399,
// game ports 41380..41389.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "tests/support/server_process.h"

namespace {

// Built from the ZDR_BINARY_DIR macro when the test program starts; RemoteRun::rcon passes it to
// run_program as the program to run.
const std::string RCON_TOOL = std::string(ZDR_BINARY_DIR) + "/zdr_rcon";
const char* const PYTHON = "/usr/bin/python3";  // the system's, which Debian's packages serve

// The extra text goes after the rcon line without a new section header, so a key such as
// rconpassword_file also lands in [server]. It has to bring its own line end.
std::string ini(int game_port, int rcon_port, const std::string& extra = "") {
  return "[server]\nport = " + std::to_string(game_port) + "\nrcon = 127.0.0.1:" + std::to_string(rcon_port) +
         "\n" + extra;
}

// One server in its own folder. The constructor only writes files, so a test can still set the
// environment before it calls p.start. The process is declared after the folder and is therefore
// destroyed first, while its folder object still exists.
struct RemoteRun {
  RunFolder run;
  ServerProcess p;
  RemoteRun(const std::string& config, const std::string& password) {
    run.write("server_config.ini", config);
    run.write("client.exe", "client build");
    if (!password.empty()) run.write("rconpassword", password + "\n");
  }
  // The password file is named relative to the run folder and need not be the one the server
  // reads. That lets a test offer an old or a different password while the server keeps its own
  // file.
  ProgramResult rcon(int port, const std::string& password_file, const std::vector<std::string>& command) {
    std::vector<std::string> args = {"--port", std::to_string(port), "--password-file", run.path + "/" + password_file};
    args.insert(args.end(), command.begin(), command.end());
    return run_program(RCON_TOOL, args);
  }
};

// The standard client: logs in and runs one command, printing the answer.
ProgramResult standard_client(int port, const std::string& password, const std::string& command) {
  // Port, password and command reach the script through sys.argv, so none of them needs quoting
  // inside the Python text. A login that raises an exception ends Python with a nonzero status,
  // and write adds no newline of its own to the answer.
  const std::string script =
      "import sys\n"
      "from rcon.source import Client\n"
      "with Client('127.0.0.1', int(sys.argv[1]), passwd=sys.argv[2], timeout=10) as c:\n"
      "    sys.stdout.write(c.run(sys.argv[3]))\n";
  return run_program(PYTHON, {"-c", script, std::to_string(port), password, command});
}

bool standard_client_installed() { return run_program(PYTHON, {"-c", "import rcon.source"}).status == 0; }

TEST(RconProcess, AStandardClientRunsCommandsAndAQuitStopsTheServer) {
  RemoteRun r(ini(41380, 41390, "rconpassword_file = rconpassword\n"), "outside secret");
  ASSERT_TRUE(r.p.start(r.run));
  // Clients connect only after this report with the console's address has appeared; connecting
  // right after start could come before the port is open.
  ASSERT_TRUE(r.p.wait_for(en_report(260, "127.0.0.1:41390"))) << r.p.output;
  if (standard_client_installed()) {
    const ProgramResult help = standard_client(41390, "outside secret", "help");
    EXPECT_EQ(help.status, 0) << help.err;
    // rfind with position 0 can only match at the very start, so a result of 0 means the answer
    // begins with this line.
    EXPECT_EQ(help.out.rfind(en_text(110) + "\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find(en_text(149)), std::string::npos) << help.out;
    EXPECT_NE(standard_client(41390, "wrong", "help").status, 0);
    // A long answer: the client's own way of finding its end (an empty
    // command after a full packet) works too.
    std::string bans;
    for (int i = 0; i < 500; i++) bans += "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "\n";
    r.run.write("banlist.txt", bans);
    const ProgramResult many = standard_client(41390, "outside secret", "bans");
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_GT(many.out.size(), 4096u);
    EXPECT_EQ(many.out.rfind(en_text(135, 500) + "\n", 0), 0u) << many.out.substr(0, 200);
  } else {
    // ADD_FAILURE marks the test as failed but does not leave it, so the zdr_rcon half below still
    // runs without the Python package.
    ADD_FAILURE() << "python3-rcon is not installed: ./setup.sh test installs it";
  }
  const ProgramResult status = r.rcon(41390, "rconpassword", {"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out.rfind(en_text(96, 0, 32) + "\n", 0), 0u) << status.out;
  // The answer to quit has to arrive in full although the same command ends the server.
  const ProgramResult quit = r.rcon(41390, "rconpassword", {"quit"});
  EXPECT_EQ(quit.status, 0) << quit.err;
  EXPECT_EQ(quit.out, en_text(275) + "\n");
  // Waiting for the exit comes before the two searches below, so that the search for the password
  // also covers what the server prints while it stops.
  EXPECT_EQ(r.p.wait_exit(), 0) << r.p.output;
  EXPECT_NE(r.p.output.find(en_report(268, "127.0.0.1", "quit")), std::string::npos) << r.p.output;
  EXPECT_EQ(r.p.output.find("outside secret"), std::string::npos) << "the password must never be printed";
}

TEST(RconProcess, SighupReadsThePasswordFileAgain) {
  RemoteRun r(ini(41381, 41391, "rconpassword_file = rconpassword\n"), "first");
  ASSERT_TRUE(r.p.start(r.run));
  ASSERT_TRUE(r.p.wait_for(en_report(260, "127.0.0.1:41391"))) << r.p.output;
  EXPECT_EQ(r.rcon(41391, "rconpassword", {"help"}).status, 0);
  // The server goes on reading rconpassword; this second file keeps the former password at hand
  // for the tool.
  r.run.write("old", "first\n");
  r.run.write("rconpassword", "second\n");
  r.p.signal(SIGHUP);
  // The signal is handled at some later moment, so the logins wait for the report. The three
  // rounds wait for different reports, 273, 274 and 276, and an earlier one cannot pass for a
  // later one.
  ASSERT_TRUE(r.p.wait_for(en_report(273))) << r.p.output;
  EXPECT_EQ(r.rcon(41391, "old", {"help"}).status, 1);
  EXPECT_EQ(r.rcon(41391, "rconpassword", {"help"}).status, 0);
  // A file that cannot be read keeps the password; an empty one lets nobody in.
  r.run.write("current", "second\n");
  // With the file gone, the tool needs its own copy of the password, which is why current was
  // written first.
  std::remove((r.run.path + "/rconpassword").c_str());
  r.p.signal(SIGHUP);
  ASSERT_TRUE(r.p.wait_for(en_report(274, "rconpassword"))) << r.p.output;
  EXPECT_EQ(r.rcon(41391, "current", {"help"}).status, 0);
  // A file with nothing but a line end counts as empty. The console keeps answering afterwards:
  // the tool ends with 1, a refused login, and not with the 3 that NoPasswordNoRemoteConsole
  // expects.
  r.run.write("rconpassword", "\n");
  r.p.signal(SIGHUP);
  ASSERT_TRUE(r.p.wait_for(en_report(276))) << r.p.output;
  EXPECT_EQ(r.rcon(41391, "current", {"help"}).status, 1);
  r.p.send("quit\n");
  EXPECT_EQ(r.p.wait_exit(), 0);
}

TEST(RconProcess, PasswordFromTheEnvironmentOnly) {
  RemoteRun r(ini(41382, 41392), "");
  ::setenv("ZDR_RCONPASSWORD", "from env", 1);
  // The child takes its environment at the start, so the variable is set just before and removed
  // just after. Left in place, it would also reach servers started by later tests in this process.
  ASSERT_TRUE(r.p.start(r.run));
  ::unsetenv("ZDR_RCONPASSWORD");
  ASSERT_TRUE(r.p.wait_for(en_report(260, "127.0.0.1:41392"))) << r.p.output;
  // No line end here, unlike the password files written elsewhere; the tool has to accept both
  // forms.
  r.run.write("pw", "from env");
  EXPECT_EQ(r.rcon(41392, "pw", {"help"}).status, 0);
  r.p.send("quit\n");
  EXPECT_EQ(r.p.wait_exit(), 0);
  EXPECT_EQ(r.p.output.find("from env"), std::string::npos);
}

// Without a password the server runs without its remote console and says so.
TEST(RconProcess, NoPasswordNoRemoteConsole) {
  // Neither source of a password is there: the configuration names no file, none is written, and
  // the variable is removed before the start.
  RemoteRun r(ini(41383, 41393), "");
  ::unsetenv("ZDR_RCONPASSWORD");
  ASSERT_TRUE(r.p.start(r.run));
  ASSERT_TRUE(r.p.wait_for(en_report(261))) << r.p.output;
  r.run.write("pw", "anything");
  // Status 3 sets a console that is not running apart from a refused password, which gives 1.
  EXPECT_EQ(r.rcon(41393, "pw", {"help"}).status, 3);
  r.p.send("quit\n");
  EXPECT_EQ(r.p.wait_exit(), 0);
}

// --check names the address and whether a password is set, never the
// password; the configuration file cannot hold one.
TEST(RconProcess, CheckAndConfigurationNeverShowThePassword) {
  ::unsetenv("ZDR_RCONPASSWORD");
  // An empty line means that the output must not mention the remote console at all. The password
  // has two uses: it is written to the file, and it is then searched for in the output.
  struct Case {
    const char* what;
    std::string config;
    std::string password;  // written to rconpassword when not empty
    std::string line;
  };
  // All cases can share one pair of ports because --check is run here and no server is started.
  const Case cases[] = {
      {"off", "[server]\nport = 41384\n", "", ""},
      {"file", ini(41384, 41394, "rconpassword_file = rconpassword\n"), "hidden one",
       "remote console: 127.0.0.1:41394 (TCP), password from rconpassword_file rconpassword"},
      {"no password", ini(41384, 41394), "", "remote console: 127.0.0.1:41394 (TCP), no password set: it would not start"},
      {"file missing", ini(41384, 41394, "rconpassword_file = nothere\n"), "",
       "remote console: 127.0.0.1:41394 (TCP), the password file nothere cannot be read: it would not start"},
      {"bad address", "[server]\nport = 41384\nrcon = somewhere\n", "",
       "remote console: somewhere is not ADDRESS:PORT: it would not start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoteRun r(c.config, c.password);
    const ProgramResult check = run_program(r.run.path + "/zdr_server", {"--check", "--dir", r.run.path}, r.run.path);
    // The status is 0 even for the cases whose line says that the console would not start.
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The newline is part of the search, so nothing, a password included, may follow the expected
    // text on its line.
    if (c.line.empty())
      EXPECT_EQ(check.out.find("remote console"), std::string::npos) << check.out;
    else
      EXPECT_NE(check.out.find(c.line + "\n"), std::string::npos) << check.out;
    // An empty string is found at position 0 of any text, so without this condition the cases
    // without a password would fail.
    if (!c.password.empty()) EXPECT_EQ(check.out.find(c.password), std::string::npos);
  }
  // The complaint has to name the key without repeating its value, and both output streams are
  // searched for it.
  RemoteRun r("[server]\nport = 41384\nrconpassword = plain secret\n", "");
  const ProgramResult check = run_program(r.run.path + "/zdr_server", {"--check", "--dir", r.run.path}, r.run.path);
  EXPECT_NE(check.err.find("rconpassword is never read from the configuration"), std::string::npos) << check.err;
  EXPECT_EQ(check.err.find("plain secret"), std::string::npos) << check.err;
  EXPECT_EQ(check.out.find("plain secret"), std::string::npos) << check.out;
}

}  // namespace
