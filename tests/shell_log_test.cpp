// Console reports and the log file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/log.h"
#include "tests/support/test_server.h"

namespace {

// Binary mode keeps line ends as written. A file that cannot be opened reads as an empty string.
std::string read_all(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Log state outlives a test, so each one starts with an open log and ends with it closed and
// disabled.
struct ShellLog : ::testing::Test {
  TempDir dir;
  void SetUp() override {
    log_set_enabled(1);
    log_open("test.log");
    ASSERT_EQ(log_state(), LOG_OPEN);
  }
  void TearDown() override {
    log_close();
    log_set_enabled(0);
  }
};

TEST_F(ShellLog, PrintLineWritesConsoleAndOneInfoLine) {
  testing::internal::CaptureStdout();
  print_line("100% sure");
  print_line("");
  print_console("not logged");
  print_prompt("prompt:");
  // print_line puts a newline on both sides of its text, so the empty line adds two. The percent
  // sign comes through because the text is not used as a format.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n100% sure\n\n\n\nnot logged\nprompt:");
  log_close();
  EXPECT_EQ(read_all("test.log"), "[INFO] 100% sure\n[INFO] \n");
}

TEST_F(ShellLog, LongTextsAreDroppedOrCut) {
  testing::internal::CaptureStdout();
  print_line(std::string(1019, 'a').c_str());  // 6 + 1019 > 1024: console only
  std::string out = testing::internal::GetCapturedStdout();
  // The 1019 characters plus the two newlines around them: the console gets the text whole.
  EXPECT_EQ(out.size(), 1021u);
  log_write("[INFO]", std::string(1018, 'b').c_str());  // line cut to 1022
  log_write("[WARN]", std::string(1015, 'c').c_str());  // 1022 exactly
  log_close();
  // The prefix and its space take 7 characters, leaving 1015 of the 1022 for text; the newline
  // comes on top. The line of a's is missing altogether, not cut.
  std::string want = "[INFO] " + std::string(1015, 'b') + "\n" + "[WARN] " + std::string(1015, 'c') + "\n";
  EXPECT_EQ(read_all("test.log"), want);
}

TEST_F(ShellLog, ReopeningAppendsAndClosedLogWritesNothing) {
  log_write("[INFO]", "one");
  log_close();
  EXPECT_EQ(log_state(), LOG_CLOSED);
  log_write("[INFO]", "lost");
  // Closing a closed log changes nothing.
  log_close();
  EXPECT_EQ(log_state(), LOG_CLOSED);
  log_open("test.log");
  log_write("[INFO]", "two");
  log_close();
  EXPECT_EQ(read_all("test.log"), "[INFO] one\n[INFO] two\n");
}

TEST_F(ShellLog, UnopenableLogLeavesTheConsoleAlone) {
  // SetUp left a log open; it is closed first so that the state checked below comes from the
  // failed open.
  log_close();
  log_open("no/such/folder/x.log");
  EXPECT_NE(log_state(), LOG_OPEN);
  testing::internal::CaptureStdout();
  print_line("still shown");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nstill shown\n");
}

}  // namespace
