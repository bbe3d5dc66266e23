// The operator tools' command lines and exit codes: zdr_bot and zdr_map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/test_server.h"

namespace {

// Every run starts a real program from the build tree, so these tests need the tools to be built
// first.
std::string tool(const char* name) { return std::string(ZDR_BINARY_DIR) + "/" + name; }

// One run of a tool. args leaves out the program's own name, and text is a fragment to look for,
// so the rest of the output may be reworded without touching the row.
struct ToolCase {
  std::vector<std::string> args;
  int status;
  const char* text;  // expected in stdout or stderr
};

// Runs the rows in order in one shared folder, so a row may use a file that an earlier row made.
// The checks do not stop the loop: one bad row still lets the later ones report.
void expect_cases(const char* name, const std::vector<ToolCase>& cases, const std::string& cwd) {
  for (const ToolCase& c : cases) {
    ProgramResult r = run_program(tool(name), c.args, cwd);
    std::string what = name;
    // The command line is put together again as the failure label, since all rows share the same
    // two checks.
    for (const std::string& a : c.args) what += " " + a;
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << what << "\n" << r.out << r.err;
  }
}

TEST(OpsTools, BotArgumentsAndAServerThatIsNotThere) {
  TempDir dir;
  // Only the row that names missing.exe is meant to fail on the client file; the folder holds a
  // client.exe for the others.
  dir.write("client.exe", "client build");
  // Status 2 covers a refused command line and an unreadable client file, while 3 is kept for a
  // server that cannot be reached. The number rows sit outside the accepted ranges, such as ports
  // 0 and 70000.
  const std::vector<ToolCase> cases = {
      {{"--help"}, 0, "Exit status"},
      {{"--port", "abc"}, 2, "--port"},
      {{"--port", "70000"}, 2, "--port"},
      {{"--port", "0"}, 2, "--port"},
      {{"--bots", "100"}, 2, "--bots"},
      {{"--bots", "0"}, 2, "--bots"},
      {{"--seconds", "0"}, 2, "--seconds"},
      {{"--team", "2"}, 2, "--team"},
      {{"--nonsense"}, 2, "--help"},
      {{"--client-file", "missing.exe", "--seconds", "1"}, 2, "cannot read missing.exe"},
      // Nothing listens there: no join is no success.
      {{"--port", "35150", "--seconds", "1"}, 3, "could not be reached"},
  };
  expect_cases("zdr_bot", cases, dir.path);
}

TEST(OpsTools, BotAgainstTheRealServer) {
  RunFolder run;
  // The port differs from the 35150 that the test above needs to find silent. A single slot is
  // what makes the two-bot run below overflow.
  run.write("server_config.ini", "[server]\nport = 35151\nplayers = 1\n");
  run.write("client.exe", "client build");
  run.write("other.exe", "another build");
  ServerProcess p;
  ASSERT_TRUE(p.start(run));
  // No bot may start before the ready line, or it could find nothing listening and fail for the
  // wrong reason.
  ASSERT_TRUE(p.wait_for("\nready ")) << p.output;
  // These runs pass no working folder, so the client files are named with the run folder's path.
  const std::string client = run.path + "/client.exe";
  const std::string other = run.path + "/other.exe";
  // One bot plays; a wrong build never joins; a second bot finds the one slot taken.
  ProgramResult ok = run_program(tool("zdr_bot"), {"--port", "35151", "--client-file", client,
                                                   "--bots", "1", "--seconds", "3"});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_NE(ok.out.find("bot actions: "), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("result: ok"), std::string::npos) << ok.out;
  EXPECT_EQ(ok.err.find('\r'), std::string::npos) << "no live status line when stderr is no terminal";

  ProgramResult wrong = run_program(tool("zdr_bot"), {"--port", "35151", "--client-file", other,
                                                      "--bots", "1", "--seconds", "2"});
  EXPECT_EQ(wrong.status, 4) << wrong.out << wrong.err;
  EXPECT_NE(wrong.out.find("bot0 disconnected at"), std::string::npos) << wrong.out;
  EXPECT_NE(wrong.out.find(": wrong build"), std::string::npos) << wrong.out;

  ProgramResult full = run_program(tool("zdr_bot"), {"--port", "35151", "--client-file", client,
                                                     "--bots", "2", "--seconds", "3"});
  // Status 1 marks a run where one of two bots was turned away, against 4 above where the only bot
  // was. Either bot may win the slot, so the text below is matched without a bot's name.
  EXPECT_EQ(full.status, 1) << full.out << full.err;
  EXPECT_NE(full.out.find(" could not connect: server full"), std::string::npos) << full.out;
  p.send("quit\n");
  EXPECT_EQ(p.wait_exit(), 0);
}

// Every tool refuses a wrong command line with exit status 2 and says why;
// --help is no mistake.
TEST(OpsTools, EveryToolSaysWhyItRefusesACommandLine) {
  TempDir dir;
  // The port may be left out, but a colon with nothing after it counts as an empty port and is
  // refused, not replaced by a default.
  expect_cases("zdr_query", {{{"--help"}, 0, "usage: zdr_query HOST[:PORT]"},
                             {{}, 2, "zdr_query: no server given"},
                             {{"127.0.0.1:99999"}, 2, "the port \"99999\" is not a number from 1 to 65535"},
                             {{"127.0.0.1:"}, 2, "the port \"\" is not"},
                             {{"127.0.0.1:0"}, 2, "is not a number from 1 to 65535"},
                             {{"--port", "5"}, 2, "one server only"},
                             {{"--bogus"}, 2, "unknown option --bogus"}},
               dir.path);
  // The two bad commands fail for different reasons: compile has one argument too few, while
  // convert has two arguments but is no known command.
  expect_cases("zdr_lang", {{{"--help"}, 0, "usage: zdr_lang compile"},
                            {{}, 2, "zdr_lang: no command given"},
                            {{"compile", "a.txt"}, 2, "compile takes SOURCE.txt and OUT.bin"},
                            {{"convert", "a", "b"}, 2, "unknown command convert"}},
               dir.path);
  expect_cases("zdr_map", {{{"generate", "x1", "out.vxl"}, 2, "the seed \"x1\" is not a number"},
                           {{"render", "a.vxl"}, 2, "OUT is required"}},
               dir.path);
  expect_cases("zdr_attack", {{{"--help"}, 0, "--stalled"},
                              {{"--stalled", "100"}, 2, "--stalled"},
                              {{"--nonsense"}, 2, "Run with --help"}},
               dir.path);
  expect_cases("zdr_bot", {{{"--bots", "x"}, 2, "--bots"}}, dir.path);
}

TEST(OpsTools, MapArguments) {
  TempDir dir;
  // The order matters at the end: generate writes out.vxl into the shared folder and the last row
  // checks that very file. A file that cannot be opened gives 1, not the 2 of a wrong command
  // line.
  const std::vector<ToolCase> cases = {
      {{"--help"}, 0, "generate"},
      {{}, 2, "usage: zdr_map"},
      {{"generate"}, 2, "usage: zdr_map"},
      {{"generate", "x1", "out.vxl"}, 2, "usage: zdr_map"},
      {{"frobnicate", "a"}, 2, "usage: zdr_map"},
      {{"check", "missing.vxl"}, 1, "cannot open"},
      {{"generate", "7", "out.vxl"}, 0, "generated out.vxl from seed 7"},
      {{"check", "out.vxl"}, 0, "out.vxl: ok"},
  };
  expect_cases("zdr_map", cases, dir.path);
}

}  // namespace
