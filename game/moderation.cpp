// Removing players (left, kicked, banned) and granting admin rights.
#include <string>

#include "net/address_list.h"
#include "net/ban_list.h"
#include "game/chat.h"
#include "game/match.h"
#include "game/report.h"
#include "net/messages.h"
#include "stats/stats.h"
#include "net/send.h"
#include "base/language.h"
#include "base/log.h"
#include "game/game.h"
#include "net/net.h"

namespace {
constexpr int ADMIN_NOTICE_TEXT = 27;
constexpr int LATE_JOIN_TEXT = 170;
constexpr int TEXT_LEFT = 207;
constexpr int TEXT_KICKED = 208;
constexpr int TEXT_BANNED = 209;
constexpr int TEXT_BANNED_WITH_TERMS = 210;
constexpr int TEXT_FLOODING = 211;
constexpr int TEXT_BUDGET = 212;
constexpr int TEXT_ADMIN_GRANTED = 213;
constexpr int TEXT_REASON_DISCONNECTED = 247;
constexpr int TEXT_REASON_TIMED_OUT = 248;
constexpr int TEXT_REASON_TOO_SLOW = 249;

// What clients are told of a kick or ban (a notice with one of these).
struct RemovalTexts {
  int joined;    // formatted with the name
  int unjoined;  // formatted with the slot number
};
constexpr RemovalTexts KICK_TEXTS{40, 56};
constexpr RemovalTexts BAN_TEXTS{51, 54};

bool is_kick(int how) { return how == REMOVE_KICK || how == REMOVE_FLOOD || how == REMOVE_BUDGET; }

Departure departure_of(int how) {
  switch (how) {
    case REMOVE_KICK: return GONE_KICKED;
    case REMOVE_BAN: return GONE_BANNED;
    case REMOVE_LATE: return GONE_JOIN_TIMEOUT;
    case REMOVE_TIMEOUT: return GONE_TIMED_OUT;
    case REMOVE_SLOW: return GONE_TOO_SLOW;
    case REMOVE_FLOOD: return GONE_FLOODING;
    case REMOVE_BUDGET: return GONE_BUDGET;
    default: return GONE_LEFT;
  }
}

// The actor's part of a moderation line's fields: who did it, and the
// admin or the vote's tally. Unused members stay at their neutral values.
struct ActorFields {
  const char* by;
  int by_slot;
  std::string by_name;
  int votes, needed;
};
ActorFields actor_fields(const Game& s, const Actor& a) {
  ActorFields f{MODERATOR_WORDS[a.by < MODERATORS ? a.by : BY_SERVER], -1, "", 0, 0};
  if (a.by == BY_ADMIN) f.by_slot = a.slot, f.by_name = player_text(s, a.slot).name;
  if (a.by == BY_VOTE) f.votes = a.votes, f.needed = a.needed;
  return f;
}

// The console and log line of a removal.
void report_removal(Game& s, const PlayerText& p, int how, const Actor& by, const BanTerms* terms) {
  const char* reason = DEPARTURE_WORDS[departure_of(how)];
  if (how == REMOVE_LATE) {
    print_report(LATE_JOIN_TEXT,
                 format_text(LATE_JOIN_TEXT, p.slot, static_cast<int>(s.out->net->admission.join_timeout)),
                 {{"slot", p.slot}, {"address", p.address}, {"reason", reason}});
    return;
  }
  if (!is_kick(how) && how != REMOVE_BAN) {
    const int why = how == REMOVE_TIMEOUT ? TEXT_REASON_TIMED_OUT
                    : how == REMOVE_SLOW  ? TEXT_REASON_TOO_SLOW
                                          : TEXT_REASON_DISCONNECTED;
    const std::string because = format_text(why);
    print_report(TEXT_LEFT, format_text(TEXT_LEFT, p.who, p.address, because.c_str()),
                 {{"slot", p.slot}, {"name", p.name}, {"team", p.team}, {"address", p.address}, {"reason", reason}});
    return;
  }
  if (how == REMOVE_FLOOD || how == REMOVE_BUDGET) {
    const char* type = client_message_name(s.slots[p.slot].over_budget_type);
    const char* text = how == REMOVE_FLOOD ? format_text(TEXT_FLOODING, p.who, p.address)
                                           : format_text(TEXT_BUDGET, p.who, p.address, type != nullptr ? type : "?");
    print_report(how == REMOVE_FLOOD ? TEXT_FLOODING : TEXT_BUDGET, text,
                 {{"slot", p.slot}, {"name", p.name}, {"address", p.address}, {"reason", reason},
                  {"by", MODERATOR_WORDS[BY_SERVER]}, {"message_type", how == REMOVE_BUDGET && type != nullptr ? type : ""}});
    return;
  }
  const std::string actor = actor_text(s, by);
  const ActorFields f = actor_fields(s, by);
  int number = how == REMOVE_KICK ? TEXT_KICKED : TEXT_BANNED;
  std::string terms_text;
  char until[21] = "";
  if (how == REMOVE_BAN && terms != nullptr && (terms->until != 0 || terms->reason[0] != 0)) {
    number = TEXT_BANNED_WITH_TERMS;
    terms_text = describe_ban(host_order(s.slots[p.slot].address), 32, terms->until, terms->reason);
    if (terms->until != 0) format_utc_time(terms->until, until);
  }
  const char* text = number == TEXT_BANNED_WITH_TERMS
                         ? format_text(number, p.who, actor.c_str(), terms_text.c_str())
                         : format_text(number, p.who, p.address, actor.c_str());
  print_report(number, text,
               {{"slot", p.slot}, {"name", p.name}, {"address", p.address}, {"reason", reason}, {"by", f.by},
                {"by_slot", f.by_slot}, {"by_name", f.by_name.c_str()}, {"votes", f.votes},
                {"votes_needed", f.needed}, {"until", until},
                {"ban_reason", terms != nullptr ? terms->reason : ""}});
}

}  // namespace

void remove_player(Game& s, int id, int how, const BanTerms* terms, const Actor& by) {
  if (id < 0 || id >= MAX_PLAYERS) return;
  Match& m = s.match;
  Player& p = m.players[id];
  Slot& slot = s.slots[id];
  if (!p.connected) return;
  const bool joined = p.team >= 0;
  // Named before anything of the slot changes.
  const PlayerText shown = player_text(s, id);
  s.counters->departures[departure_of(how)]++;

  if (is_kick(how) || how == REMOVE_BAN) {
    const RemovalTexts& texts = how == REMOVE_BAN ? BAN_TEXTS : KICK_TEXTS;
    if (how != REMOVE_BAN)
      net_remember_kick(*s.out, id);
    else
      ban_list_append_player("banlist.txt", slot.address, slot.name, terms != nullptr ? *terms : BanTerms{});
    // Flooding and budgets are the server's own rules, whoever else is named.
    const int moderator = how == REMOVE_KICK || how == REMOVE_BAN ? by.by : BY_SERVER;
    if (how == REMOVE_BAN) s.counters->bans[moderator]++;
    else s.counters->kicks[moderator]++;
    // The client is not told; it simply loses the connection.
    net_reset_peer(*s.out, id);
    if (id == m.vote_target) m.vote_target = -1;
    uint8_t notice[LEN_PLAYER_NOTICE];
    build_player_notice(notice, id, joined ? texts.joined : texts.unjoined);
    send_to_all(s, notice, sizeof notice, SEND_RELIABLE);
  } else if (how == REMOVE_LATE) {
    net_disconnect_peer(*s.out, id);
  }
  report_removal(s, shown, how, by, terms);

  p.connected = 0;
  // Rights and life end with the occupant: the record no longer counts as
  // alive anywhere, its vote is withdrawn, and whoever takes the slot next
  // starts from a fresh record (take_slot).
  p.alive = 0;
  slot.admin = 0;
  forget_voter(m, id);
  m.player_count--;
  s.player_count_changed = 1;
  // Forget the peer for every removal, joined or not: ENet reuses peer
  // records, and a stale link would hand a later connection this slot.
  net_clear_peer_slot(*s.out, id);
  if (!joined) return;

  stats_record(s.stats, stats_event(STATS_PLAYER_LEFT, s.tick.now, id));
  release_carried(s, id);
  uint8_t left[LEN_PLAYER_LEFT];
  build_player_left(left, id);
  send_to_all(s, left, sizeof left, SEND_RELIABLE);
}

void grant_admin(Game& s, int id, const Actor& by) {
  if (id < 0 || id >= MAX_PLAYERS) return;
  Slot& slot = s.slots[id];
  slot.admin = 1;
  const PlayerText shown = player_text(s, id);
  const std::string actor = actor_text(s, by);
  const ActorFields f = actor_fields(s, by);
  print_report(TEXT_ADMIN_GRANTED, format_text(TEXT_ADMIN_GRANTED, shown.who, actor.c_str()),
               {{"slot", id}, {"name", shown.name}, {"address", shown.address}, {"by", f.by},
                {"by_slot", f.by_slot}, {"by_name", f.by_name.c_str()}});
  uint8_t notice[LEN_PLAYER_NOTICE];
  build_player_notice(notice, id, ADMIN_NOTICE_TEXT);
  send_to_slot(s, id, notice, sizeof notice, SEND_RELIABLE);
}
