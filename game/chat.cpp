// The chat handler and the chat commands.
#include "game/chat.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "net/address_list.h"
#include "net/ban_list.h"
#include "net/messages.h"
#include "net/send.h"
#include "base/language.h"
#include "game/game.h"

namespace {

constexpr const char* HELP_GENERAL = "General Commands: ping #, votekick #";
constexpr const char* HELP_ADMIN = "Admin Commands: kick #, ban #, admin #";

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads "word number" the way the pattern "%63s %i" does: a word of at most
// 63 characters, any white space (or none), then an integer in decimal, in
// hexadecimal after "0x" or in octal after a leading 0; the rest is ignored.
// The number is parsed wide and range-checked so an overlong value can never
// wrap into a valid slot.
bool read_word_and_number(const char* text, char word[64], long long& number,
                          const char*& rest) {
  const char* c = text;
  while (*c != 0 && is_blank(*c)) c++;
  size_t n = 0;
  while (*c != 0 && !is_blank(*c) && n < 63) word[n++] = *c++;
  word[n] = 0;
  if (n == 0) return false;
  while (*c != 0 && is_blank(*c)) c++;
  if (*c == 0) return false;
  char* end = nullptr;
  errno = 0;
  number = std::strtoll(c, &end, 0);
  rest = end;
  return end != c;
}

bool slot_in_use(const Game& s, long long n) {
  return n >= 0 && n < MAX_PLAYERS && s.match.players[n].connected;
}

}  // namespace

void reply_chat(Game& s, int slot, const char* text) {
  uint8_t m[LEN_CHAT_MAX];
  const size_t len = build_chat(m, NO_PLAYER, 3, text);
  send_to_slot(s, slot, m, len, SEND_RELIABLE);
}

void announce_chat(Game& s, const char* text) {
  uint8_t m[LEN_CHAT_MAX];
  const size_t len = build_chat(m, NO_PLAYER, 3, text);
  send_to_all(s, m, len, SEND_RELIABLE);
}

void handle_chat(Game& s, int slot, const uint8_t* data, size_t len) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  // The flood rule counts every message, also ones that are dropped below.
  const int before = s.slots[slot].flood_count++;
  if (before > FLOOD_LIMIT) {
    remove_player(s, slot, REMOVE_KICK);
    return;
  }
  uint8_t record[CHAT_RECORD_SIZE];
  if (read_message(data, len, record, sizeof record, LEN_CHAT_MAX) != 0) return;
  record[1] = static_cast<uint8_t>(slot);
  record[CHAT_RECORD_SIZE - 1] = 0;
  if (record[3] == '/') {
    run_chat_command(s, slot, record);
    return;
  }
  const size_t text_len = std::strlen(reinterpret_cast<const char*>(record + 3));
  const size_t out_len = 4 + text_len;
  switch (record[2]) {
    case 1: send_to_joined(s, record, out_len, SEND_RELIABLE); break;
    case 2: send_to_team(s, record, out_len, SEND_RELIABLE, slot); break;
    default: break;
  }
}

void run_chat_command(Game& s, int slot, const uint8_t* record) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  const char* command = reinterpret_cast<const char*>(record + 4);
  const Slot& sender = s.slots[slot];

  if (s.match.vote_target >= 0 && command[0] == language_letters().yes_lower) {
    cast_yes_vote(s, slot);
    return;
  }
  if (std::strcmp(command, "help") == 0) {
    reply_chat(s, slot, HELP_GENERAL);
    if (sender.admin) reply_chat(s, slot, HELP_ADMIN);
    return;
  }

  char word[64];
  long long number = 0;
  const char* rest = nullptr;
  if (!read_word_and_number(command, word, number, rest) || !slot_in_use(s, number)) return;
  const int n = static_cast<int>(number);
  const Slot& target = s.slots[n];

  if (std::strcmp(word, "votekick") == 0) {
    start_votekick(s, n, s.tick.now);
  } else if (std::strcmp(word, "ping") == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15s's ping: %ims", target.name,
                  static_cast<int>(net_round_trip_time(*s.out, n)));
    reply_chat(s, slot, text);
  } else if (!sender.admin) {
    return;
  } else if (std::strcmp(word, "kick") == 0) {
    remove_player(s, n, REMOVE_KICK);
  } else if (std::strcmp(word, "ban") == 0) {
    // "/ban N [MINUTES] [REASON]", as on the console.
    std::string reason;
    const BanTerms terms = read_ban_terms(rest, static_cast<int64_t>(std::time(nullptr)), reason);
    remove_player(s, n, REMOVE_BAN, &terms);
  } else if (std::strcmp(word, "admin") == 0) {
    // Rights are granted even when the list cannot be written.
    list_append_entry("adminlist.txt", target.address, target.name);
    grant_admin(s, n);
  }
}
