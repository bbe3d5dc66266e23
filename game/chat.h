// Chat, chat commands, votekick and moderation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/seam.h"

struct Game;
struct Match;
struct BanTerms;

// REMOVE_LATE: connected but did not join in time (disconnected, not kicked).
// How a removal is announced: RemoveHow.

// The chat record: a client chat message read into a zeroed buffer whose last
// byte is forced to zero, so a text has at most 109 characters.
constexpr size_t CHAT_RECORD_SIZE = 113;
constexpr int FLOOD_LIMIT = 10;

void handle_chat(Game& s, int slot, const uint8_t* data, size_t len);
// record is the zeroed 113-byte chat record; the command starts at byte 4.
void run_chat_command(Game& s, int slot, const uint8_t* record);
// A ban (how 2) writes terms into its entry when given (no end, no reason otherwise).
void remove_player(Game& s, int id, int how, const BanTerms* terms = nullptr);
void grant_admin(Game& s, int id);
void check_vote_expiry(Game& s, int64_t now);

// Votekick steps used by the chat commands.
// Yes votes needed with this many connected players: max(2, trunc(count * 0.4)).
int votes_needed(int player_count);
// Starts a vote against target unless one runs; now is the wall-clock second.
void start_votekick(Game& s, int target, int64_t now);
// Counts voter's yes vote in the running vote (kicks the target when enough).
void cast_yes_vote(Game& s, int voter);
// Withdraws the yes vote of a slot whose player left.
void forget_voter(Match& m, int slot);
// Server chat (player 255, kind 3) to one slot, or to every connected peer.
void reply_chat(Game& s, int slot, const char* text);
void announce_chat(Game& s, const char* text);
