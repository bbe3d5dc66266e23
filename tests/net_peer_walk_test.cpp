// ENet walks only the peers up to the highest one in use, and a connect
// request still gets the peer it would have got from the whole array.
#include <gtest/gtest.h>
#include <enet/enet.h>

#include <memory>
#include <vector>

#include "net/connection.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"

// Ports 41110..41119 are this file's.

namespace {

size_t walked(LiveServer& live) { return reinterpret_cast<ENetHost*>(live.s().net.game_host)->peerCount; }

size_t index_of(LiveServer& live, int slot) {
  const ENetHost* host = reinterpret_cast<ENetHost*>(live.s().net.game_host);
  return static_cast<size_t>(reinterpret_cast<ENetPeer*>(live.s().slots[slot].peer) - host->peers);
}

TEST(NetPeerWalk, TheWalkEndsPastTheHighestPeerInUseAndConnectsTakeTheLowestFreePeer) {
  TempDir dir;
  LiveServer live(41110);
  ASSERT_TRUE(live.ok());
  live.pump();
  EXPECT_EQ(walked(live), 1u);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 5; i++) {
    clients.push_back(std::make_unique<TestClient>());
    ASSERT_TRUE(clients.back()->connect(live));
  }
  ASSERT_TRUE(live.pump_until([&] { return live.s().match.players[4].connected != 0; }));
  for (int i = 0; i < 5; i++) EXPECT_EQ(index_of(live, i), static_cast<size_t>(i));
  live.pump();
  EXPECT_EQ(walked(live), 5u);

  // A gap: the next connection takes it, as from the whole array.
  clients[1]->disconnect();
  ASSERT_TRUE(live.pump_until([&] { return live.s().match.players[1].connected == 0; }));
  TestClient again;
  ASSERT_TRUE(again.connect(live));
  ASSERT_TRUE(live.pump_until([&] { return live.s().match.players[1].connected != 0; }));
  EXPECT_EQ(index_of(live, 1), 1u);

  // The last ones leave: the walk shrinks behind them.
  clients[4]->disconnect();
  clients[3]->disconnect();
  ASSERT_TRUE(live.pump_until([&] { return live.s().match.players[3].connected == 0 &&
                                           live.s().match.players[4].connected == 0; }));
  live.pump_times(3);
  EXPECT_EQ(walked(live), 3u);
}

}  // namespace
