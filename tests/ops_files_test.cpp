// The real server binary with files that are not what their names promise:
// folders, FIFOs, devices and files far too large in place of the
// configuration, the rotation file, the language file, the map and the
// client program. Each is a line and an exit status, at once: never an
// abort, never a wait on a FIFO, never a read without end. And values with
// control characters are shown with '?' wherever the server prints them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/language.h"
#include "ops/ini_file.h"
#include "ops/rotation_file.h"
#include "tests/support/server_process.h"

namespace fs = std::filesystem;

namespace {

// Long enough for any of these to end at once, short enough that a hang
// fails the test instead of stalling the suite.
constexpr double RUN_SECONDS = 20.0;

std::string config(int port, const std::string& extra = "") {
  return "[server]\nport = " + std::to_string(port) + "\n" + extra;
}

// A FIFO or a folder by that name, in place of a file that was there.
void fifo(const RunFolder& run, const std::string& name) {
  const fs::path p = fs::path(run.path) / name;
  fs::remove(p);
  fs::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
}

void folder(const RunFolder& run, const std::string& name) {
  fs::remove(fs::path(run.path) / name);
  fs::create_directories(fs::path(run.path) / name);
}

// A configuration of exactly bytes bytes: its keys, then comment lines.
std::string config_of_size(int port, size_t bytes) {
  std::string t = config(port);
  while (t.size() < bytes) t += "#" + std::string(std::min<size_t>(bytes - t.size(), 200) - 1, 'x').append("\n");
  t.resize(bytes, '\n');
  return t;
}

struct Case {
  const char* what;
  std::function<void(const RunFolder&)> lay;
  std::vector<std::string> args;
  int status;
  std::string out;  // printed on standard output
  std::string err;  // on standard error ("" for anything)
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    RunFolder run;
    run.write("client.exe", "client build");
    c.lay(run);
    const ProgramResult r = run_program(run.path + "/zdr_server", c.args, run.path, RUN_SECONDS);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
  }
}

TEST(OpsFiles, CheckSaysWhatIsWrongWithEachFileAndNeverWaits) {
  const std::vector<std::string> check = {"--check"};
  const std::vector<Case> cases = {
      {"config is a folder", [](const RunFolder& r) { folder(r, "conf.d"); },
       {"--check", "--config", "conf.d", "--port", "41553"}, 1,
       "/conf.d is not a regular file: the server cannot start", "/conf.d: refused, the file is not a regular file"},
      {"config is a FIFO", [](const RunFolder& r) { fifo(r, "fifo.ini"); },
       {"--check", "--config", "fifo.ini", "--port", "41553"}, 1,
       "/fifo.ini is not a regular file: the server cannot start", ""},
      {"config is a device", [](const RunFolder&) {}, {"--check", "--config", "/dev/zero", "--port", "41553"}, 1,
       "configuration: /dev/zero is not a regular file: the server cannot start", ""},
      {"default config is a FIFO", [](const RunFolder& r) { fifo(r, "server_config.ini"); },
       {"--check", "--port", "41553"}, 1,
       "configuration: server_config.ini is not a regular file: the server cannot start", ""},
      {"config over 1 MiB", [](const RunFolder& r) { r.write("server_config.ini", config_of_size(41554, INI_FILE_MAX + 1)); },
       check, 1, "configuration: server_config.ini is larger than 1 MiB: the server cannot start",
       "config: server_config.ini: refused, the file is larger than 1 MiB"},
      {"config of 1 MiB", [](const RunFolder& r) { r.write("server_config.ini", config_of_size(41555, INI_FILE_MAX)); },
       check, 0, "configuration: server_config.ini, no problems", ""},
      {"rotation is a FIFO", [](const RunFolder& r) {
         r.write("server_config.ini", config(41556, "rotation = rot.txt\n"));
         fifo(r, "rot.txt");
       }, check, 1, "rotation: rot.txt is not a regular file: no rotation", ""},
      {"rotation is a folder", [](const RunFolder& r) {
         r.write("server_config.ini", config(41556, "rotation = rot\n"));
         folder(r, "rot");
       }, check, 1, "rotation: rot is not a regular file: no rotation", ""},
      {"rotation over 64 KiB", [](const RunFolder& r) {
         r.write("server_config.ini", config(41556, "rotation = rot.txt\n"));
         r.write("rot.txt", "gen ctf\n" + std::string(ROTATION_FILE_MAX, '#'));
       }, check, 1, "rotation: rot.txt is larger than 64 KiB: no rotation", ""},
      {"language is a FIFO", [](const RunFolder& r) {
         r.write("server_config.ini", config(41557));
         fifo(r, "languages/ZdrLang-EN.bin");
       }, check, 1, "language: languages/ZdrLang-EN.bin is not a regular file: no texts", ""},
      {"language is a folder", [](const RunFolder& r) {
         r.write("server_config.ini", config(41557));
         folder(r, "languages/ZdrLang-EN.bin");
       }, check, 1, "language: languages/ZdrLang-EN.bin is not a regular file: no texts", ""},
      {"map is a FIFO", [](const RunFolder& r) {
         r.write("server_config.ini", config(41558, "map = pipe\n"));
         fifo(r, "vxl/pipe.vxl");
       }, check, 1, "map: vxl/pipe.vxl is not a regular file: a map would be generated", ""},
      {"client program is a folder", [](const RunFolder& r) {
         r.write("server_config.ini", config(41559));
         folder(r, "client.exe");
       }, check, 1, "client: client.exe is not a regular file: the server cannot start", ""},
  };
  run_cases(cases);
}

TEST(OpsFiles, AStartOnARefusedConfigurationEndsWithItsLine) {
  const std::string big = "big.ini";
  const std::vector<Case> cases = {
      {"default config is a folder", [](const RunFolder& r) { folder(r, "server_config.ini"); }, {"--port", "41560"},
       255, en_report(291, "server_config.ini"), "config: server_config.ini: refused, the file is not a regular file"},
      {"default config is a FIFO", [](const RunFolder& r) { fifo(r, "server_config.ini"); }, {"--port", "41560"},
       255, en_report(291, "server_config.ini"), ""},
      {"config over 1 MiB", [](const RunFolder& r) { r.write("big.ini", config_of_size(41561, INI_FILE_MAX + 1)); },
       {"--config", big}, 255, "The configuration /", "/big.ini: refused, the file is larger than 1 MiB"},
      {"named config is a device", [](const RunFolder&) {}, {"--config", "/dev/zero"}, 2,
       "", "--config /dev/zero cannot be read: not a regular file"},
  };
  run_cases(cases);
  // The text in full, with the path as the server was given it (made absolute).
  RunFolder run;
  run.write("client.exe", "client build");
  run.write("big.ini", config_of_size(41561, INI_FILE_MAX + 1));
  const ProgramResult r = run_program(run.path + "/zdr_server", {"--config", big}, run.path, RUN_SECONDS);
  EXPECT_NE(r.out.find(en_report(290, (fs::canonical(run.path) / big).c_str())), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(en_report(222, en_text(259).c_str())), std::string::npos) << r.out;
}

TEST(OpsFiles, AMapOrRotationThatIsNoFileIsSaidAndTheServerStartsWithout) {
  struct Start {
    const char* what;
    std::string ini;
    const char* fifo;
    std::string report;
  };
  const Start starts[] = {
      {"rotation", config(41562, "rotation = rot.txt\n"), "rot.txt", en_report(292, "rot.txt")},
      {"start map", config(41565, "map = pipe\n"), "vxl/pipe.vxl",
       en_report(223, "vxl/pipe.vxl", "not a regular file")},
      {"rotation map", config(41566, "rotation = rot.txt\n"), "vxl/pipe.vxl", en_report(139, "vxl/pipe.vxl")},
  };
  for (const Start& c : starts) {
    RunFolder run;
    run.write("client.exe", "client build");
    run.write("server_config.ini", c.ini);
    run.write("rot.txt", "pipe ctf\ngen tc\n");
    fifo(run, c.fifo);
    ServerProcess p;
    ASSERT_TRUE(p.start(run)) << c.what;
    EXPECT_TRUE(p.wait_for(c.report, RUN_SECONDS)) << c.what << "\n" << p.output;
    EXPECT_TRUE(p.wait_for("\nready port=", RUN_SECONDS)) << c.what << "\n" << p.output;
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(RUN_SECONDS), 0) << c.what;
  }
}

// Control characters typed into a value or written into a file: escape
// sequences that would recolour or clear the operator's terminal, a bell,
// a carriage return that would overwrite the line.
const std::string NASTY = "a\x1b[31mb\x07" "c\rd";
const std::string SHOWN = "a?[31mb?c?d";
// A carriage return ends a line of the rotation file, as a line break does.
const std::string NASTY_LINE = "a\x1b[31mb\x07" "c";
const std::string SHOWN_LINE = "a?[31mb?c";

bool has_control(const std::string& t) {
  for (char c : t)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return true;
  return false;
}

TEST(OpsFiles, ControlCharactersInValuesAreShownAsQuestionMarks) {
  // --check: the settings line and a diagnostic quoting a line of the file.
  {
    RunFolder run;
    run.write("client.exe", "client build");
    run.write("server_config.ini", config(41563, "bad line " + NASTY + "\n"));
    const ProgramResult r =
        run_program(run.path + "/zdr_server", {"--check", "--set", "name=" + NASTY}, run.path, RUN_SECONDS);
    EXPECT_NE(r.out.find("\nsettings: port=41563 mode=ctf players=32 name=" + SHOWN + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("cannot read this line: bad line " + SHOWN), std::string::npos) << r.err;
    EXPECT_FALSE(has_control(r.out)) << r.out;
    EXPECT_FALSE(has_control(r.err)) << r.err;
  }
  // A command-line value refused at once.
  {
    RunFolder run;
    const ProgramResult r = run_program(run.path + "/zdr_server", {"--port", NASTY}, run.path, RUN_SECONDS);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(SHOWN), std::string::npos) << r.err;
    EXPECT_FALSE(has_control(r.err)) << r.err;
  }
  // The running server: its console, its stderr and its log, for a bad line
  // of the configuration and one of the rotation file.
  RunFolder run;
  run.write("client.exe", "client build");
  run.write("server_config.ini",
            config(41564, "logging = 1\nlogfolder = .\nlogfilename = s.log\nrotation = rot.txt\nbad " + NASTY + "\n"));
  run.write("rot.txt", "gen ctf\nnot an entry " + NASTY_LINE + "\n");
  ServerProcess p;
  ASSERT_TRUE(p.start(run));
  ASSERT_TRUE(p.wait_for("\nready port=41564 ", RUN_SECONDS)) << p.output;
  p.send("quit\n");
  EXPECT_EQ(p.wait_exit(RUN_SECONDS), 0);
  EXPECT_NE(p.output.find(en_report(140, 2, ("not an entry " + SHOWN_LINE).c_str())), std::string::npos) << p.output;
  EXPECT_NE(p.output.find("cannot read this line: bad " + SHOWN), std::string::npos) << p.output;
  EXPECT_FALSE(has_control(p.output)) << p.output;
  const std::string log = run.read("s.log");
  EXPECT_NE(log.find("not an entry " + SHOWN_LINE + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("cannot read this line: bad " + SHOWN), std::string::npos) << log;
  EXPECT_FALSE(has_control(log)) << log;
}

}  // namespace
