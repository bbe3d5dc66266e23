// Admission, refusal and dispatch over real ENet on loopback.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>

#include "game/client_messages.h"
#include "net/connection.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"

namespace {

const uint32_t LOOPBACK = inet_addr("127.0.0.1");

TEST(NetConnection, WrongChecksumIsRefusedWith97) {
  TempDir dir;
  LiveServer live(33000);
  ASSERT_TRUE(live.ok());
  TestClient c;
  ASSERT_TRUE(c.connect(live, live.checksum ^ 1u));
  uint32_t reason = 0;
  ASSERT_TRUE(c.wait_disconnect(&reason));
  EXPECT_EQ(reason, 97u);
  EXPECT_TRUE(c.received.empty());
  EXPECT_EQ(live.s().match.player_count, 0);
  EXPECT_FALSE(live.s().match.players[0].connected);
}

struct BanCase {
  const char* banlist;  // nullptr = no file
  bool right_checksum;
  uint32_t reason;  // 0 = admitted
};

const BanCase BAN_CASES[] = {
    {"127.0.0.1\n", true, 98},
    {"127.0.0.1\n", false, 98},  // a banned client with a wrong build hears 98
    {"#127.0.0.1\n", true, 0},
    {"#127.0.0.1\n", false, 97},
    {"127.0.0.1\t# griefing, 2 May\n", true, 98},
    {"\n   \n10.1.2.3 someone\n  127.0.0.1   \n", true, 98},
    {"127.0.0.10\n127.0.0\n", true, 0},
    {nullptr, true, 0},
};

// Each case on its own server and port.
TEST(NetConnection, BanListDecidesAdmission) {
  for (size_t i = 0; i < std::size(BAN_CASES); i++) {
    const BanCase& bc = BAN_CASES[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << (bc.banlist ? bc.banlist : "(none)"));
    TempDir dir;
    if (bc.banlist != nullptr) dir.write("banlist.txt", bc.banlist);
    LiveServer live(static_cast<uint16_t>(33010 + i));
    ASSERT_TRUE(live.ok());
    TestClient c;
    ASSERT_TRUE(c.connect(live, bc.right_checksum ? live.checksum : live.checksum + 7));
    if (bc.reason != 0) {
      uint32_t reason = 0;
      ASSERT_TRUE(c.wait_disconnect(&reason));
      EXPECT_EQ(reason, bc.reason);
      EXPECT_FALSE(live.s().match.players[0].connected);
      EXPECT_EQ(live.s().match.player_count, 0);
    } else {
      ASSERT_TRUE(c.wait_for(MSG_MAP_START).has_value());
      EXPECT_FALSE(c.disconnected);
      EXPECT_TRUE(live.s().match.players[0].connected);
    }
  }
}

TEST(NetConnection, LastKickedAddressGetsNoSlotAndNoAnswer) {
  TempDir dir;
  LiveServer live(33001);
  ASSERT_TRUE(live.ok());
  live.s().net.admission.last_kicked_address = LOOPBACK;
  TestClient c;
  ASSERT_TRUE(c.connect(live));
  // Its messages are ignored too: a Join would otherwise answer with CreatePlayer.
  c.join(0, 0, "again");
  ASSERT_TRUE(c.wait_acknowledged(30));
  EXPECT_TRUE(c.received.empty());
  EXPECT_FALSE(c.disconnected);
  EXPECT_EQ(live.s().match.player_count, 0);
  EXPECT_EQ(live.s().player_count_changed, 0);
  for (const Player& p : live.s().match.players) EXPECT_FALSE(p.connected);

  // Once somebody else was kicked last, the address is welcome again.
  live.s().net.admission.last_kicked_address = inet_addr("10.9.8.7");
  TestClient d;
  ASSERT_TRUE(d.connect(live));
  ASSERT_TRUE(d.wait_for(MSG_STATE_DATA).has_value());
  EXPECT_TRUE(live.s().match.players[0].connected);
}

TEST(NetConnection, AdmissionFillsTheLowestFreeSlot) {
  TempDir dir;
  LiveServer live(33002);
  ASSERT_TRUE(live.ok());
  Server& s = live.s();
  s.match.players[0].connected = 1;  // taken by somebody without a peer here
  s.match.player_count = 1;
  s.match.players[1].team = 1;       // left over by a previous occupant
  TestClient c;
  ASSERT_TRUE(c.connect(live));
  ASSERT_TRUE(c.wait_for(MSG_STATE_DATA).has_value());
  const Player& p = s.match.players[1];
  EXPECT_TRUE(p.connected);
  EXPECT_EQ(p.team, -1);
  EXPECT_EQ(p.id, 1);
  EXPECT_EQ(s.slots[1].address, LOOPBACK);
  ASSERT_NE(s.slots[1].peer, nullptr);
  EXPECT_EQ(player_of_peer(s.slots[1].peer), 1);
  EXPECT_EQ(reinterpret_cast<ENetPeer*>(s.slots[1].peer)->data, &s.slots[1].id);
  EXPECT_EQ(s.match.player_count, 2);
  EXPECT_EQ(s.player_count_changed, 1);
  EXPECT_EQ(c.of_type(MSG_STATE_DATA)[0][1], 1);  // addressed to slot 1
}

// A connection that ends frees its slot; under a running votekick it counts as a kick.
TEST(NetConnection, DisconnectRemovesThePlayer) {
  const uint16_t ports[] = {33004, 33005};
  for (int under_vote = 0; under_vote < 2; under_vote++) {
    SCOPED_TRACE(under_vote);
    TempDir dir;
    LiveServer live(ports[under_vote]);
    ASSERT_TRUE(live.ok());
    Server& s = live.s();
    TestClient a, b;
    ASSERT_TRUE(a.connect(live));
    ASSERT_TRUE(b.connect(live));
    ASSERT_TRUE(b.wait_for(MSG_STATE_DATA).has_value());
    s.match.players[0].team = 0;  // a has joined
    if (under_vote) s.match.vote_target = 0;
    a.disconnect();
    ASSERT_TRUE(b.wait_for(MSG_PLAYER_LEFT).has_value());
    EXPECT_EQ(b.of_type(MSG_PLAYER_LEFT)[0][1], 0);
    EXPECT_FALSE(s.match.players[0].connected);
    EXPECT_EQ(s.slots[0].peer, nullptr);
    EXPECT_EQ(s.match.player_count, 1);
    EXPECT_EQ(s.net.admission.last_kicked_address, under_vote ? LOOPBACK : 0u);
    EXPECT_EQ(b.count_of(MSG_PLAYER_NOTICE), under_vote ? 1u : 0u);
    if (under_vote) {
      // The kicked address is now refused a slot.
      TestClient again;
      ASSERT_TRUE(again.connect(live));
      ASSERT_TRUE(again.wait_acknowledged(30));
      EXPECT_TRUE(again.received.empty());
      EXPECT_FALSE(s.match.players[0].connected);
    }
  }
}

// A client that sends everything, valid or not, leaves no packet behind.
TEST(NetConnection, EveryReceivedPacketIsReleased) {
  TempDir dir;
  LiveServer live(33003);
  ASSERT_TRUE(live.ok());
  TestClient c;
  ASSERT_TRUE(c.connect(live));
  ASSERT_TRUE(c.wait_for(MSG_STATE_DATA).has_value());
  ASSERT_TRUE(c.wait_acknowledged(30));
  const size_t before = enet_blocks_outstanding();
  for (int type = 0; type < 40; type++) {
    const uint8_t short_msg[1] = {static_cast<uint8_t>(type)};
    c.send(short_msg, 1);
    std::vector<uint8_t> m(200, 0);
    m[0] = static_cast<uint8_t>(type);
    c.send(m);  // longer than any client message
    m.resize(client_max_length(static_cast<uint8_t>(type)) + 2);
    c.send(m);
  }
  ASSERT_TRUE(c.wait_acknowledged(60));
  EXPECT_EQ(enet_blocks_outstanding(), before);
}

// dispatch_message releases the packet on every path, with or without a slot.
TEST(NetDispatch, ReleasesThePacketOnEveryPath) {
  TestServer ts;
  Server& s = ts.s();
  ENetPeer slotted{}, stranger{}, stale{};
  Player& p = s.match.players[3];
  p.connected = 1;
  p.id = 3;
  s.slots[3].peer = &slotted;
  slotted.data = &p.id;
  int32_t out_of_range = 40;
  stranger.data = &out_of_range;
  stale.data = &p.id;  // points at a slot held by another peer

  static int freed;
  freed = 0;
  int created = 0;
  auto dispatch = [&](ENetPeer* peer, const uint8_t* data, size_t len) {
    ENetPacket* packet = enet_packet_create(data, len, ENET_PACKET_FLAG_RELIABLE);
    ASSERT_NE(packet, nullptr);
    packet->freeCallback = [](ENetPacket*) { freed++; };
    created++;
    ENetEvent event{};
    event.type = ENET_EVENT_TYPE_RECEIVE;
    event.peer = peer;
    event.packet = packet;
    dispatch_message(s.net, &event);
  };
  // Nothing from a peer without a live link to the slot reaches a handler
  // (a Join would answer with CreatePlayer).
  ENetPeer unslotted{};
  uint8_t join[16] = {MSG_JOIN, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 0};
  dispatch(&unslotted, join, sizeof join);
  dispatch(&stranger, join, sizeof join);
  dispatch(&stale, join, sizeof join);
  EXPECT_TRUE(ts.sent.empty());
  EXPECT_EQ(p.team, -1);

  ENetPeer* peers[] = {&stranger, &stale, &slotted};
  for (ENetPeer* peer : peers) {
    for (int type = 0; type < 256; type++) {
      uint8_t m[128] = {};
      m[0] = static_cast<uint8_t>(type);
      dispatch(peer, m, 1);
      dispatch(peer, m, 2);
      dispatch(peer, m, sizeof m);
    }
    dispatch(peer, nullptr, 0);
  }
  EXPECT_EQ(freed, created);
}

}  // namespace
