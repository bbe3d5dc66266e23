/*
 * Feeds chat texts to handle_chat through say() on a server record held in memory, then checks the
 * messages captured in ts.sent and the state left in the slots and the match. A text is relayed,
 * run as a slash command, or counted as a vote. A vote lives in the match fields: /votekick fills
 * them, yes votes add to them, and the threshold, check_vote_expiry or remove_player ends it.
 * Several tests clear ts.sent between steps, so that later counts cover just the messages of the
 * step that follows.
 */
#include <gtest/gtest.h>

#include "tests/chat_fixture.h"

using ChatTest = ChatFixture;

TEST_F(ChatTest, RelaysByKindToJoinedOrTeamWithSenderSet) {
  connect(0, 0, "ann");
  connect(1, 1, "bob");
  connect(2, 0, "cid");
  connect(3, -1, "new");  // connected, not joined
  say(0, "hello all", 1);
  EXPECT_EQ(recipients(MSG_CHAT_MESSAGE), (std::vector<int>{0, 1, 2}));
  const SentMessage m = ts.of_type(MSG_CHAT_MESSAGE)[0];
  // The 4 is three header bytes and the closing zero; the 9 is the length of "hello all".
  EXPECT_EQ(m.data.size(), 4u + 9u);
  EXPECT_EQ(m.data[1], 0);
  EXPECT_EQ(m.flags, SEND_RELIABLE);
  EXPECT_EQ(text_of(m), "hello all");

  ts.sent.clear();
  std::vector<uint8_t> forged = chat(2, "team only");
  forged[1] = 7;  // a client cannot speak for another slot
  handle_chat(s(), 2, forged.data(), forged.size());
  EXPECT_EQ(recipients(MSG_CHAT_MESSAGE), (std::vector<int>{0, 2}));
  EXPECT_EQ(ts.sent[0].data[1], 2);

  ts.sent.clear();
  // Kind 3 is what the server puts on its own replies, as the /help test shows, so a client that
  // sends it is dropped just like one with an unknown kind.
  say(0, "server kind", 3);
  say(0, "odd kind", 9);
  EXPECT_TRUE(ts.sent.empty());
}

TEST_F(ChatTest, FullRecordWithoutZeroKeeps109Characters) {
  connect(0, 0, "ann");
  std::vector<uint8_t> m = {MSG_CHAT_MESSAGE, 0, 1};
  m.resize(LEN_CHAT_MAX, 'x');  // 110 text bytes, no terminating zero
  handle_chat(s(), 0, m.data(), m.size());
  ASSERT_EQ(ts.sent.size(), 1u);
  // 3 header bytes, 109 characters and a zero: the last of the 110 text bytes gives way to the
  // terminator, so the relayed record is no longer than the one received.
  EXPECT_EQ(ts.sent[0].data.size(), 113u);
  EXPECT_EQ(text_of(ts.sent[0]), std::string(109, 'x'));
  EXPECT_EQ(ts.sent[0].data[112], 0);
}

TEST_F(ChatTest, OverlongMessageIsCountedThenDropped) {
  connect(0, 0, "ann");
  std::vector<uint8_t> m = {MSG_CHAT_MESSAGE, 0, 1};
  m.resize(LEN_CHAT_MAX + 1, 'x');
  handle_chat(s(), 0, m.data(), m.size());
  EXPECT_TRUE(ts.sent.empty());
  // The flood count goes up even though the message is dropped for its length, so overlong
  // messages still bring the sender nearer to the flood kick.
  EXPECT_EQ(s().slots[0].flood_count, 1);
}

TEST_F(ChatTest, TwelfthRapidMessageKicksBeforeItIsShown) {
  connect(0, 0, "ann");
  connect(1, 0, "bob");
  for (int i = 0; i < 11; i++) say(0, "spam");
  // 11 messages to two recipients make 22, since the sender gets a copy of its own text.
  EXPECT_EQ(ts.of_type(MSG_CHAT_MESSAGE).size(), 22u);
  EXPECT_TRUE(player(0).connected);
  ts.sent.clear();
  say(0, "spam");
  EXPECT_FALSE(player(0).connected);
  EXPECT_TRUE(ts.of_type(MSG_CHAT_MESSAGE).empty());
  const auto notices = ts.of_type(MSG_PLAYER_NOTICE);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].data, (std::vector<uint8_t>{29, 0, 40}));
}

TEST_F(ChatTest, HelpRepliesToTheSenderWithTheAdminLineOnlyForAdmins) {
  connect(0, 0, "ann");
  connect(1, 0, "bob");
  say(0, "/help");
  ASSERT_EQ(ts.sent.size(), 1u);
  EXPECT_EQ(ts.sent[0].to, 0);
  EXPECT_EQ(ts.sent[0].data[1], NO_PLAYER);
  EXPECT_EQ(ts.sent[0].data[2], 3);
  EXPECT_EQ(text_of(ts.sent[0]), "General Commands: ping #, votekick #");
  ts.sent.clear();
  s().slots[1].admin = 1;
  say(1, "/help");
  ASSERT_EQ(ts.sent.size(), 2u);
  EXPECT_EQ(ts.sent[1].to, 1);
  EXPECT_EQ(text_of(ts.sent[1]), "Admin Commands: kick #, ban #, admin #");
  ts.sent.clear();
  say(0, "/help me");  // the whole text must be the word
  EXPECT_TRUE(ts.sent.empty());
}

TEST_F(ChatTest, PingAnswersWithTheNamedPlayersRoundTrip) {
  connect(0, 0, "ann");
  connect(3, 1, "dora");
  say(0, "/ping 3");
  ASSERT_EQ(ts.sent.size(), 1u);
  EXPECT_EQ(ts.sent[0].to, 0);
  EXPECT_EQ(text_of(ts.sent[0]), "dora's ping: 0ms");  // no peer: 0
  ts.sent.clear();
  // In order: no number, not a number, a free slot, a slot past the end and a negative one. None
  // gets an error reply.
  for (const char* text : {"/ping", "/ping x", "/ping 4", "/ping 40", "/ping -1"}) say(0, text);
  EXPECT_TRUE(ts.sent.empty());
}

TEST_F(ChatTest, AdminCommandsNeedRightsAndAcceptEveryNumberForm) {
  // Slots 0 to 11 must be taken: 4294967302 is 2^32 + 6, so a number cut to 32 bits would kick the
  // player in slot 6 and lower the player count.
  connect_many(12);
  say(1, "/kick 5");
  EXPECT_TRUE(player(5).connected);
  EXPECT_TRUE(ts.sent.empty());  // ignored without a reply
  s().slots[1].admin = 1;
  // Decimal, hexadecimal, octal; trailing text ignored; no space needed after
  // a word cut at the number. Out-of-range values never wrap into a slot.
  struct Case {
    const char* text;
    int slot;  // -1: nobody is kicked
  } cases[] = {{"/kick 0x05", 5}, {"/kick 010", 8}, {"/kick 3 please", 3},
               {"/kick 4294967302", -1}, {"/kick -1", -1}, {"/kick 40", -1},
               {"/kick", -1}, {"/bogus 2", -1}};
  for (const Case& c : cases) {
    const int before = s().match.player_count;
    say(1, c.text);
    if (c.slot >= 0) {
      EXPECT_FALSE(player(c.slot).connected) << c.text;
    } else {
      EXPECT_EQ(s().match.player_count, before) << c.text;
    }
  }
}

TEST_F(ChatTest, CommandWordLongerThanTheBufferMatchesNothing) {
  connect_many(4);
  s().slots[0].admin = 1;
  say(0, "/" + std::string(100, 'k') + " 2");
  // The sender is an admin and slot 2 is taken, so if the word were cut after 63 characters and
  // the rest read as a new command, "kick 2" would succeed.
  say(0, "/" + std::string(63, 'x') + "kick 2");
  EXPECT_TRUE(player(2).connected);
  EXPECT_TRUE(ts.sent.empty());
}
using VoteTest = ChatFixture;

// 40 percent rounded down, but at least 2: 7 players give 2.8 and need 2, 8 give 3.2 and need 3,
// 32 give 12.8 and need 12.
TEST(Vote, ThresholdIsTwoOrFortyPercentCut) {
  struct {
    int players, needed;
  } cases[] = {{1, 2}, {4, 2}, {5, 2}, {7, 2}, {8, 3}, {10, 4}, {12, 4}, {13, 5}, {32, 12}};
  for (const auto& c : cases) EXPECT_EQ(votes_needed(c.players), c.needed) << c.players;
}

TEST_F(VoteTest, VotekickAnnouncesAndTargetIsKickedAtTheThreshold) {
  connect_many(10);
  s().tick.now = 1000;
  say(0, "/votekick 9");
  EXPECT_EQ(s().match.vote_target, 9);
  EXPECT_EQ(s().match.vote_end_time, 1030);
  ASSERT_EQ(ts.sent.size(), 1u);
  EXPECT_EQ(ts.sent[0].to, -1);  // announced to every connected peer
  EXPECT_EQ(ts.sent[0].data[1], NO_PLAYER);
  ts.sent.clear();
  // The proposer's own vote is not counted; four yes votes are needed.
  say(1, "/y");
  say(2, "/yes");
  say(2, "/y");  // a second vote by the same player changes nothing
  say(3, "/Yeah");  // the lower-case letter only
  // Slots 1 and 2 have voted. The repeat and the capital letter added nothing, and the two chat
  // messages checked next show that only a counted vote is announced.
  EXPECT_EQ(s().match.voter_count, 2);
  EXPECT_EQ(ts.of_type(MSG_CHAT_MESSAGE).size(), 2u);
  say(3, "/y");
  EXPECT_TRUE(player(9).connected);
  say(4, "/y");
  EXPECT_FALSE(player(9).connected);
  EXPECT_EQ(s().match.vote_target, -1);
  // The slot's address is read after the kick, so this also relies on removal leaving it in the
  // slot record.
  EXPECT_EQ(s().net.admission.last_kicked_address, s().slots[9].address);
}

// 40 percent of 4 is 1.6, which would cut to a single vote; the minimum of 2 is what keeps the
// target in after the first.
TEST_F(VoteTest, WithFourPlayersTwoVotesKick) {
  connect_many(4);
  say(0, "/votekick 3");
  say(1, "/y");
  EXPECT_TRUE(player(3).connected);
  say(2, "/y");
  EXPECT_FALSE(player(3).connected);
}

TEST_F(VoteTest, VotekickOfOutOfRangeOrFreeSlotOrDuringAVoteDoesNothing) {
  connect_many(4);
  for (const char* text : {"/votekick 40", "/votekick 7", "/votekick", "/y"}) say(0, text);
  EXPECT_EQ(s().match.vote_target, -1);
  EXPECT_TRUE(ts.sent.empty());
  say(2, "/votekick 2");  // the proposer may name itself
  EXPECT_EQ(s().match.vote_target, 2);
  // Slot 1 is connected and could be named at any other time; the running vote alone makes this do
  // nothing.
  say(0, "/votekick 1");
  EXPECT_EQ(s().match.vote_target, 2);
}

TEST_F(VoteTest, ExpiryAfterTheEndSecondSendsTheFailedNotice) {
  connect_many(4);
  s().tick.now = 500;
  say(0, "/votekick 1");
  ts.sent.clear();
  // The vote began at 500 and ends at 530. That second still belongs to it, so the vote fails only
  // from 531 on.
  check_vote_expiry(s(), 530);
  EXPECT_EQ(s().match.vote_target, 1);
  EXPECT_TRUE(ts.sent.empty());
  check_vote_expiry(s(), 531);
  EXPECT_EQ(s().match.vote_target, -1);
  ASSERT_EQ(ts.sent.size(), 1u);
  EXPECT_EQ(ts.sent[0].to, -1);
  EXPECT_EQ(ts.sent[0].data, (std::vector<uint8_t>{28, 255, 91}));
  check_vote_expiry(s(), 600);
  EXPECT_EQ(ts.sent.size(), 1u);
}

TEST_F(VoteTest, TargetRemovedDuringAVoteEndsItAsAKick) {
  connect_many(6);
  say(0, "/votekick 4");
  ts.sent.clear();
  // The connection layer turns the target's disconnect into a kick.
  remove_player(s(), 4, REMOVE_KICK);
  // Nobody reached the threshold here: removing the target has to clear the vote itself, or it
  // would go on against an empty slot.
  EXPECT_EQ(s().match.vote_target, -1);
  EXPECT_EQ(s().net.admission.last_kicked_address, s().slots[4].address);
  EXPECT_EQ(ts.of_type(MSG_PLAYER_NOTICE)[0].data, (std::vector<uint8_t>{29, 4, 40}));
}

TEST_F(VoteTest, ServerChatTextsComeFromTheLanguageAndItsYesLetter) {
  // Must stay alive until the last chat call, because its destructor frees the language.
  TestLanguage language("JjNn");
  SKIP_WITHOUT_LANGUAGE();
  connect_many(10);
  // Slot 12 leaves 10 and 11 free, so the threshold has to come from the count of 11 players and
  // not from the highest slot.
  connect(12, 1, "grief");
  say(0, "/votekick 12");
  say(1, "/y");  // not this language's yes letter
  say(2, "/ja");
  const auto chats = ts.of_type(MSG_CHAT_MESSAGE);
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(text_of(chats[0]), "T90 grief");
  EXPECT_EQ(text_of(chats[1]), "T45 3");  // 11 players need 4; one counted
  EXPECT_EQ(chats[1].data.size(), 4u + 5u);  // the text and its zero
}
