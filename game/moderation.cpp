// Removing players (left, kicked, banned) and granting admin rights.
#include "net/address_list.h"
#include "net/ban_list.h"
#include "game/chat.h"
#include "game/match.h"
#include "net/messages.h"
#include "stats/stats.h"
#include "net/send.h"
#include "base/language.h"
#include "base/log.h"
#include "game/game.h"
#include "net/net.h"

namespace {
constexpr int ADMIN_NOTICE_TEXT = 27;
constexpr int ADMIN_GRANTED_TEXT = 38;
constexpr int LATE_JOIN_TEXT = 170;

struct RemovalTexts {
  int joined;    // formatted with the name
  int unjoined;  // formatted with the slot number
};
constexpr RemovalTexts LEFT_TEXTS{53, 55};
constexpr RemovalTexts KICK_TEXTS{40, 56};
constexpr RemovalTexts BAN_TEXTS{51, 54};

// The name as the console and the log may show it.
struct ShownName {
  char text[sizeof(Slot::name)];
  explicit ShownName(const Slot& slot) { printable_copy(text, sizeof text, slot.name); }
};

void print_removal(const Player& p, const Slot& slot, int id, const RemovalTexts& texts) {
  if (p.team < 0)
    print_line(format_text(texts.unjoined, id));
  else
    print_line(format_text(texts.joined, ShownName(slot).text));
}

}  // namespace

void remove_player(Game& s, int id, int how, const BanTerms* terms) {
  if (id < 0 || id >= MAX_PLAYERS) return;
  Match& m = s.match;
  Player& p = m.players[id];
  Slot& slot = s.slots[id];
  if (!p.connected) return;
  const bool joined = p.team >= 0;

  if (how == REMOVE_KICK || how == REMOVE_BAN) {
    const RemovalTexts& texts = how == REMOVE_KICK ? KICK_TEXTS : BAN_TEXTS;
    if (how == REMOVE_KICK)
      net_remember_kick(*s.out, id);
    else
      ban_list_append_player("banlist.txt", slot.address, slot.name, terms != nullptr ? *terms : BanTerms{});
    // The client is not told; it simply loses the connection.
    net_reset_peer(*s.out, id);
    if (id == m.vote_target) m.vote_target = -1;
    uint8_t notice[LEN_PLAYER_NOTICE];
    build_player_notice(notice, id, joined ? texts.joined : texts.unjoined);
    send_to_all(s, notice, sizeof notice, SEND_RELIABLE);
    print_removal(p, slot, id, texts);
  } else if (how == REMOVE_LATE) {
    print_line(format_text(LATE_JOIN_TEXT, id, static_cast<int>(s.out->net->admission.join_timeout)));
    net_disconnect_peer(*s.out, id);
  } else {
    print_removal(p, slot, id, LEFT_TEXTS);
  }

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

void grant_admin(Game& s, int id) {
  if (id < 0 || id >= MAX_PLAYERS) return;
  Slot& slot = s.slots[id];
  slot.admin = 1;
  print_line(format_text(ADMIN_GRANTED_TEXT, ShownName(slot).text));
  uint8_t notice[LEN_PLAYER_NOTICE];
  build_player_notice(notice, id, ADMIN_NOTICE_TEXT);
  send_to_slot(s, id, notice, sizeof notice, SEND_RELIABLE);
}
