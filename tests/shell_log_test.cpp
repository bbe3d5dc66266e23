// Console reports and the log file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "base/language.h"
#include "base/log.h"
#include "base/log_events.h"
#include "tests/support/server_process.h"
#include "tests/support/test_server.h"

namespace {

std::string read_all(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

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
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n100% sure\n\n\n\nnot logged\nprompt:");
  log_close();
  EXPECT_EQ(read_all("test.log"), "[INFO] 100% sure\n[INFO] \n");
}

TEST_F(ShellLog, LongTextsAreDroppedOrCut) {
  testing::internal::CaptureStdout();
  print_line(std::string(1019, 'a').c_str());  // 6 + 1019 > 1024: console only
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.size(), 1021u);
  log_write("[INFO]", std::string(1018, 'b').c_str());  // line cut to 1022
  log_write("[WARN]", std::string(1015, 'c').c_str());  // 1022 exactly
  log_close();
  std::string want = "[INFO] " + std::string(1015, 'b') + "\n" + "[WARN] " + std::string(1015, 'c') + "\n";
  EXPECT_EQ(read_all("test.log"), want);
}

TEST_F(ShellLog, ReopeningAppendsAndClosedLogWritesNothing) {
  log_write("[INFO]", "one");
  log_close();
  EXPECT_EQ(log_state(), LOG_CLOSED);
  log_write("[INFO]", "lost");
  log_close();
  EXPECT_EQ(log_state(), LOG_CLOSED);
  log_open("test.log");
  log_write("[INFO]", "two");
  log_close();
  EXPECT_EQ(read_all("test.log"), "[INFO] one\n[INFO] two\n");
}

TEST_F(ShellLog, UnopenableLogLeavesTheConsoleAlone) {
  log_close();
  log_open("no/such/folder/x.log");
  EXPECT_NE(log_state(), LOG_OPEN);
  testing::internal::CaptureStdout();
  print_line("still shown");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nstill shown\n");
}

}  // namespace

namespace {

using json = nlohmann::json;

// Lines of a log file.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST_F(ShellLog, LevelsAndEventsComeFromTheTextTheLineWasFormattedFrom) {
  load_english();
  testing::internal::CaptureStdout();
  print_line(format_text(83));        // the game host listens: information
  print_line(format_text(18));        // the master cannot be reached: a warning
  print_line(format_text(19));        // no game host: an error
  print_line("not a language text");  // any other report: information
  testing::internal::GetCapturedStdout();
  log_close();
  EXPECT_EQ(read_all("test.log"), "[INFO] " + en_text(83) + "\n[WARN] " + en_text(18) + "\n[ERROR] " +
                                      en_text(19) + "\n[INFO] not a language text\n");
}

TEST_F(ShellLog, JsonLinesHoldTimeLevelEventTextAndFields) {
  load_english();
  log_set_format(LOG_FORMAT_JSON);
  testing::internal::CaptureStdout();
  print_line(format_text(19));
  print_report(202, format_text(202, "1.2.3.4"), {{"address", "1.2.3.4"}, {"reason", "full"}, {"slot", 7}});
  log_event(LogEvent{"config_problem", LEVEL_WARN}, "config: x.ini:3: unknown key prot");
  log_write("[WARN]", "raw");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, "\n" + en_text(19) + "\n\n" + en_text(202, "1.2.3.4") + "\n");  // log_event: log only
  log_close();
  log_set_format(LOG_FORMAT_TEXT);
  const std::vector<std::string> lines = lines_of(read_all("test.log"));
  ASSERT_EQ(lines.size(), 4u) << read_all("test.log");
  std::vector<json> j;
  for (const std::string& l : lines) j.push_back(json::parse(l));
  const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z");
  for (const json& o : j) EXPECT_TRUE(std::regex_match(std::string(o["time"]), time)) << o.dump();
  EXPECT_EQ(j[0]["level"], "error");
  EXPECT_EQ(j[0]["event"], "game_host_failed");
  EXPECT_EQ(j[0]["text"], en_text(19));
  EXPECT_EQ(j[1]["event"], "refused_full");
  EXPECT_EQ(j[1]["level"], "info");
  EXPECT_EQ(j[1]["address"], "1.2.3.4");
  EXPECT_EQ(j[1]["slot"], 7);
  EXPECT_EQ(j[2]["event"], "config_problem");
  EXPECT_EQ(j[2]["level"], "warn");
  EXPECT_EQ(j[3]["event"], "report");
  EXPECT_EQ(j[3]["level"], "warn");
  // The members come in a fixed order, so a line reads the same every time.
  EXPECT_EQ(lines[1].find("{\"time\":"), 0u);
  EXPECT_LT(lines[1].find("\"level\""), lines[1].find("\"event\""));
  EXPECT_LT(lines[1].find("\"event\""), lines[1].find("\"text\""));
  EXPECT_LT(lines[1].find("\"text\""), lines[1].find("\"address\""));
}

TEST(ShellLogJson, EveryTextIsValidJsonWhateverItHolds) {
  struct Case {
    const char* what;
    std::string text;
    std::string want;  // the text as the JSON string reads back
  } cases[] = {
      {"quotes and backslashes", "say \"hi\" \\o/", "say \"hi\" \\o/"},
      {"control characters", std::string("a\nb\tc\x1b[2J\x7f"), std::string("a\nb\tc\x1b[2J\x7f")},
      {"UTF-8 stays", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
      {"Latin-1 is read as such", "caf\xe9 \xff", "caf\xc3\xa9 \xc3\xbf"},
      {"a cut sequence", "end \xe2\x82", "end \xc3\xa2\xc2\x82"},
      {"overlong", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
  };
  for (const Case& c : cases) {
    char line[4096];
    const size_t n = log_json_line(line, sizeof line, "T", LogEvent{"chat", LEVEL_INFO}, c.text.c_str(),
                                   {{"name", c.text.c_str()}});
    ASSERT_GT(n, 0u) << c.what;
    EXPECT_EQ(line[n - 1], '\n') << c.what;
    const json j = json::parse(std::string(line, n - 1), nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << c.what << ": " << std::string(line, n);
    EXPECT_EQ(j["text"], c.want) << c.what;
    EXPECT_EQ(j["name"], c.want) << c.what;
  }
}

TEST(ShellLogJson, ALongTextIsCutAndTheFieldsStay) {
  const std::string text(10000, 'x');
  char line[4096];
  const size_t n = log_json_line(line, sizeof line, "T", LogEvent{"report", LEVEL_INFO}, text.c_str(),
                                 {{"slot", 3}, {"name", "bob"}});
  ASSERT_GT(n, 0u);
  EXPECT_LE(n, sizeof line);
  const json j = json::parse(std::string(line, n - 1));
  EXPECT_GT(std::string(j["text"]).size(), 3000u);
  EXPECT_EQ(j["slot"], 3);
  EXPECT_EQ(j["name"], "bob");
}

TEST(ShellLogEvents, TheReadmeListsEveryEvent) {
  const std::string readme = read_whole_file(std::string(ZDR_SOURCE_DIR) + "/README.md");
  const size_t start = readme.find("## Log: console lines and log events");
  ASSERT_NE(start, std::string::npos);
  const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
  size_t count = 0;
  const TextEvent* events = text_events(count);
  std::vector<std::string> names = {EVENT_REPORT.name, EVENT_CONFIG_PROBLEM.name, EVENT_READY.name,
                                    EVENT_STOP_FAILED.name, "log_lines_dropped"};
  for (size_t i = 0; i < count; i++) names.push_back(events[i].event.name);
  for (const std::string& n : names)
    EXPECT_NE(section.find("`" + n + "`"), std::string::npos) << n << " is missing from the README's events";
  // Every number has one event, and the event's texts are the server's own.
  for (size_t i = 0; i < count; i++) {
    EXPECT_GE(text_caller_kind(events[i].number), 0) << events[i].number << " " << events[i].event.name;
    for (size_t j = i + 1; j < count; j++) EXPECT_NE(events[i].number, events[j].number);
  }
}

TEST_F(ShellLog, ReopenSplitsTheLinesWhereItWasAsked) {
  log_write("[INFO]", "before");
  std::rename("test.log", "test.log.1");  // as logrotate does
  log_reopen();
  log_write("[INFO]", "after");
  log_close();
  EXPECT_EQ(read_all("test.log.1"), "[INFO] before\n");
  EXPECT_EQ(read_all("test.log"), "[INFO] after\n");
}

TEST_F(ShellLog, AFloodOfLinesIsWrittenOrCountedAsDropped) {
  // Far more at once than the log's ring holds: what the thread could not
  // take is dropped, never waited for, and the log says how much.
  const int total = 40000;
  for (int i = 0; i < total; i++) log_write("[INFO]", ("line " + std::to_string(i) + std::string(40, '.')).c_str());
  log_close();
  const std::vector<std::string> lines = lines_of(read_all("test.log"));
  long written = 0, dropped = 0;
  for (const std::string& l : lines) {
    if (l.rfind("[INFO] line ", 0) == 0) written++;
    else if (l.rfind("[WARN] ", 0) == 0) dropped += std::stol(l.substr(7));
    else ADD_FAILURE() << l;
  }
  EXPECT_EQ(written + dropped, total);
  EXPECT_GT(written, 0);
}

}  // namespace
