// Map snapshots: the copy the tick takes, the file the worker writes, the
// resume at start, and a real server killed with SIGKILL and resumed.
#include <gtest/gtest.h>
#include <enet/enet.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "shell/snapshot.h"
#include "tests/support/play_util.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"
#include "world/map.h"

namespace {

// A map loaded from file bytes as the server loads a file; nullptr when refused.
struct LoadedMap {
  Map* map = map_create(true);
  explicit LoadedMap(const std::string& bytes) {
    FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (f == nullptr || bytes.empty() || map_read_file(*map, f) != MAP_READ_OK) {
      map_destroy(map);
      map = nullptr;
      return;
    }
    map_decode_loaded(*map);
  }
  ~LoadedMap() { map_destroy(map); }
  LoadedMap(const LoadedMap&) = delete;
  LoadedMap& operator=(const LoadedMap&) = delete;
};

std::string flat_map_bytes() {
  Map* m = map_create(true);
  map_fill_flat(*m, 40, 0x7F406080u);
  const std::vector<uint8_t> bytes = serialised_map(*m);
  map_destroy(m);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Snapshot, TheWorkerWritesTheMapAsItWasWhenTaken) {
  TempDir dir;
  TestServer ts;
  Server& s = ts.s();
  map_fill_flat(*s.map, 40, 0x7F406080u);
  map_remove_block(*s.map, 100, 100, 40);
  map_add_block(*s.map, 200, 200, 39, 0x112233u);
  const std::vector<uint8_t> expected = serialised_map(*s.map);
  ASSERT_TRUE(snapshot_take(s));
  // An edit after the copy is not in this snapshot.
  map_remove_block(*s.map, 300, 300, 40);
  snapshot_wait(s);
  const std::string file = read_whole_file(SNAPSHOT_MAP);
  EXPECT_TRUE(file == std::string(expected.begin(), expected.end()));
  EXPECT_EQ(read_whole_file(std::string(SNAPSHOT_MAP) + ".tmp"), "");

  // Resumed into another server, the map shows the edits of the snapshot.
  load_english();
  TestServer other;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(snapshot_resume(other.s(), SNAPSHOT_MAP));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), en_report(146, SNAPSHOT_MAP));
  EXPECT_FALSE(map_is_solid(*other.s().map, 100, 100, 40));
  EXPECT_TRUE(map_is_solid(*other.s().map, 200, 200, 39));
  EXPECT_TRUE(map_is_solid(*other.s().map, 300, 300, 40));
}

TEST(Snapshot, AnUnusableSnapshotLeavesTheMapAndSaysWhy) {
  load_english();
  TempDir dir;
  TestServer ts;
  Server& s = ts.s();
  map_fill_flat(*s.map, 30, 0x7F406080u);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(snapshot_resume(s, SNAPSHOT_MAP));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, en_report(147, SNAPSHOT_MAP, "the file cannot be opened"));
  // A snapshot cut short, as a crash in the middle of a plain write would leave it.
  ASSERT_EQ(system("mkdir -p vxl"), 0);
  dir.write(SNAPSHOT_MAP, flat_map_bytes().substr(0, 1000000));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(snapshot_resume(s, SNAPSHOT_MAP));
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind(en_text_before_second(147, SNAPSHOT_MAP), 1), 1u) << out;
  EXPECT_EQ(map_top_z(*s.map, 10, 10), 30);
}

TEST(Snapshot, TakenEverySoManySecondsOfTheTick) {
  TempDir dir;
  TestServer ts;
  Server& s = ts.s();
  map_fill_flat(*s.map, 40, 0x7F406080u);
  snapshot_tick(s, 100);  // off by default
  EXPECT_EQ(s.snapshot.job, 0u);
  s.cfg.snapshot_seconds = 5;
  snapshot_tick(s, 100);
  snapshot_tick(s, 104);
  EXPECT_EQ(s.snapshot.job, 0u);
  snapshot_tick(s, 105);
  EXPECT_EQ(s.snapshot.job, 1u);
  snapshot_wait(s);
  snapshot_tick(s, 109);
  EXPECT_EQ(s.snapshot.job, 1u);
  snapshot_tick(s, 110);
  EXPECT_EQ(s.snapshot.job, 2u);
  snapshot_wait(s);
  EXPECT_EQ(read_whole_file(SNAPSHOT_MAP).size(), serialised_map(*s.map).size());
}

uint32_t crc_of(const std::string& data) {
  ENetBuffer b;
  b.data = const_cast<char*>(data.data());
  b.dataLength = data.size();
  return enet_crc32(&b, 1);
}

// The map a client downloads from the server at port.
std::string downloaded_map(uint16_t port, uint32_t checksum) {
  TestClient c;
  if (!c.connect(port, checksum)) return "";
  JoinSequence js;
  if (!c.collect_join(js) || !js.inflated) return "";
  return std::string(js.map.begin(), js.map.end());
}

// The real server with snapshots every second: a player digs two blocks, the
// process is killed with SIGKILL once a snapshot holds them, and a start with
// --resume plays the snapshot. Before any snapshot, --resume starts as usual.
TEST(SnapshotProcess, ResumeAfterSigkillShowsTheEditsOfTheLastSnapshot) {
  load_english();
  RunFolder run;
  const uint16_t port = 34132;
  run.write("server_config.ini", "[server]\nport = " + std::to_string(port) +
                                     "\nmap = flat\nsnapshot = 1\n");
  const std::string client = "client build for snapshots";
  run.write("client.exe", client);
  run.write("vxl/flat.vxl", flat_map_bytes());
  const uint32_t checksum = crc_of(client);

  ServerProcess first;
  ASSERT_TRUE(first.start(run, {"--resume"}));
  ASSERT_TRUE(first.wait_for(en_report(147, SNAPSHOT_MAP, "the file cannot be opened")));
  ASSERT_TRUE(first.wait_for(en_report(224)));  // start-up done: the loop runs

  TestClient c;
  ASSERT_TRUE(c.connect(port, checksum));
  JoinSequence js;
  ASSERT_TRUE(c.collect_join(js));
  c.join(0, 0, "digger");
  const auto created = c.wait_for(MSG_CREATE_PLAYER);
  ASSERT_TRUE(created.has_value());
  const ParsedPlayer me = parse_player(*created);
  const int x = static_cast<int>(me.x) + 1, y = static_cast<int>(me.y);
  c.send(msg_block(1, x, y, 40));
  c.send(msg_block(1, x + 1, y, 40));
  ASSERT_TRUE(c.wait_acknowledged());

  const std::string snapshot = run.path + "/" + SNAPSHOT_MAP;
  ASSERT_TRUE(poll_until(
      [&] {
        LoadedMap m(read_whole_file(snapshot));
        return m.map != nullptr && !map_is_solid(*m.map, x, y, 40) && !map_is_solid(*m.map, x + 1, y, 40);
      },
      [&] {
        c.service();
        first.wait_for("\x01", 0.05);  // keeps reading the output
      },
      60.0));
  first.signal(SIGKILL);
  first.wait_exit();
  c.disconnect();

  ServerProcess second;
  ASSERT_TRUE(second.start(run, {"--resume"}));
  ASSERT_TRUE(second.wait_for(en_report(146, SNAPSHOT_MAP)));
  ASSERT_TRUE(second.wait_for(en_report(224)));
  LoadedMap resumed(downloaded_map(port, checksum));
  ASSERT_NE(resumed.map, nullptr);
  EXPECT_FALSE(map_is_solid(*resumed.map, x, y, 40));
  EXPECT_FALSE(map_is_solid(*resumed.map, x + 1, y, 40));
  EXPECT_TRUE(map_is_solid(*resumed.map, x + 2, y, 40));
  second.send("quit\n");
  EXPECT_EQ(second.wait_exit(), 0);
}

}  // namespace
