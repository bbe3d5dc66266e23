// The votekick: one vote at a time against one connected slot.
#include <algorithm>

#include "game/chat.h"
#include "net/messages.h"
#include "net/send.h"
#include "base/language.h"
#include "game/game.h"

namespace {
constexpr int VOTE_SECONDS = 30;
constexpr int VOTE_FAILED_TEXT = 91;
constexpr int VOTE_STARTED_TEXT = 90;
constexpr int VOTES_MISSING_TEXT = 45;
}  // namespace

// At least two yes votes are needed: 4 players give 8 / 5 = 1, raised to 2; 12 players give 24 / 5
// = 4.
int votes_needed(int player_count) {
  // trunc(count * 0.4) in integers: exact, and never off by a rounding error.
  return std::max(2, player_count * 2 / 5);
}

void start_votekick(Game& s, int target, int64_t now) {
  Match& m = s.match;
  // A negative vote_target means no vote runs; a running vote is not replaced.
  if (m.vote_target >= 0 || target < 0 || target >= MAX_PLAYERS) return;
  m.vote_end_time = now + VOTE_SECONDS;
  m.vote_target = target;
  m.voter_count = 0;
  announce_chat(s, format_text(VOTE_STARTED_TEXT, s.slots[target].name));
}

void cast_yes_vote(Game& s, int voter) {
  Match& m = s.match;
  if (m.vote_target < 0) return;
  const int recorded = std::clamp(m.voter_count, 0, 31);
  for (int i = 0; i < recorded; i++)
    if (m.voters[i] == voter) return;
  const int count = recorded + 1;
  // Worked out anew at each vote, so players coming or going move the threshold: 10 players need
  // 4, 9 need 3.
  const int needed = votes_needed(m.player_count);
  if (count >= needed) {
    m.voter_count = count;
    remove_player(s, m.vote_target, REMOVE_KICK);
    return;
  }
  // Room for 31 voters; a vote is decided long before that (at most 12 needed).
  if (recorded < 31) m.voters[recorded] = voter;
  m.voter_count = count;
  announce_chat(s, format_text(VOTES_MISSING_TEXT, needed - count));
}

// Votes are kept by slot, so one left behind would bar the slot's next player from voting. Later
// entries move down to leave no gap: 3, 7, 9 without 7 becomes 3, 9.
void forget_voter(Match& m, int slot) {
  const int recorded = std::clamp(m.voter_count, 0, 31);
  for (int i = 0; i < recorded; i++) {
    if (m.voters[i] != slot) continue;
    std::copy(m.voters + i + 1, m.voters + recorded, m.voters + i);
    m.voter_count = recorded - 1;
    return;
  }
}

// A vote begun at 100 still runs at 130 and fails at the first check after that.
void check_vote_expiry(Game& s, int64_t now) {
  Match& m = s.match;
  if (m.vote_target < 0 || now <= m.vote_end_time) return;
  uint8_t notice[LEN_SERVER_NOTICE];
  build_server_notice(notice, VOTE_FAILED_TEXT);
  send_to_all(s, notice, sizeof notice, SEND_RELIABLE);
  m.vote_target = -1;
}
