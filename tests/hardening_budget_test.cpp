// Every client message type has a budget per sender: a real client stays
// far below it, a flooder is kicked like one.
#include <gtest/gtest.h>

#include <vector>

#include "game/client_messages.h"
#include "game/chat.h"
#include "net/connection.h"
#include "net/messages.h"
#include "net/sender_budget.h"
#include "tests/support/play_util.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"
#include "world/map.h"

// Port 35174 is this file's.

namespace {

const ClientMessage& allowance_of(uint8_t type) {
  for (size_t i = 0; i < client_message_count(); i++)
    if (client_messages()[i].type == type) return client_messages()[i];
  return client_messages()[0];
}

TEST(SenderBudget, BurstThenSustainedRateForEveryType) {
  for (size_t i = 0; i < client_message_count(); i++) {
    const ClientMessage& a = client_messages()[i];
    if (a.newest_per_tick != 0) continue;  // no budget: only the newest counts
    SCOPED_TRACE(testing::Message() << "type " << int(a.type));
    EXPECT_GE(a.burst, 4 * a.per_second) << "a burst of about four seconds";
    Slot slots[MAX_PLAYERS]{};
    SenderBudget& b = slots[0].budget;
    for (int n = 0; n <= a.burst; n++) ASSERT_TRUE(budget_take(b, client_rules(), a.type)) << n;
    EXPECT_FALSE(budget_take(b, client_rules(), a.type));
    // A second pays off the sustained rate, and a sender at that rate never runs out.
    for (int second = 0; second < 100; second++) {
      decay_sender_budgets(slots, client_rules());
      for (int n = 0; n < a.per_second; n++) ASSERT_TRUE(budget_take(b, client_rules(), a.type)) << second;
    }
    // Other slots and other types are not touched.
    EXPECT_TRUE(budget_take(slots[1].budget, client_rules(), a.type));
    const uint8_t other = client_messages()[(i + 1) % client_message_count()].type;
    EXPECT_TRUE(budget_take(b, client_rules(), other));
  }
  SenderBudget b{};
  for (int n = 0; n < 100000; n++) ASSERT_TRUE(budget_take(b, client_rules(), MSG_MAP_CHUNK)) << "no budget";
}

// A joined player standing on the flat test map.
struct BudgetDispatch : ::testing::Test {
  TestServer t;
  Server& s = t.s();
  void SetUp() override {
    map_fill_flat(*s.map, 40, 0x00808080u);
    for (int slot = 0; slot < 2; slot++) put_player(s, slot, slot, Vec3{100.5f + slot, 100.5f, 37.75f});
    s.slots[0].address = 0x0500007Fu;
    s.match.player_count = 2;
  }
};

TEST_F(BudgetDispatch, ASenderFarBeyondATypesBudgetIsKickedLikeAFlooder) {
  for (size_t i = 0; i < client_message_count(); i++) {
    const ClientMessage& a = client_messages()[i];
    if (a.newest_per_tick != 0) continue;  // never a kick: see NewestWins below
    SCOPED_TRACE(testing::Message() << "type " << int(a.type));
    SetUp();
    s.net.admission.last_kicked_address = 0;
    // A harmless message of the type: the handlers refuse most of them.
    std::vector<uint8_t> m(client_max_length(a.type), 0);
    m[0] = a.type;
    if (a.type == MSG_CHAT_MESSAGE) m[2] = 9;  // a chat kind nobody receives
    // Messages too long to read are not counted.
    std::vector<uint8_t> too_long(m.size() + 1, 0);
    too_long[0] = a.type;
    for (int n = 0; n < 3 * a.burst; n++) {
      s.slots[0].flood_count = 0;  // the chat flood rule counts these
      dispatch_client_message(s.net, 0, too_long.data(), too_long.size());
    }
    for (int n = 0; n <= a.burst && s.match.players[0].connected; n++) {
      if (a.type == MSG_CHAT_MESSAGE || a.type == MSG_BLOCK_ACTION) s.slots[0].flood_count = 0;
      if (a.type == MSG_CHANGE_TEAM || a.type == MSG_CHANGE_WEAPON) s.match.players[0].alive = 1;
      dispatch_client_message(s.net, 0, m.data(), m.size());
    }
    ASSERT_TRUE(s.match.players[0].connected) << "the whole allowance is granted";
    t.sent.clear();
    dispatch_client_message(s.net, 0, m.data(), m.size());
    EXPECT_FALSE(s.match.players[0].connected);
    EXPECT_EQ(s.net.admission.last_kicked_address, 0x0500007Fu);
    const auto notices = t.of_type(MSG_PLAYER_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].data, (std::vector<uint8_t>{MSG_PLAYER_NOTICE, 0, 40}));
    EXPECT_TRUE(t.of_type(a.type).empty()) << "the message is not handled";
  }
}

TEST(BudgetLive, AnInputFloodIsCutOffAndTheOthersPlayOn) {
  TempDir dir;
  LiveServer live(35174);
  ASSERT_TRUE(live.ok());
  live.ticking = true;
  TestClient flooder, calm;
  const int fs = join_live(live, flooder, 0, "flood");
  const int cs = join_live(live, calm, 1, "calm");
  ASSERT_GE(fs, 0);
  ASSERT_GE(cs, 0);
  Server& s = live.s();
  const size_t relays_before = calm.count_of(MSG_INPUT_DATA);
  const std::vector<uint8_t> input = msg_input(1);
  for (int n = 0; n < 3000; n++) flooder.send(input);
  ASSERT_TRUE(live.pump_until([&] { return !s.match.players[fs].connected; }))
      << "the flooder stayed";
  live.pump_times(120);
  EXPECT_LE(calm.count_of(MSG_INPUT_DATA) - relays_before, allowance_of(MSG_INPUT_DATA).burst + 1u);
  // World updates go unsequenced, and ENet's throttle may drop some after
  // the burst of relays: the next ones come through.
  const size_t updates = calm.count_of(MSG_WORLD_UPDATE);
  EXPECT_TRUE(live.pump_until([&] { return calm.count_of(MSG_WORLD_UPDATE) > updates; }));
  EXPECT_TRUE(s.match.players[cs].connected);
}

}  // namespace
