// Admission by the ban list's index and by the memory of recent kicks, over
// real ENet on loopback: a list edited by hand, written by the server or
// re-read on SIGHUP decides the next connect; the tick reads none of it;
// an accomplice's kick lets nobody back in.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <memory>
#include <string>

#include "net/connection.h"
#include "shell/console.h"
#include "shell/links.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"

namespace {

// Bytes the calling thread has read from files (and pipes) so far.
uint64_t thread_bytes_read() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// A client from `from` that connects to live and waits for the verdict:
// the reason it was refused with, or 0 when it got its map (-1: neither).
int64_t verdict(LiveServer& live, const char* from) {
  TestClient c(from);
  if (!c.connect(live)) return -2;
  if (!c.wait_until([&] { return c.disconnected || c.count_of(MSG_MAP_START) > 0; })) return -1;
  return c.disconnected ? static_cast<int64_t>(c.disconnect_reason) : 0;
}

// Whether a client from `from` is ignored as a kicked address is: the
// handshake completes, then nothing, not even for a Join.
bool ignored(LiveServer& live, const char* from) {
  TestClient c(from);
  if (!c.connect(live)) return false;
  c.join(0, 0, "again");
  if (!c.wait_acknowledged(30)) return false;
  return c.received.empty() && !c.disconnected;
}

struct EditCase {
  const char* what;
  const char* before;  // the file at start
  const char* after;   // the file once the first client got in
  const char* from;
  int64_t expected;    // 98 refused as banned, 0 admitted
};

const EditCase EDIT_CASES[] = {
    {"an address added", "", "127.0.0.2\n", "127.0.0.2", 98},
    {"an address taken out", "127.0.0.2\n", "# 127.0.0.2 forgiven\n", "127.0.0.2", 0},
    {"a range added", "10.0.0.0/8\n", "10.0.0.0/8\n127.0.0.0/24 reason=range\n", "127.0.0.3", 98},
    {"a range ended", "127.0.0.0/30\n", "127.0.0.0/30 until=2001-01-01T00:00:00Z\n", "127.0.0.3", 0},
    {"a timed ban added to a long list", "10.0.0.0/8\n", "10.0.0.0/8\n127.0.0.4 until=2999-01-01T00:00:00Z\n",
     "127.0.0.4", 98},
};

TEST(BanAdmission, ListEditedByHandDecidesTheNextConnect) {
  for (size_t i = 0; i < std::size(EDIT_CASES); i++) {
    const EditCase& c = EDIT_CASES[i];
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("banlist.txt", c.before);
    LiveServer live(static_cast<uint16_t>(41526 + i));
    ASSERT_TRUE(live.ok());
    ASSERT_EQ(verdict(live, "127.0.0.9"), 0);  // the list as read at start
    dir.write("banlist.txt", c.after);
    EXPECT_EQ(verdict(live, c.from), c.expected);
  }
}

TEST(BanAdmission, ServerWritesAndHangupTakeEffectAtOnce) {
  TempDir dir;
  dir.write("banlist.txt", "127.0.0.6\n");
  LiveServer live(41531);
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(verdict(live, "127.0.0.6"), 98);

  console_run_line(live.s(), "banip 127.0.0.5");
  EXPECT_EQ(verdict(live, "127.0.0.5"), 98);
  console_run_line(live.s(), "unban 127.0.0.5");
  EXPECT_EQ(verdict(live, "127.0.0.5"), 0);
  console_run_line(live.s(), "banip 127.0.0.64/26 5 griefers");
  EXPECT_EQ(verdict(live, "127.0.0.100"), 98);

  // An edit the file's size and time do not show (same length, the old
  // time put back): SIGHUP reads it all the same.
  struct stat st;
  ASSERT_EQ(stat("banlist.txt", &st), 0);
  std::string text = read_whole_file("banlist.txt");
  text.replace(text.find("127.0.0.6"), 9, "127.0.0.7");
  dir.write("banlist.txt", text);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, "banlist.txt", times, 0), 0);
  handle_hangup(live.s());
  EXPECT_EQ(verdict(live, "127.0.0.7"), 98);
  EXPECT_EQ(verdict(live, "127.0.0.6"), 0);
}

// 100,000 entries, ranges among them, and 30 connects at once: each is
// decided right (the first 14 fall in a range), and the tick's thread reads
// none of the list (reading it at every connect was 30 times its size).
TEST(BanAdmission, ConnectsReadNothingOfAHundredThousandEntries) {
  TempDir dir;
  std::string file;
  char line[64];
  for (int i = 0; i < 90000; i++) {
    std::snprintf(line, sizeof line, "10.%d.%d.%d\t# player %d\n", i >> 16, (i >> 8) & 255, i & 255, i);
    file += line;
  }
  for (int i = 0; i < 9999; i++) {
    std::snprintf(line, sizeof line, "11.%d.%d.0/24 reason=range %d\n", i >> 8, i & 255, i);
    file += line;
  }
  file += "127.0.0.0/28 until=2999-01-01T00:00:00Z reason=local range\n";
  dir.write("banlist.txt", file);
  LiveServer live(41525);
  ASSERT_TRUE(live.ok());

  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 30; i++) {
    const std::string from = "127.0.0." + std::to_string(2 + i);
    clients.push_back(std::make_unique<TestClient>(from.c_str()));
    live.attach(clients.back().get());
  }
  const uint64_t read_before = thread_bytes_read();
  for (auto& c : clients) ASSERT_TRUE(c->begin_connect(live.port, live.checksum));
  auto decided = [&] {
    for (auto& c : clients)
      if (!c->disconnected && c->count_of(MSG_MAP_START) == 0) return false;
    return true;
  };
  ASSERT_TRUE(live.pump_until(decided));
  const uint64_t read = thread_bytes_read() - read_before;
  EXPECT_LT(read, file.size() / 4) << "bytes read by the tick's thread";
  for (int i = 0; i < 30; i++) {
    SCOPED_TRACE(i);
    const bool banned = 2 + i < 16;
    EXPECT_EQ(clients[i]->disconnected, banned);
    if (banned) EXPECT_EQ(clients[i]->disconnect_reason, 98u);
  }
}

// A player kicked, then an accomplice: the player's address is still
// refused the way the address kicked last is, and so is the accomplice's;
// an address nobody kicked is welcome.
TEST(BanAdmission, AnAccomplicesKickLetsNoKickedPlayerBack) {
  TempDir dir;
  LiveServer live(41532);
  ASSERT_TRUE(live.ok());
  TestClient player("127.0.0.2"), accomplice("127.0.0.3");
  const int p = join_live(live, player, 0, "player");
  const int a = join_live(live, accomplice, 1, "accomplice");
  ASSERT_GE(p, 0);
  ASSERT_GE(a, 0);
  console_run_line(live.s(), ("kick " + std::to_string(p)).c_str());
  live.pump_times(20);
  console_run_line(live.s(), ("kick " + std::to_string(a)).c_str());
  live.pump_times(20);
  EXPECT_EQ(live.s().net.admission.last_kicked_address, inet_addr("127.0.0.3"));
  const uint64_t refused = live.s().net.counters.refusals[REFUSAL_KICKED_ADDRESS];
  EXPECT_TRUE(ignored(live, "127.0.0.2"));
  EXPECT_TRUE(ignored(live, "127.0.0.3"));
  EXPECT_EQ(live.s().net.counters.refusals[REFUSAL_KICKED_ADDRESS], refused + 2);
  EXPECT_EQ(verdict(live, "127.0.0.4"), 0);
  EXPECT_EQ(live.s().match.player_count, 1);
}

}  // namespace
