// Configuration: every key's default, clamp and cut; the log path rule.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "game/match.h"
#include "ops/config.h"
#include "tests/support/test_server.h"

namespace {

// Checks how the [server] section of an INI file turns into a Config, then into the start values.
// Most tests write server_config.ini into a temporary folder through load, which reads it into the
// fixture's single cfg, and then look at cfg or pass it on to read_config_start_values. Map, mode,
// player limit, server name and registration are seen through that second step, so it has to
// follow the load. Folders and files a case depends on are made before load, because the log path
// is already settled there.
struct ShellConfig : ::testing::Test {
  TempDir dir;
  Config cfg{};
  void TearDown() override { free_config(cfg); }
  // May be called several times in one test: the file is overwritten and cfg is filled again, and
  // a key missing from the new body returns to its default instead of keeping the earlier value.
  void load(const std::string& body) {
    dir.write("server_config.ini", "[server]\n" + body);
    load_config(cfg);
  }
};

TEST_F(ShellConfig, MissingFileGivesEveryDefault) {
  load_config(cfg, "no_such_file.ini");
  EXPECT_EQ(cfg.language_index, 0);
  EXPECT_EQ(cfg.interactive, 0);
  EXPECT_EQ(cfg.logging, 0);
  EXPECT_EQ(cfg.cap_limit, 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(cfg.game.fog_colour[i], 127);
  const uint8_t t0[3] = {196, 0, 0}, t1[3] = {0, 196, 0};  // blue, green, red
  EXPECT_EQ(std::memcmp(cfg.game.teams[0].colour, t0, 3), 0);
  EXPECT_EQ(std::memcmp(cfg.game.teams[1].colour, t1, 3), 0);
  EXPECT_STREQ(cfg.game.teams[0].name, "Team 1");
  EXPECT_STREQ(cfg.game.teams[1].name, "Team 2");
  EXPECT_EQ(cfg.port, 32887);
  EXPECT_STREQ(cfg.master_host, "");
  EXPECT_EQ(cfg.master_port, 32885);
  EXPECT_STREQ(cfg.lookup_host, "");
  EXPECT_EQ(cfg.lookup_port, 80);
  EXPECT_EQ(cfg.max_per_address, 4);  // a few players behind one address, never the whole server

  StartValues v;
  read_config_start_values(cfg, v);
  // With no map configured there is no open file to hand over, so callers must check for null
  // before using it.
  EXPECT_EQ(v.map_file, nullptr);
  EXPECT_EQ(v.mode, MODE_CTF);
  EXPECT_EQ(v.max_players, 32u);
  EXPECT_STREQ(v.server_name, "Rurovo Diro");
  EXPECT_EQ(v.register_master, 0);
}

// Both ends are inclusive: 0 and -5 rise to 1, 64 and 1000 drop to 63, and 7 stays as it is.
TEST_F(ShellConfig, CapLimitIsClampedToOneThroughSixtyThree) {
  const std::pair<const char*, int> cases[] = {{"0", 1}, {"-5", 1}, {"1", 1}, {"63", 63},
                                               {"64", 63}, {"1000", 63}, {"7", 7}};
  for (auto [value, want] : cases) {
    load(std::string("caplimit = ") + value + "\n");
    EXPECT_EQ(cfg.cap_limit, want) << value;
  }
}

// Values wrap instead of being clamped: 300 - 256 = 44, 256 becomes 0, 258 becomes 2, 511 becomes
// 255 and -1 becomes 255. The arrays run blue, green, red, so the r keys land at index 2 and the b
// keys at index 0.
TEST_F(ShellConfig, ColoursKeepTheirLowByte) {
  load("rfog = 300\ngfog = -1\nbfog = 256\nrteam1 = 511\ngteam2 = 1\nbteam2 = 258\n");
  EXPECT_EQ(cfg.game.fog_colour[2], 44);
  EXPECT_EQ(cfg.game.fog_colour[1], 255);
  EXPECT_EQ(cfg.game.fog_colour[0], 0);
  EXPECT_EQ(cfg.game.teams[0].colour[2], 255);
  EXPECT_EQ(cfg.game.teams[1].colour[1], 1);
  EXPECT_EQ(cfg.game.teams[1].colour[0], 2);
}

// A team name keeps 9 characters, so the J and K are lost; the server name keeps 31 of its 40.
TEST_F(ShellConfig, NamesAreCut) {
  load("team1name = ABCDEFGHIJK\nteam2name = Reds\n"
       "name = 0123456789012345678901234567890123456789\n");
  EXPECT_STREQ(cfg.game.teams[0].name, "ABCDEFGHI");
  EXPECT_STREQ(cfg.game.teams[1].name, "Reds");
  StartValues v;
  read_config_start_values(cfg, v);
  EXPECT_STREQ(v.server_name, "0123456789012345678901234567890");
}

// The comparison covers case and the whole word, and any other value, even an unknown one, gives
// MODE_TC. A missing key is different: it gives MODE_CTF, as the defaults test shows.
TEST_F(ShellConfig, OnlyExactlyCtfGivesCaptureTheFlag) {
  const std::pair<const char*, int> cases[] = {
      {"ctf", MODE_CTF}, {"CTF", MODE_TC}, {"tc", MODE_TC}, {"deathmatch", MODE_TC}, {"ctfx", MODE_TC}};
  for (auto [value, want] : cases) {
    load(std::string("gamemode = ") + value + "\n");
    StartValues v;
    read_config_start_values(cfg, v);
    EXPECT_EQ(v.mode, want) << value;
  }
}

// -1 ends at the upper limit, not at 1 as a negative caplimit does.
TEST_F(ShellConfig, PlayersAreOneThroughThirtyTwo) {
  const std::pair<const char*, unsigned> cases[] = {{"0", 1}, {"33", 32}, {"-1", 32}, {"12", 12}};
  for (auto [value, want] : cases) {
    load(std::string("players = ") + value + "\n");
    StartValues v;
    read_config_start_values(cfg, v);
    EXPECT_EQ(v.max_players, want) << value;
  }
}

// The key holds the bare name; the folder and the .vxl ending are added to it, so arena is opened
// as vxl/arena.vxl.
TEST_F(ShellConfig, ConfiguredMapOpensFromTheVxlFolder) {
  std::filesystem::create_directory("vxl");
  dir.write("vxl/arena.vxl", "x");
  load("map = arena\nregister = 5\n");
  StartValues v;
  read_config_start_values(cfg, v);
  ASSERT_NE(v.map_file, nullptr);
  // The file comes back open and belongs to the caller, who has to close it.
  std::fclose(v.map_file);
  EXPECT_STREQ(v.map_path, "vxl/arena.vxl");
  // The configured 5 is reduced to a plain 1.
  EXPECT_EQ(v.register_master, 1);
  load("map = nothere\n");
  // The same v is used again, still holding the closed file's pointer, so a map that does not open
  // must reset map_file to null.
  read_config_start_values(cfg, v);
  EXPECT_EQ(v.map_file, nullptr);
}

// Unlike the cap limit, a port out of range is not moved to the nearest bound: 70000 and 0 give
// way to the defaults 32885 and 80.
TEST_F(ShellConfig, OperatorKeysAndPortsOutsideTheRangeFallBack) {
  load("port = 33499\nmasterhost = master.example\nmasterport = 70000\n"
       "lookuphost = lookup.example\nlookupport = 0\n");
  EXPECT_EQ(cfg.port, 33499);
  EXPECT_STREQ(cfg.master_host, "master.example");
  EXPECT_EQ(cfg.master_port, 32885);
  EXPECT_STREQ(cfg.lookup_host, "lookup.example");
  EXPECT_EQ(cfg.lookup_port, 80);
}

// The value 2 is kept as read, yet no path is built for it.
TEST_F(ShellConfig, LogPathOnlyWithLoggingExactlyOne) {
  load("logging = 2\nlogfolder = .\n");
  EXPECT_EQ(cfg.logging, 2);
  EXPECT_STREQ(cfg.log_path, "");
}

TEST_F(ShellConfig, LogPathRule) {
  std::filesystem::create_directory("logs");
  load("logging = 1\nlogfolder = logs\n");
  EXPECT_STREQ(cfg.log_path, "logs/zdr_server_log.txt");
  // A trailing backslash would continue the INI line, so such a value is quoted.
  load("logging = 1\nlogfolder = \"logs\\\"\nlogfilename = day.txt\n");
  // The closing backslash serves as the separator, so the path gets one slash and not two.
  EXPECT_STREQ(cfg.log_path, "logs/day.txt");
  load("logging = 1\nlogfolder = logs/\n");
  EXPECT_STREQ(cfg.log_path, "logs/zdr_server_log.txt");
  // This must be checked before the next load, which creates the default folder; a configured
  // folder that exists must not bring it into being.
  EXPECT_FALSE(std::filesystem::exists("Zendar"));
  // A folder that is not there falls back to the default folder, created.
  load("logging = 1\nlogfolder = missing/folder\n");
  EXPECT_EQ(cfg.logging, 1);
  EXPECT_STREQ(cfg.log_path, "Zendar/zdr_server_log.txt");
  EXPECT_TRUE(std::filesystem::is_directory("Zendar"));
  load("logging = 1\n");  // the default folder itself
  EXPECT_STREQ(cfg.log_path, "Zendar/zdr_server_log.txt");
}

// A plain file holding the folder's name makes creating the directory fail; logging is then
// switched off in cfg.
TEST_F(ShellConfig, LoggingOffWhenTheDefaultFolderCannotBeMade) {
  dir.write("Zendar", "a file where the folder would be");
  load("logging = 1\nlogfolder = missing\n");
  EXPECT_EQ(cfg.logging, 0);
}

TEST_F(ShellConfig, LogPathIsCutTo259Characters) {
  std::filesystem::create_directory("logs");
  load("logging = 1\nlogfolder = logs\nlogfilename = " + std::string(400, 'f') + "\n");
  // The whole path is cut, not just the file name: "logs/" and 400 letters would make 405
  // characters.
  EXPECT_EQ(std::strlen(cfg.log_path), 259u);
}

// A leading C:\Zendar is replaced by the local folder Zendar in any of the tested spellings, and
// the bare folder gains a closing slash. The match ends at a folder boundary: C:\Zendarx keeps its
// drive and only has its backslash turned.
TEST(ShellConfigPath, WindowsPathsBecomeLocal) {
  const std::pair<const char*, const char*> cases[] = {{"C:\\Zendar\\", "Zendar/"},
                                                       {"c:\\zendar", "Zendar/"},
                                                       {"C:\\Zendar\\logs", "Zendar/logs"},
                                                       {"logs\\day", "logs/day"},
                                                       {"C:\\Zendarx", "C:/Zendarx"}};
  for (auto [in, want] : cases) {
    char path[260];
    std::snprintf(path, sizeof path, "%s", in);
    // The path is rewritten in place, so it needs a writable buffer and its size.
    translate_config_path(path, sizeof path);
    EXPECT_STREQ(path, want) << in;
  }
}

}  // namespace
