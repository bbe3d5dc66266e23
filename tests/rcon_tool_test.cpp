// zdr_rcon, the command-line client, against the remote console's network
// side on loopback: its output and exit status for each outcome. Ports
// 41340..41349.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/rcon_fake_tick.h"
#include "tests/support/server_process.h"
#include "tests/support/test_server.h"

namespace {

const std::string TOOL = std::string(ZDR_BINARY_DIR) + "/zdr_rcon";

RconSettings settings(uint16_t port) {
  RconSettings s;
  s.address = "127.0.0.1:" + std::to_string(port);
  s.password = "tool secret";
  return s;
}

TEST(RconTool, ExitStatusForEachOutcome) {
  TempDir dir;
  dir.write("right", "tool secret\n");
  dir.write("wrong", "not it\n");
  FakeTick t(settings(41340));
  ASSERT_TRUE(t.ok());
  const std::string pw_right = dir.path + "/right", pw_wrong = dir.path + "/wrong";

  ProgramResult ok = run_program(TOOL, {"--port", "41340", "--password-file", pw_right, "echo", "two", "words"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "two words\n");

  ProgramResult refused = run_program(TOOL, {"--port", "41340", "--password-file", pw_wrong, "status"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("login refused"), std::string::npos) << refused.err;

  // Usage: a bad option, a bad port, no password at all (no terminal to ask on).
  EXPECT_EQ(run_program(TOOL, {"--frobnicate"}).status, 2);
  EXPECT_EQ(run_program(TOOL, {"--port", "70000", "--password-file", pw_right, "status"}).status, 2);
  ProgramResult no_pw = run_program("/usr/bin/env", {"-u", "ZDR_RCONPASSWORD", TOOL, "--port", "41340", "status"});
  EXPECT_EQ(no_pw.status, 2);
  EXPECT_NE(no_pw.err.find("no password"), std::string::npos) << no_pw.err;

  // Nobody listens on this port.
  EXPECT_EQ(run_program(TOOL, {"--port", "41341", "--password-file", pw_right, "status"}).status, 3);

  // The password from the environment.
  ProgramResult env = run_program("/usr/bin/env", {"ZDR_RCONPASSWORD=tool secret", TOOL, "--port", "41340", "echo", "env"});
  EXPECT_EQ(env.status, 0) << env.err;
  EXPECT_EQ(env.out, "env\n");
}

// Without a command, every line of the input is one; a long answer arrives whole.
TEST(RconTool, ReadsCommandsLineByLine) {
  TempDir dir;
  dir.write("pw", "tool secret");
  FakeTick t(settings(41342));
  ASSERT_TRUE(t.ok());
  const std::string script = "printf 'echo first\\n\\nbig 9000\\necho last\\n' | '" + TOOL +
                             "' --port 41342 --password-file '" + dir.path + "/pw'";
  ProgramResult r = run_program("/bin/sh", {"-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "first\n" + FakeTick::big_answer(9000) + "last\n");
  EXPECT_EQ(t.commands().size(), 3u);  // the empty line is skipped
}

}  // namespace
