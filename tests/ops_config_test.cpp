// The configuration table and its layers: precedence, every diagnostic, the
// INI reading rules, and that the README lists exactly the table's keys.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/match.h"
#include "ops/config_keys.h"
#include "ops/config_load.h"
#include "ops/ini_file.h"
#include "ops/config.h"
#include "tests/support/test_server.h"

namespace {

struct Loaded {
  Config cfg;
  ConfigReport report;
};

// Loads from an optional file body (nullptr: no file), environment strings
// and --set entries, as the server does.
Loaded load(const char* file_body, std::vector<std::string> env = {},
            std::vector<ConfigSetting> settings = {}) {
  if (file_body != nullptr) {
    std::ofstream("server_config.ini", std::ios::binary) << file_body;
  } else {
    std::remove("server_config.ini");
  }
  std::vector<const char*> envp;
  for (const std::string& e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  ConfigLayers layers;
  layers.environment = envp.data();
  layers.settings = std::move(settings);
  Loaded l;
  load_config_layers(l.cfg, layers, l.report);
  return l;
}

std::string all(const ConfigReport& r) {
  std::string t;
  for (const std::string& d : r.diagnostics) t += d + "\n";
  return t;
}

TEST(OpsConfig, PrecedenceIsDefaultFileEnvironmentCommandLine) {
  TempDir dir;
  struct Case {
    const char* file;  // port in the file, or nullptr
    const char* env;   // ZDR_PORT, or nullptr
    const char* set;   // --set port=..., or nullptr
    int want;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 32887}, {"35001", nullptr, nullptr, 35001},
      {nullptr, "35002", nullptr, 35002}, {nullptr, nullptr, "35003", 35003},
      {"35001", "35002", nullptr, 35002}, {"35001", nullptr, "35003", 35003},
      {nullptr, "35002", "35003", 35003}, {"35001", "35002", "35003", 35003},
  };
  for (const Case& c : cases) {
    const std::string body = c.file ? std::string("[server]\nport = ") + c.file + "\n" : "[server]\n";
    std::vector<std::string> env;
    if (c.env) env.push_back(std::string("ZDR_PORT=") + c.env);
    std::vector<ConfigSetting> sets;
    if (c.set) sets.push_back({"port", c.set});
    Loaded l = load(body.c_str(), env, sets);
    EXPECT_EQ(l.cfg.port, c.want) << (c.file ? c.file : "-") << " " << (c.env ? c.env : "-") << " "
                                  << (c.set ? c.set : "-");
    EXPECT_TRUE(l.report.diagnostics.empty()) << all(l.report);
  }
}

TEST(OpsConfig, EveryKeyTakesEachLayer) {
  TempDir dir;
  // A text key and a number key, through the environment with names in
  // capitals, and --set with the key in any case.
  Loaded l = load("[server]\nname = From File\ncaplimit = 5\n",
                  {"ZDR_NAME=From Env", "ZDR_TEAM1NAME=Reds", "OTHER=1"}, {{"CapLimit", "7"}});
  EXPECT_STREQ(l.cfg.server_name, "From Env");
  EXPECT_STREQ(l.cfg.game.teams[0].name, "Reds");
  EXPECT_EQ(l.cfg.cap_limit, 7);
  EXPECT_TRUE(l.report.diagnostics.empty()) << all(l.report);
}

TEST(OpsConfig, EveryDiagnosticNamesItsPlaceAndWhatIsUsed) {
  TempDir dir;
  struct Case {
    const char* line;  // the second line of the file, after [server]
    const char* want;  // the whole diagnostic
  };
  const Case cases[] = {
      {"this line is bad", "config: server_config.ini:2: cannot read this line: this line is bad"},
      {"prot = 5", "config: server_config.ini:2: unknown key prot (did you mean port?)"},
      {"gamemdoe = tc", "config: server_config.ini:2: unknown key gamemdoe (did you mean gamemode?)"},
      {"frobnicate = 1", "config: server_config.ini:2: unknown key frobnicate"},
      {"caplimit = 100", "config: server_config.ini:2: caplimit = 100 is out of range 1..63: 63 used"},
      {"caplimit = abc", "config: server_config.ini:2: caplimit = \"abc\" is not a number: 1 used"},
      {"caplimit = 5 goals",
       "config: server_config.ini:2: caplimit = \"5 goals\" is not a number: 5 used"},
      {"port = none", "config: server_config.ini:2: port = \"none\" is not a number: 32887 used"},
      {"port = 70000", "config: server_config.ini:2: port = 70000 is out of range 1..65535: 32887 used"},
      {"players = 0", "config: server_config.ini:2: players = 0 is out of range 1..32: 1 used"},
      {"rfog = 300", "config: server_config.ini:2: rfog = 300 is out of range 0..255: 44 used"},
      {"register = 5", "config: server_config.ini:2: register = 5 is out of range 0..1: 1 used"},
      {"logging = 2", "config: server_config.ini:2: logging = 2 is out of range 0..1: taken as off"},
      {"language = 9", "config: server_config.ini:2: language = 9 is out of range 0..5: kept as it is"},
      {"gamemode = CTF",
       "config: server_config.ini:2: gamemode = \"CTF\" is neither ctf nor tc: territory control (tc) is "
       "played"},
      {"team1name = ABCDEFGHIJK",
       "config: server_config.ini:2: team1name is longer than 9 characters: cut to \"ABCDEFGHI\""},
  };
  for (const Case& c : cases) {
    // The keys on the other lines still count.
    const std::string body = std::string("[server]\n") + c.line + "\nname = Kept\n";
    Loaded l = load(body.c_str());
    ASSERT_EQ(l.report.diagnostics.size(), 1u) << c.line << "\n" << all(l.report);
    EXPECT_EQ(l.report.diagnostics[0], c.want);
    EXPECT_STREQ(l.cfg.server_name, "Kept") << c.line;
  }
}

TEST(OpsConfig, ABadLineKeepsTheRestOfTheFile) {
  TempDir dir;
  Loaded l = load("[server]\nport = 35010\nthis line is bad\nname = Still Read\n[other]\nport = 1\n");
  EXPECT_EQ(l.cfg.port, 35010);
  EXPECT_STREQ(l.cfg.server_name, "Still Read");
  ASSERT_EQ(l.report.diagnostics.size(), 2u) << all(l.report);
  EXPECT_EQ(l.report.diagnostics[1],
            "config: server_config.ini:6: key port is in section [other], not in [server]: ignored");
}

// "[]" names no section: what follows stays in the section before it.
TEST(OpsConfig, EmptyBracketsKeepTheCurrentSection) {
  struct Case {
    const char* body;
    const char* name;  // the server name read
    size_t diagnostics;
  };
  const Case cases[] = {
      {"[server]\nport = 35011\n[]\nname = After Brackets\n", "After Brackets", 0},
      {"[server]\n[]\n[]\nname = Twice\n", "Twice", 0},
      {"[other]\n[]\nname = Elsewhere\n", "Rurovo Diro", 1},
      {"[]\nname = Before Any\n", "Rurovo Diro", 1},
      {"[server]\n[ ]\nname = Blank Section\n", "Rurovo Diro", 1},  // a name of blanks is a section
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TempDir dir;
    Loaded l = load(c.body);
    EXPECT_STREQ(l.cfg.server_name, c.name);
    EXPECT_EQ(l.report.diagnostics.size(), c.diagnostics) << all(l.report);
  }
}

TEST(OpsConfig, MissingFileIsSaidOnce) {
  TempDir dir;
  Loaded l = load(nullptr);
  EXPECT_FALSE(l.report.file_found);
  ASSERT_EQ(l.report.diagnostics.size(), 1u);
  EXPECT_EQ(l.report.diagnostics[0],
            "config: server_config.ini: file not found, its keys keep their defaults");
  EXPECT_EQ(l.cfg.port, 32887);
}

// A container configures the server with ZDR_ variables alone: the default
// file's absence is then no problem. A file --config names, or no key from
// the environment, still gets the word.
TEST(OpsConfig, MissingFileIsNoProblemWhenZdrVariablesConfigure) {
  struct Case {
    const char* env;
    bool named;
    bool reported;
  } cases[] = {
      {"ZDR_NAME=Box", false, false},
      {"ZDR_name=Box", false, false},
      {"ZDR_NAME=Box", true, true},
      {"ZDR_FUZZ_SECONDS=30", false, true},  // another program's variable
      {"NAME=Box", false, true},
  };
  TempDir dir;
  std::remove("server_config.ini");
  for (const Case& c : cases) {
    const char* envp[] = {"PATH=/bin", c.env, nullptr};
    ConfigLayers layers;
    layers.environment = envp;
    layers.file_named = c.named;
    Config cfg;
    ConfigReport report;
    load_config_layers(cfg, layers, report);
    EXPECT_FALSE(report.file_found);
    EXPECT_EQ(report.file_not_needed, !c.reported) << c.env << " named=" << c.named;
    EXPECT_EQ(report.diagnostics.size(), c.reported ? 1u : 0u) << c.env << " named=" << c.named << "\n" << all(report);
  }
}

TEST(OpsConfig, EnvironmentDiagnosticsNameTheVariable) {
  TempDir dir;
  Loaded l = load("[server]\n", {"ZDR_CAPLIMIT=abc", "ZDR_PROT=1", "ZDR_FUZZ_SECONDS=30"});
  ASSERT_EQ(l.report.diagnostics.size(), 2u) << all(l.report);
  EXPECT_EQ(l.report.diagnostics[0], "config: ZDR_CAPLIMIT: caplimit = \"abc\" is not a number: 1 used");
  EXPECT_EQ(l.report.diagnostics[1], "config: ZDR_PROT: unknown key prot (did you mean port?)");
}

TEST(OpsConfig, CommandLineSettingsAreCheckedBeforeUse) {
  const std::pair<ConfigSetting, bool> cases[] = {
      {{"port", "35020"}, true},    {{"PORT", "35020"}, true},  {{"port", "0"}, false},
      {{"port", "abc"}, false},     {{"prot", "1"}, false},     {{"gamemode", "tc"}, true},
      {{"gamemode", "CTF"}, false}, {{"name", "x"}, true},      {{"name", std::string(40, 'x')}, false},
  };
  for (const auto& [setting, ok] : cases)
    EXPECT_EQ(check_config_setting(setting).empty(), ok) << setting.key << "=" << setting.value;
  ConfigSetting s;
  EXPECT_TRUE(split_config_setting("name=a=b", s));
  EXPECT_EQ(s.key, "name");
  EXPECT_EQ(s.value, "a=b");
  EXPECT_FALSE(split_config_setting("name", s));
  EXPECT_FALSE(split_config_setting("=1", s));
}

TEST(OpsIni, ReadsAsTheServerAlwaysHas) {
  std::vector<IniEntry> e;
  std::vector<IniProblem> p;
  parse_ini_text(
      "; comment\n# comment\n[Server]\nName = \"  spaced  \" ; c\nA = plain value ; comment\n"
      "b = x # y\nc =\nd = ;\ne = \"\"\nlong = con\\\ntinued\r\nf = 'single'\n",
      e, p);
  EXPECT_TRUE(p.empty());
  ASSERT_EQ(e.size(), 8u);
  const std::pair<const char*, const char*> want[] = {{"name", "  spaced  "}, {"a", "plain value"},
                                                      {"b", "x"},           {"c", ""},
                                                      {"d", ""},            {"e", ""},
                                                      {"long", "continued"}, {"f", "single"}};
  for (size_t i = 0; i < 8; i++) {
    EXPECT_EQ(e[i].section, "server");
    EXPECT_EQ(e[i].key, want[i].first);
    EXPECT_EQ(e[i].value, want[i].second) << want[i].first;
  }
  EXPECT_EQ(e[6].line, 11);  // a continued line counts where it ends
  parse_ini_text("[server]\n" + std::string(1100, 'x') + "\n= 1\nok = 1\n", e, p);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].line, 2);
  EXPECT_EQ(p[1].line, 3);
  EXPECT_EQ(e.back().key, "ok");
}

TEST(OpsConfigTable, DefaultsAreInRangeAndNamesUnique) {
  Config cfg;
  config_set_defaults(cfg);
  for (size_t i = 0; i < config_key_count(); i++) {
    const ConfigKey& k = config_keys()[i];
    EXPECT_EQ(find_config_key(k.name), &k);
    // Setting a key to the text of its default is silent and changes nothing.
    Config again = cfg;
    EXPECT_EQ(config_set_value(again, k, config_value_text(cfg, k).c_str()), "") << k.name;
    EXPECT_EQ(config_value_text(again, k), config_value_text(cfg, k)) << k.name;
  }
  EXPECT_EQ(cfg.mode, MODE_CTF);
  EXPECT_STREQ(cfg.server_name, "Rurovo Diro");
  EXPECT_EQ(cfg.max_players, 32);
}

TEST(OpsConfigTable, TheReadmeListsExactlyTheTablesKeys) {
  std::ifstream f(std::string(ZDR_SOURCE_DIR) + "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t start = readme.find("## Configuration");
  ASSERT_NE(start, std::string::npos);
  const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
  for (size_t i = 0; i < config_key_count(); i++)
    EXPECT_NE(section.find(std::string("`") + config_keys()[i].name + "`"), std::string::npos)
        << config_keys()[i].name << " is missing from the README's key table";
  // And every key the README's table names is one the server knows.
  size_t pos = 0;
  while ((pos = section.find("\n| `", pos)) != std::string::npos) {
    const size_t end = section.find(" |", pos + 3);
    std::string cell = section.substr(pos + 3, end - pos - 3);
    size_t a = 0;
    while ((a = cell.find('`', a)) != std::string::npos) {
      const size_t b = cell.find('`', a + 1);
      const std::string name = cell.substr(a + 1, b - a - 1);
      EXPECT_NE(find_config_key(name.c_str()), nullptr) << name << " in the README is no key";
      a = b + 1;
    }
    pos = end;
  }
}

}  // namespace
