// cmake --install into a temporary prefix: the tree it lays out, and the
// installed server, moved elsewhere with its prefix, started from a third
// folder on a data folder without language files; a client joins it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ops/version.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"

namespace fs = std::filesystem;

namespace {

struct TempFolder {
  TempFolder() {
    char tmpl[] = "/tmp/zdr-install-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// A text of the German language source as it stands (no arguments).
std::string german_text(int number) {
  std::ifstream f(std::string(ZDR_SOURCE_DIR) + "/languages/ZdrLang-DE.txt");
  const std::string head = std::to_string(number) + " 1 ";
  for (std::string line; std::getline(f, line);)
    if (line.compare(0, head.size(), head) == 0) return line.substr(head.size());
  return "(no text " + std::to_string(number) + ")";
}

// Installs the build into prefix; the output when it failed.
std::string install_to(const std::string& prefix) {
  const ProgramResult r = run_program(ZDR_CMAKE_COMMAND, {"--install", ZDR_BINARY_DIR, "--prefix", prefix});
  return r.status == 0 ? "" : r.out + r.err;
}

TEST(Install, LaysOutBinShareAndUnits) {
  TempFolder t;
  const std::string prefix = t.path + "/usr";
  ASSERT_EQ(install_to(prefix), "");
  for (const char* f : {"bin/zdr_server", "bin/zdr_bot", "share/zdr_server/server_config.ini.example",
                        "lib/systemd/system/zdr_server.service", "lib/systemd/system/zdr_server@.service"})
    EXPECT_TRUE(fs::is_regular_file(prefix + "/" + f)) << f;
  for (const char* tool : {"zdr_map", "zdr_query", "zdr_rcon"}) {
    if (fs::exists(std::string(ZDR_BINARY_DIR) + "/" + tool)) {
      EXPECT_TRUE(fs::exists(prefix + "/bin/" + tool)) << tool;
    }
  }
  for (const char* code : {"EN", "DE", "FR", "BR_PT", "ES", "IT"})
    EXPECT_TRUE(fs::is_regular_file(prefix + "/share/zdr_server/languages/ZdrLang-" + code + ".bin")) << code;
  EXPECT_FALSE(fs::exists(prefix + "/bin/zdr_lang"));  // a build tool, not for operators
}

// The first line of file that starts with key, without the key.
std::string unit_line(const std::string& file, const std::string& key) {
  std::ifstream f(file);
  for (std::string line; std::getline(f, line);)
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  return "(no " + key + " in " + file + ")";
}

// The build was configured for another prefix: the units still name the
// programs and files where this install put them.
TEST(Install, UnitsNameThePrefixTheyWereInstalledTo) {
  TempFolder t;
  for (const std::string& prefix : {t.path + "/usr", t.path + "/opt/zdr"}) {
    ASSERT_EQ(install_to(prefix + "/"), "");  // a trailing slash as an operator may type it
    const std::string units = prefix + "/lib/systemd/system/";
    EXPECT_EQ(unit_line(units + "zdr_server.service", "ExecStart="),
              prefix + "/bin/zdr_server --dir /var/lib/zdr_server");
    EXPECT_EQ(unit_line(units + "zdr_server@.service", "ExecStart="),
              prefix + "/bin/zdr_server --dir /var/lib/zdr_server/%i --port %i");
    EXPECT_EQ(unit_line(units + "zdr_server.service", "Documentation="),
              "file://" + prefix + "/share/zdr_server/server_config.ini.example");
    EXPECT_TRUE(fs::is_regular_file(prefix + "/bin/zdr_server"));
  }
}

TEST(Install, TheInstalledServerRunsFromADataFolderAfterTheTreeMoved) {
  TempFolder t;
  ASSERT_EQ(install_to(t.path + "/first"), "");
  fs::rename(t.path + "/first", t.path + "/moved");  // the share folder is found from the binary
  const std::string data = t.path + "/data", elsewhere = t.path + "/elsewhere";
  fs::create_directories(data);
  fs::create_directories(elsewhere);
  const std::string client_file = "client build";
  { std::FILE* f = std::fopen((data + "/client.exe").c_str(), "wb"); std::fputs(client_file.c_str(), f); std::fclose(f); }
  { std::FILE* f = std::fopen((data + "/server_config.ini").c_str(), "wb"); std::fputs("[server]\nlanguage = 1\n", f); std::fclose(f); }

  ServerProcess p;
  ASSERT_TRUE(p.start_program(t.path + "/moved/bin/zdr_server", {"--dir", data, "--port", "35601"}, elsewhere));
  ASSERT_TRUE(p.wait_for(std::string(" version=") + zdr_version() + "\n")) << p.output;
  EXPECT_EQ(p.output.find("File not found."), std::string::npos) << p.output;
  EXPECT_NE(p.output.find("ready port=35601 "), std::string::npos);
  // German, from the installed languages: the data folder has none.
  EXPECT_FALSE(fs::exists(data + "/languages"));
  EXPECT_NE(p.output.find("\n" + german_text(83) + "\n"), std::string::npos) << p.output;

  TestClient c;
  EXPECT_TRUE(c.join_server(35601, client_file, 1, "installed"));
  p.send("quit\n");
  EXPECT_EQ(p.wait_exit(), 0) << p.output;
  // What the server writes lands in the data folder, not where it was started.
  EXPECT_TRUE(fs::exists(data + "/vxl/lastgen.vxl"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(Install, CheckNamesTheInstalledLanguageFile) {
  TempFolder t;
  ASSERT_EQ(install_to(t.path + "/usr"), "");
  const std::string data = t.path + "/data";
  fs::create_directories(data + "/languages");  // there, but without the file
  { std::FILE* f = std::fopen((data + "/client.exe").c_str(), "wb"); std::fputs("x", f); std::fclose(f); }
  const ProgramResult r = run_program(t.path + "/usr/bin/zdr_server", {"--dir", data, "--check"}, t.path);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("language: " + t.path + "/usr/share/zdr_server/languages/ZdrLang-EN.bin (EN)"),
            std::string::npos) << r.out;
}

}  // namespace
