// Faults an outside review found: names that break console and log lines,
// list files that block the tick, a start that skips decoding or gives up
// without the range coder, a language "file" that is a folder.
#include <gtest/gtest.h>
#include <enet/enet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/address_list.h"
#include "shell/console.h"
#include "base/log.h"
#include "tests/chat_fixture.h"
#include "tests/support/test_client.h"
#include "world/map.h"

// Ports 35170..35174 are this file's (35175..35179 are the connect tests').

namespace {

std::string read_all(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A name with a line feed, a terminal escape and a tab; as the console, the
// log and a list entry (which leaves line breaks out) must show it.
const char HOSTILE_NAME[] = "a\nb\x1b[2J\tc";
const char SHOWN_NAME[] = "a?b?[2J?c";
const char LISTED_NAME[] = "ab?[2J?c";

struct HardeningNames : TempDirFixture {
  TestLanguage lang;
  void SetUp() override {
    log_set_enabled(1);
    log_open("server.log");
  }
  void TearDown() override {
    log_close();
    log_set_enabled(0);
  }
};

TEST_F(HardeningNames, ControlCharactersReachNeitherConsoleNorLogNorListFiles) {
  struct Case {
    const char* what;
    std::function<void(Server&)> act;
    const char* text;  // the language text's tag
    const char* list;  // the list file written, or nullptr
  } cases[] = {
      {"kick", [](Server& s) { remove_player(s, 3, REMOVE_KICK); }, "T40", nullptr},
      {"ban", [](Server& s) { remove_player(s, 3, REMOVE_BAN); }, "T51", "banlist.txt"},
      {"left", [](Server& s) { remove_player(s, 3, REMOVE_LEFT); }, "T53", nullptr},
      {"console admin", [](Server& s) { console_run_line(s, "admin 3"); }, "T38", "adminlist.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove("banlist.txt");
    std::remove("adminlist.txt");
    connect(3, 0, HOSTILE_NAME, 0x0100007Fu);
    testing::internal::CaptureStdout();
    c.act(s());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = std::string(c.text) + " " + SHOWN_NAME;
    EXPECT_EQ(out, "\n" + line + "\n");
    EXPECT_NE(read_all("server.log").find("[INFO] " + line + "\n"), std::string::npos);
    if (c.list != nullptr) {
      EXPECT_EQ(read_file(c.list), std::string("127.0.0.1\t# ") + LISTED_NAME + "\n");
    }
    if (player(3).connected) remove_player(s(), 3, REMOVE_LEFT);
  }
  EXPECT_EQ(read_all("server.log").find('\x1b'), std::string::npos);
}

TEST_F(HardeningNames, ThePlayerListShowsControlCharactersAsQuestionMarks) {
  connect(3, 0, HOSTILE_NAME, 0x0100007Fu);
  testing::internal::CaptureStdout();
  console_run_line(s(), "players");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(SHOWN_NAME), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\t'), std::string::npos);
}

TEST_F(HardeningNames, ClientsStillReceiveTheNameAsSent) {
  connect(0, 0, "voter");
  connect(3, 1, HOSTILE_NAME);
  testing::internal::CaptureStdout();
  say(0, "/votekick 3");
  testing::internal::GetCapturedStdout();
  const auto chats = ts.of_type(MSG_CHAT_MESSAGE);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(text_of(chats[0]), std::string("T90 ") + HOSTILE_NAME);
}

// Runs f on a thread of its own. When it has not returned within a few
// seconds, it waits for the other end of the FIFO: that end is opened so
// the thread can finish, and the answer is false.
bool returns_without_waiting(const char* fifo, int other_end, const std::function<void()>& f) {
  std::future<void> done = std::async(std::launch::async, f);
  if (done.wait_for(std::chrono::seconds(3)) == std::future_status::ready) return true;
  const int fd = open(fifo, other_end | O_NONBLOCK);
  done.wait();
  if (fd >= 0) close(fd);
  return false;
}

TEST(HardeningLists, AFifoOrAFolderNamedLikeAListIsNoListAndNeverWaits) {
  TempDir dir;
  ASSERT_EQ(mkfifo("banlist.txt", 0644), 0);
  ASSERT_EQ(mkfifo("adminlist.txt", 0644), 0);
  bool found = true, appended = true;
  EXPECT_TRUE(returns_without_waiting("banlist.txt", O_WRONLY, [&] {
    found = list_contains_address("banlist.txt", 0x0100007Fu);
  }));
  EXPECT_FALSE(found);
  // Even with somebody reading the FIFO, nothing is written into it.
  const int reader = open("adminlist.txt", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(returns_without_waiting("adminlist.txt", O_RDONLY, [&] {
    appended = list_append_entry("adminlist.txt", 0x0100007Fu, "pal");
  }));
  EXPECT_FALSE(appended);
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
  EXPECT_TRUE(returns_without_waiting("adminlist.txt", O_RDONLY, [&] {
    appended = list_append_entry("adminlist.txt", 0x0100007Fu, "pal");
  }));
  EXPECT_FALSE(appended) << "no reader: the FIFO is still no list";
  ASSERT_EQ(mkdir("folder.txt", 0755), 0);
  EXPECT_FALSE(list_contains_address("folder.txt", 0x0100007Fu));
  EXPECT_FALSE(list_append_entry("folder.txt", 0x0100007Fu, "pal"));
}

TEST(HardeningLists, AConnectionWithAFifoBanListIsAdmittedWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(mkfifo("banlist.txt", 0644), 0);
  LiveServer live(35170);
  ASSERT_TRUE(live.ok());
  // Should the server wait for a writer, this one comes after a few seconds
  // so the test can finish and tell.
  std::atomic<bool> finished{false}, had_to_unblock{false};
  std::thread watchdog([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!finished && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!finished) {
      const int fd = open("banlist.txt", O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        had_to_unblock = true;
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  TestClient c;
  const bool connected = c.connect(live);
  JoinSequence js;
  const bool joined = connected && c.collect_join(js);
  finished = true;
  watchdog.join();
  EXPECT_TRUE(connected);
  EXPECT_TRUE(joined);
  EXPECT_FALSE(had_to_unblock) << "the connect event waited for the FIFO";
}

TEST(HardeningStart, ALanguageFileThatIsAFolderIsAFileThatCannotBeRead) {
  TempDir dir;
  std::filesystem::create_directories("languages/ZdrLang-EN.bin");
  testing::internal::CaptureStdout();
  load_language("ZdrLang", 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File not found.\n");
  EXPECT_FALSE(language_loaded());
}

// The map as the transfer would serialise it.
std::vector<uint8_t> serialised(const Map& m) {
  std::vector<uint8_t> out(16u << 20);
  out.resize(map_serialise(m, out.data(), out.size()));
  return out;
}

TEST(HardeningStart, AGeneratedMapThatCannotBeSavedIsStillDecoded) {
  TempDir dir;
  std::filesystem::create_directory("saved");
  std::filesystem::create_directory("unsaved");
  // A plain file named vxl: the map folder cannot be made, nothing saved.
  { std::ofstream("unsaved/vxl") << "not a folder"; }
  TestServer saved, unsaved;
  std::filesystem::current_path(dir.path + "/saved");
  load_start_map(saved.s(), nullptr, nullptr, 1234);
  std::filesystem::current_path(dir.path + "/unsaved");
  load_start_map(unsaved.s(), nullptr, nullptr, 1234);
  std::filesystem::current_path(dir.path);
  ASSERT_TRUE(std::filesystem::exists("saved/vxl/lastgen.vxl"));
  EXPECT_STREQ(unsaved.s().map_file_name, "vxl/lastgen.vxl");
  EXPECT_TRUE(serialised(*unsaved.s().map) == serialised(*saved.s().map))
      << "the unsaved map was not decoded like the saved one";
}

TEST(HardeningStart, TheGameHostServesWhenTheRangeCoderCannotBeMade) {
  ensure_enet();
  ENetHost* probe = enet_host_create(nullptr, 1, 1, 0, 0);
  ASSERT_NE(probe, nullptr);
  const std::vector<size_t> sizes =
      enet_allocations_during([&] { enet_host_compress_with_range_coder(probe); });
  enet_host_destroy(probe);
  ASSERT_EQ(sizes.size(), 1u) << "the range coder is one block";
  enet_fail_allocations_of(sizes[0]);
  auto live = std::make_unique<LiveServer>(35171);
  enet_fail_allocations_of(0);
  ASSERT_TRUE(live->ok());
  EXPECT_EQ(reinterpret_cast<ENetHost*>(live->s().net.game_host)->compressor.context, nullptr);
  // It listens: a client without the range coder completes the handshake
  // (one with it is not understood: its datagrams come compressed).
  ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
  ASSERT_NE(client, nullptr);
  ENetAddress to;
  enet_address_set_host(&to, "127.0.0.1");
  to.port = live->port;
  ENetPeer* peer = enet_host_connect(client, &to, 1, live->checksum);
  ASSERT_NE(peer, nullptr);
  ENetEvent e;
  const bool connected = poll_until([&] { return peer->state == ENET_PEER_STATE_CONNECTED; },
                                    [&] {
                                      live->pump();
                                      while (enet_host_service(client, &e, 0) > 0) {
                                        if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
                                      }
                                    },
                                    20.0);
  EXPECT_TRUE(connected);
  enet_host_destroy(client);
}

}  // namespace

namespace {

// The fuzz step's verdict on one target's log.
int report_check(const std::string& log_text) {
  TempDir dir;
  dir.write("fuzz.log", log_text);
  const std::string cmd = std::string(ZDR_SOURCE_DIR) + "/scripts/sanitizer_report.sh fuzz.log";
  return std::system(cmd.c_str());
}

TEST(HardeningFuzzStep, AnySanitizerReportInALogFailsTheTarget) {
  const std::string clean =
      "INFO: Seed: 1\n#2\tINITED cov: 10 ft: 10 corp: 1/1b exec/s: 0 rss: 30Mb\n"
      "Done 1000 runs in 1 second(s)\nstat::number_of_executed_units: 1000\n";
  EXPECT_NE(report_check(clean), 0);
  for (const char* report :
       {"world/map.cpp:10:5: runtime error: signed integer overflow: 2147483647 + 1\n",
        "==12==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x1\n",
        "==12==ERROR: LeakSanitizer: detected memory leaks\n",
        "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior world/map.cpp:10:5\n"}) {
    SCOPED_TRACE(report);
    EXPECT_EQ(report_check(clean + report), 0);
  }
}

}  // namespace
