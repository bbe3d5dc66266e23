// The remote console on a live server over real TCP on loopback: commands
// run on the tick through the console's table and answer with the console's
// texts, every login, failed login and command is logged with its address,
// and a stalled remote client does not disturb the game. Remote console
// ports 41350..41369, game ports 41370..41389.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "base/language.h"
#include "ops/rcon.h"
#include "ops/rcon_client.h"
#include "shell/remote_console.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"

namespace {

constexpr const char* PASSWORD = "live secret";

// A ticking live server with its remote console on rcon_port.
struct RemoteLive {
  TempDir dir;
  LiveServer live;
  uint16_t port;
  RemoteLive(uint16_t game_port, uint16_t rcon_port, const char* password = PASSWORD)
      : live(game_port), port(rcon_port) {
    load_english();
    live.ticking = true;
    dir.write("rconpassword", std::string(password) + "\n");
    Server& s = live.s();
    std::snprintf(s.cfg.rcon, sizeof s.cfg.rcon, "127.0.0.1:%u", static_cast<unsigned>(rcon_port));
    std::snprintf(s.cfg.rcon_password_file, sizeof s.cfg.rcon_password_file, "%s", "rconpassword");
    remote_console_start(s);
  }
  ~RemoteLive() { remote_console_stop(live.s()); }

  // Runs f on a thread of its own (a remote client blocks) while the server
  // ticks; false when it did not finish in time.
  bool during_ticks(const std::function<void()>& f) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      f();
      done = true;
    });
    const bool ok = live.pump_until([&] { return done.load(); }, 60.0);
    t.join();
    return ok;
  }

  // A client from address `from` logs in and runs one command while the server ticks.
  RconClientResult command(const std::string& text, std::string& answer, int* packets = nullptr,
                           const char* from = nullptr) {
    RconClientResult got = RCON_CLIENT_UNREACHED;
    const bool finished = during_ticks([&] {
      RconClient k;
      if (rcon_client_connect(k, "127.0.0.1", port, from) != RCON_CLIENT_OK) return;
      got = rcon_client_login(k, PASSWORD);
      if (got == RCON_CLIENT_OK) got = rcon_client_command(k, text, answer, packets);
    });
    return finished ? got : RCON_CLIENT_TIMEOUT;
  }

  // A player joined (or only connected and given the map, when name is null).
  void add_player(TestClient& player, const char* name) {
    ASSERT_TRUE(player.connect(live));
    JoinSequence js;
    ASSERT_TRUE(player.collect_join(js));
    if (name == nullptr) return;
    player.join(0, 0, name);
    ASSERT_TRUE(live.pump_until([&] { return player.count_of(MSG_CREATE_PLAYER) > 0; }));
  }
};

// The console's output while f runs, as the process prints it.
std::string console_output(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

TEST(RconServer, LoginsAndCommandsAreLoggedAndRunOnTheTick) {
  std::string out;
  RconClientResult wrong = RCON_CLIENT_OK, right = RCON_CLIENT_TIMEOUT, cmd = RCON_CLIENT_TIMEOUT;
  std::string answer;
  size_t fog_messages = 0;
  out = console_output([&] {
    RemoteLive r(41370, 41350);
    ASSERT_NE(r.live.s().remote.server, nullptr);
    TestClient player;
    r.add_player(player, nullptr);
    ASSERT_TRUE(r.during_ticks([&] {
      RconClient c;
      if (rcon_client_connect(c, "127.0.0.1", 41350) != RCON_CLIENT_OK) return;
      wrong = rcon_client_login(c, "not it");
      right = rcon_client_login(c, PASSWORD);
      cmd = rcon_client_command(c, "fog 300 0 0", answer);
    }));
    ASSERT_TRUE(r.live.pump_until([&] { return player.count_of(MSG_FOG_COLOUR) > 0; }));
    fog_messages = player.count_of(MSG_FOG_COLOUR);
    EXPECT_EQ(r.live.s().cfg.game.fog_colour[2], 44);  // red: 300 in its low 8 bits
  });
  EXPECT_EQ(wrong, RCON_CLIENT_REFUSED);
  EXPECT_EQ(right, RCON_CLIENT_OK);
  EXPECT_EQ(cmd, RCON_CLIENT_OK);
  EXPECT_EQ(answer, en_text(23, 300, 0, 0) + "\n");
  EXPECT_EQ(fog_messages, 1u);
  EXPECT_NE(out.find(en_report(260, "127.0.0.1:41350")), std::string::npos) << out;
  EXPECT_NE(out.find(en_report(266, "127.0.0.1")), std::string::npos) << out;
  EXPECT_NE(out.find(en_report(265, "127.0.0.1")), std::string::npos) << out;
  EXPECT_NE(out.find(en_report(268, "127.0.0.1", "fog 300 0 0")), std::string::npos) << out;
  // The fog text itself reaches the console too, as when typed.
  EXPECT_NE(out.find(en_report(23, 300, 0, 0)), std::string::npos) << out;
  EXPECT_EQ(out.find(PASSWORD), std::string::npos) << "the password must never be printed";
  EXPECT_EQ(out.find("not it"), std::string::npos) << "nor a wrong one";
}

// The answer is what the console shows for that command, line by line.
TEST(RconServer, AnswersAreTheConsoleTexts) {
  RemoteLive r(41371, 41351);
  ASSERT_NE(r.live.s().remote.server, nullptr);
  std::string help;
  for (int n : {110, 111, 112, 113, 114, 115, 148, 149, 305}) help += en_text(n) + "\n";
  struct Case {
    const char* command;
    std::string answer;
  };
  const Case cases[] = {
      {"help", help},
      {"nonsense", en_text(35) + "\n"},
      {"kick 40", en_text(35) + "\n"},
      {"players", en_text(117) + "\n"},
      {"bans", en_text(135, 0) + "\n"},
      {"map nowhere", en_text(37) + "\n"},
      {"status\nquit", ""},  // only the first line runs: the server goes on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string answer;
    RconClientResult got = RCON_CLIENT_TIMEOUT;
    console_output([&] { got = r.command(c.command, answer); });
    EXPECT_EQ(got, RCON_CLIENT_OK);
    if (!c.answer.empty()) {
      EXPECT_EQ(answer, c.answer);
    }
  }
  EXPECT_FALSE(r.live.s().quit_requested);
}

TEST(RconServer, ALongAnswerComesInSeveralPackets) {
  RemoteLive r(41372, 41352);
  ASSERT_NE(r.live.s().remote.server, nullptr);
  std::string list;
  for (int i = 0; i < 500; i++) list += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "\n";
  r.dir.write("banlist.txt", list);
  std::string answer;
  int packets = 0;
  RconClientResult got = RCON_CLIENT_TIMEOUT;
  console_output([&] { got = r.command("bans", answer, &packets); });
  EXPECT_EQ(got, RCON_CLIENT_OK);
  EXPECT_GE(packets, 2);
  EXPECT_GT(answer.size(), RCON_ANSWER_BODY_MAX);
  EXPECT_EQ(answer.rfind(en_text(135, 500) + "\n", 0), 0u) << answer.substr(0, 200);
  for (const char* a : {"10.1.0.0\n", "10.1.0.249\n", "10.1.1.249\n"}) EXPECT_NE(answer.find(a), std::string::npos) << a;
}

TEST(RconServer, RefusalsAndBrokenPacketsAreLogged) {
  std::string out = console_output([&] {
    RemoteLive r(41373, 41353);
    ASSERT_NE(r.live.s().remote.server, nullptr);
    ASSERT_TRUE(r.during_ticks([&] {
      RconClient k;
      if (rcon_client_connect(k, "127.0.0.1", 41353) != RCON_CLIENT_OK) return;
      for (int i = 0; i < 5; i++) rcon_client_login(k, "guess");
      rcon_client_wait_closed(k, 10.0);
      RconClient big, bad;
      if (rcon_client_connect(big, "127.0.0.1", 41353, "127.0.0.2") == RCON_CLIENT_OK) {
        const uint8_t size[4] = {0x00, 0x20, 0x00, 0x00};  // 8192
        rcon_client_send(big, size, sizeof size);
        rcon_client_wait_closed(big, 10.0);
      }
      if (rcon_client_connect(bad, "127.0.0.1", 41353, "127.0.0.3") == RCON_CLIENT_OK) {
        const uint8_t tiny[8] = {4, 0, 0, 0, 1, 0, 0, 0};
        rcon_client_send(bad, tiny, sizeof tiny);
        rcon_client_wait_closed(bad, 10.0);
      }
    }));
    // The reports of the last closes reach the log within a few ticks.
    r.live.pump_times(30);
  });
  EXPECT_NE(out.find(en_report(267, "127.0.0.1", 10)), std::string::npos) << out;
  EXPECT_NE(out.find(en_report(269, "127.0.0.2")), std::string::npos) << out;
  EXPECT_NE(out.find(en_report(270, "127.0.0.3")), std::string::npos) << out;
}

// One remote client sends half a packet and stops; the match ticks on, the
// player keeps getting world updates, and another remote client is served.
TEST(RconServer, AStalledClientDoesNotDisturbTheGame) {
  RemoteLive r(41374, 41354);
  ASSERT_NE(r.live.s().remote.server, nullptr);
  TestClient player;
  r.add_player(player, "alice");
  RconClient stalled;
  ASSERT_EQ(rcon_client_connect(stalled, "127.0.0.1", 41354), RCON_CLIENT_OK);
  std::string login;
  rcon_append_packet(login, 1, RCON_AUTH, PASSWORD, std::strlen(PASSWORD));
  ASSERT_TRUE(rcon_client_send(stalled, login.data(), login.size() - 5));  // all but its end
  const size_t updates_before = player.count_of(MSG_WORLD_UPDATE);
  const uint64_t passes_before = r.live.passes;
  std::string answer;
  RconClientResult got = RCON_CLIENT_TIMEOUT;
  console_output([&] {
    got = r.command("players", answer, nullptr, "127.0.0.2");
    r.live.pump_times(60);  // a second of game time more, the stalled client still there
  });
  EXPECT_EQ(got, RCON_CLIENT_OK);
  EXPECT_NE(answer.find("alice"), std::string::npos) << answer;
  EXPECT_GE(r.live.passes - passes_before, 60u);
  EXPECT_EQ(rcon_stats(*r.live.s().remote.server).open, 1);  // the stalled one, its time not yet over
  // A world update every 0.1 s of game time goes on reaching the player
  // (they are sent unsequenced, so the count is awaited, not expected at once).
  EXPECT_TRUE(r.live.pump_until([&] { return player.count_of(MSG_WORLD_UPDATE) - updates_before >= 6; }));
}

TEST(RconServer, NoPasswordMeansNoRemoteConsoleAndAClearLine) {
  TempDir dir;
  LiveServer live(41375);
  load_english();
  std::snprintf(live.s().cfg.rcon, sizeof live.s().cfg.rcon, "%s", "127.0.0.1:41355");
  dir.write("empty", "\n");
  struct Case {
    const char* file;
    std::string line;
  };
  const Case cases[] = {
      {"", en_report(261)},
      {"empty", en_report(261)},
      {"missing", en_report(262, "missing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::snprintf(live.s().cfg.rcon_password_file, sizeof live.s().cfg.rcon_password_file, "%s", c.file);
    const std::string out = console_output([&] { remote_console_start(live.s()); });
    EXPECT_EQ(live.s().remote.server, nullptr);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
  }
}

}  // namespace
