/*
 * Checks that the game host carries the limits on packet size and waiting data, and then that a
 * joined client which floods the server with oversized and useless messages does not keep a second
 * client from joining.
 */
#include <gtest/gtest.h>
#include <enet/enet.h>

#include <vector>

#include "tests/support/test_client.h"
#include "tests/support/test_server.h"

// Ports 33090..33099 are this file's.

TEST(NetLimits, GameHostAcceptsNothingLongerThanTheProtocolNeeds) {
  LiveServer live(33090, MODE_CTF);
  ASSERT_TRUE(live.ok());
  ENetHost* host = reinterpret_cast<ENetHost*>(live.s().net.game_host);
  EXPECT_EQ(host->maximumPacketSize, MAX_CLIENT_PACKET);
  EXPECT_EQ(host->maximumWaitingData, MAX_PEER_WAITING_DATA);
}

TEST(NetLimits, OversizedMessagesAreDroppedAndTheServerServesOn) {
  LiveServer live(33091, MODE_CTF);
  ASSERT_TRUE(live.ok());
  TestClient flooder, player;
  ASSERT_TRUE(flooder.connect(live));
  JoinSequence js;
  ASSERT_TRUE(flooder.collect_join(js));
  flooder.join(0, 0, "flood");
  ASSERT_TRUE(live.pump_until([&] { return flooder.count_of(MSG_CREATE_PLAYER) > 0; }));
  // Large and many: ENet refuses the big ones, the rest are ignored by type.
  std::vector<uint8_t> big(200000, 0x0B);
  // The flood is sent after the join, so it arrives from a client that already holds a slot.
  for (int i = 0; i < 20; i++) flooder.send(big.data(), big.size());
  std::vector<uint8_t> junk(900, 0x0E);
  for (int i = 0; i < 200; i++) flooder.send(junk.data(), junk.size());
  live.pump_times(50);
  ASSERT_TRUE(player.connect(live));
  JoinSequence js2;
  ASSERT_TRUE(player.collect_join(js2));
  // Equal sizes show that the second client got a whole map after the flood, not a cut one.
  EXPECT_EQ(js2.map.size(), js.map.size());
  player.join(1, 1, "calm");
  EXPECT_TRUE(live.pump_until([&] { return player.count_of(MSG_CREATE_PLAYER) > 0; }));
}
