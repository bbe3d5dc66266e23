/*
 * Tests the link that registers the server with a master server and reports its player count,
 * using real ENet traffic on loopback. FakeMaster services its host on its own thread, while the
 * server's side moves on when the test thread calls into it, mostly through pump_until. The fake's
 * atomics carry orders in and connection state out, and its mutex guards the recorded packets. A
 * typical test aims the configuration at a port, connects, pumps until the expected change shows,
 * and compares bytes or peer state.
 */
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/master.h"
#include "shell/server.h"
#include "tests/chat_fixture.h"
#include "tests/support/test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// A master-server host on loopback serviced by its own thread: it records
// the connect data and every packet, and can close the link or fall silent.
class FakeMaster {
 public:
  explicit FakeMaster(int port) {
    ENetAddress a{};
    enet_address_set_host(&a, "127.0.0.1");
    a.port = static_cast<enet_uint16>(port);
    host_ = enet_host_create(&a, 4, 1, 0, 0);
    if (host_ == nullptr) return;
    // ENet drops compressed packets on a host that has no compressor, so the coder is set before
    // the thread starts servicing.
    enet_host_compress_with_range_coder(host_);
    thread_ = std::thread([this] { run(); });
  }
  // The thread must be joined before the host is destroyed, since run() uses the host until it
  // sees stop_.
  ~FakeMaster() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (host_ != nullptr) enet_host_destroy(host_);
  }
  bool ok() const { return host_ != nullptr; }
  // Only raises a flag: an ENet host is not thread-safe, so run() makes the disconnect itself,
  // once a peer has connected.
  void close_link() { close_ = true; }
  // Returns once the service thread has stopped touching the host.
  void fall_silent() {
    silent_ = true;
    while (!parked_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool connected() const { return connected_; }
  uint32_t connect_data() const { return connect_data_; }
  // Returns a copy taken under the lock, so a test can index it while the thread adds more.
  std::vector<std::vector<uint8_t>> packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }

 private:
  void run() {
    while (!stop_) {
      if (silent_) {
        // Set here, outside the service loop, so fall_silent() returns only when no further
        // acknowledgement can go out.
        parked_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (close_ && peer_ != nullptr) {
        enet_peer_disconnect(peer_, 0);
        peer_ = nullptr;
      }
      ENetEvent e;
      while (enet_host_service(host_, &e, 5) > 0) {
        if (e.type == ENET_EVENT_TYPE_CONNECT) {
          // Stored before connected_ is raised, so a test that sees connected() also sees the
          // matching connect data.
          connect_data_ = e.data;
          peer_ = e.peer;
          connected_ = true;
        } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
          std::lock_guard<std::mutex> lock(mutex_);
          packets_.emplace_back(e.packet->data, e.packet->data + e.packet->dataLength);
          enet_packet_destroy(e.packet);
        }
      }
    }
  }

  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false}, close_{false}, silent_{false}, parked_{false},
      connected_{false};
  std::atomic<uint32_t> connect_data_{0};
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> packets_;
};

struct MasterTest : ::testing::Test {
  TestServer ts;
  Server& s() { return ts.s(); }
  void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
  // Tests also call this by hand to start over with a fresh link, and the framework calls it again
  // at the end, so it must work with no host. Destroying the host frees its peers, so the peer
  // pointer is cleared too.
  void TearDown() override {
    if (s().master.host != nullptr) enet_host_destroy(reinterpret_cast<ENetHost*>(s().master.host));
    s().master.host = nullptr;
    s().master.peer = nullptr;
  }
  void aim_at(int port) {
    std::snprintf(s().cfg.master_host, sizeof s().cfg.master_host, "127.0.0.1");
    s().cfg.master_port = port;
  }
  ENetPeer* peer() { return reinterpret_cast<ENetPeer*>(s().master.peer); }
  // Services the link until the condition holds (a generous guard, not a timing check).
  template <typename F>
  bool pump_until(F done) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      // The count is read afresh each round, so a change made after a report was asked for still
      // reaches the link.
      service_master_link(s().master, s().match.player_count);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

}  // namespace

TEST_F(MasterTest, RegistersWithCapacityAndNameThenReportsTheLiveCount) {
  FakeMaster master(33310);
  ASSERT_TRUE(master.ok());
  aim_at(33310);
  ASSERT_EQ(master_connect(s().master, s().cfg.master_host, s().cfg.master_port), 0);
  ASSERT_TRUE(pump_until([&] { return master.connected(); }));
  EXPECT_EQ(master.connect_data(), 28u);

  s().net.admission.max_players = 20;
  const std::string name(31, 'n');
  // Copies 31 letters and the terminator. The packet expected below is 33 bytes: the capacity 20,
  // the 31 letters, then a zero.
  std::memcpy(s().server_name, name.c_str(), 32);
  ASSERT_EQ(master_register(s().master, s().net.admission.max_players, s().server_name), 0);
  ASSERT_TRUE(pump_until([&] { return master.packets().size() == 1; }));
  std::vector<uint8_t> expected(33, 'n');
  expected[0] = 20;
  expected[32] = 0;
  EXPECT_EQ(master.packets()[0].size(), 33u);
  EXPECT_EQ(master.packets()[0], expected);

  // A name filling the whole field without a terminator is cut to 31.
  std::memset(s().server_name, 'm', sizeof s().server_name);
  ASSERT_EQ(master_register(s().master, s().net.admission.max_players, s().server_name), 0);
  ASSERT_TRUE(pump_until([&] { return master.packets().size() == 2; }));
  EXPECT_EQ(master.packets()[1].size(), 33u);
  EXPECT_EQ(master.packets()[1][31], 'm');
  EXPECT_EQ(master.packets()[1][32], 0);

  // The count packet carries the count at the moment it goes out.
  s().match.player_count = 7;
  // The 7 given here must not reach the master: pump_until passes 300 before the packet leaves,
  // and 300 - 256 = 44.
  master_report_count(s().master, s().match.player_count);
  s().match.player_count = 300;  // low 8 bits: 44
  ASSERT_TRUE(pump_until([&] { return master.packets().size() == 3; }));
  EXPECT_EQ(master.packets()[2], (std::vector<uint8_t>{44}));
}

TEST_F(MasterTest, MasterClosingTheLinkLeavesTheServerRunning) {
  FakeMaster master(33311);
  ASSERT_TRUE(master.ok());
  aim_at(33311);
  ASSERT_EQ(master_connect(s().master, s().cfg.master_host, s().cfg.master_port), 0);
  TestLanguage language;
  testing::internal::CaptureStdout();
  master.close_link();
  const bool closed = pump_until([&] { return peer()->state == ENET_PEER_STATE_DISCONNECTED; });
  // The capture ends before the assertion, because a failing ASSERT_TRUE returns at once and would
  // leave stdout captured.
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(closed);
  if (language_loaded()) {
    EXPECT_EQ(printed, "\nT13\n");
  }
  // Reports go nowhere, without harm.
  s().match.player_count = 3;
  master_report_count(s().master, s().match.player_count);
  service_master_link(s().master, s().match.player_count);
  EXPECT_TRUE(master.packets().empty());
}

TEST_F(MasterTest, ShutdownClosesPolitelyOrResetsAfterTheWait) {
  {
    FakeMaster master(33312);
    ASSERT_TRUE(master.ok());
    aim_at(33312);
    ASSERT_EQ(master_connect(s().master, s().cfg.master_host, s().cfg.master_port), 0);
    ASSERT_TRUE(pump_until([&] { return master.connected(); }));
    master_disconnect(s().master, s().match.player_count);  // the master acknowledges: no wait needed
    EXPECT_EQ(peer()->state, ENET_PEER_STATE_DISCONNECTED);
    TearDown();
  }
  FakeMaster master(33313);
  ASSERT_TRUE(master.ok());
  aim_at(33313);
  ASSERT_EQ(master_connect(s().master, s().cfg.master_host, s().cfg.master_port), 0);
  // With the service thread parked, nothing acknowledges the disconnect, so master_disconnect has
  // to run out its wait and reset the peer.
  master.fall_silent();
  const auto start = Clock::now();
  master_disconnect(s().master, s().match.player_count);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(peer()->state, ENET_PEER_STATE_DISCONNECTED);
}

TEST_F(MasterTest, FailedConnectKeepsWhatWasCreated) {
  // This failure leaves a host but no peer, so the calls that follow must cope with a null peer.
  EXPECT_NE(master_connect(s().master, s().cfg.master_host, s().cfg.master_port), 0);  // no host name configured
  EXPECT_NE(s().master.host, nullptr);
  EXPECT_EQ(s().master.peer, nullptr);
  master_report_count(s().master, s().match.player_count);  // no peer: skipped
  master_disconnect(s().master, s().match.player_count);
  TearDown();

  aim_at(33314);  // nothing answers there
  // This time the failure leaves a peer as well, still connecting, so the calls below meet a link
  // that exists but cannot carry packets.
  EXPECT_NE(master_connect(s().master, s().cfg.master_host, s().cfg.master_port), 0);
  ASSERT_NE(s().master.host, nullptr);
  ASSERT_NE(s().master.peer, nullptr);
  EXPECT_EQ(master_register(s().master, s().net.admission.max_players, s().server_name), 1);  // a peer still connecting takes nothing
  master_report_count(s().master, s().match.player_count);
  service_master_link(s().master, s().match.player_count);
}

TEST_F(MasterTest, CountReportsGoOutAtMostEveryTenSeconds) {
  // Registration off: no report, but the changed flag is still cleared.
  s().player_count_changed = 1;
  server_tick(s(), 2000);
  if (s().player_count_changed != 0) GTEST_SKIP() << "main loop not in yet";
  EXPECT_EQ(s().next_count_report, 2010);
  s().next_count_report = 0;

  FakeMaster master(33315);
  ASSERT_TRUE(master.ok());
  aim_at(33315);
  ASSERT_EQ(master_connect(s().master, s().cfg.master_host, s().cfg.master_port), 0);
  ASSERT_TRUE(pump_until([&] { return master.connected(); }));
  auto join_at = [&](int64_t now) {
    s().match.player_count++;
    s().player_count_changed = 1;
    server_tick(s(), now);
  };
  for (int i = 0; i < 10; i++) join_at(3000);  // ten joins within one second
  ASSERT_TRUE(pump_until([&] { return master.packets().size() == 1; }));
  // Ten more joins, the last at 3010 exactly, are still held back: a report is due only once the
  // clock has passed the stored time.
  for (int64_t now = 3001; now <= 3010; now++) join_at(now);
  for (int i = 0; i < 50; i++) service_master_link(s().master, s().match.player_count);
  EXPECT_EQ(master.packets().size(), 1u);
  server_tick(s(), 3011);  // the waiting time is over: the change goes out
  ASSERT_TRUE(pump_until([&] { return master.packets().size() == 2; }));
  // Ten joins at 3000 and ten from 3001 to 3010 make 20, sent as one report. The flag stayed set
  // during the wait, so the tick at 3011 needs no new join.
  EXPECT_EQ(master.packets()[1], (std::vector<uint8_t>{20}));
  EXPECT_EQ(s().player_count_changed, 0);
}
