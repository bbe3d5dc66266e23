/*
 * Turns match events into report lines for the log, each with a text for people and named fields
 * for programs. The report functions first gather a player's or team's description through
 * player_text or team_name_of, then hand the message number, the formatted text and the fields to
 * print_report. Player names, team names and chat pass through printable_copy before they are
 * shown. Descriptions are read from the current match and slot records, so an event must be
 * reported while those still hold the player concerned.
 */
#include "game/report.h"

#include <cstdio>
#include <cstring>

#include "base/language.h"
#include "base/log.h"
#include "game/combat.h"
#include "game/game.h"
#include "net/address_list.h"
#include "net/ban_list.h"

namespace {

constexpr int TEXT_JOINED_PLAYER = 240;
constexpr int TEXT_UNJOINED_PLAYER = 241;
constexpr int TEXT_BY_CONSOLE = 242;
constexpr int TEXT_BY_ADMIN = 243;
constexpr int TEXT_BY_VOTE = 244;
constexpr int TEXT_BY_ADMIN_LIST = 245;
constexpr int TEXT_JOINED = 205;
constexpr int TEXT_TEAM_CHANGED = 206;
constexpr int TEXT_CHAT_ALL = 214;
constexpr int TEXT_CHAT_TEAM = 215;
constexpr int TEXT_KILLED = 216;
constexpr int TEXT_DIED = 217;
constexpr int TEXT_INTEL_CAPTURED = 218;
constexpr int TEXT_TERRITORY = 219;
constexpr int TEXT_MATCH_WON = 220;
constexpr int TEXT_BY_SERVER = 230;
constexpr int TEXT_FIRST_CAUSE = 250;  // 250..256: KILL_BODY..KILL_WEAPON_CHANGE

// Indexed by the kill cause, so the order must match both the KILL_ constants and the texts from
// TEXT_FIRST_CAUSE on. A new cause has to be added in all three places.
constexpr const char* CAUSE_WORDS[] = {"body", "head", "melee", "grenade", "fall", "team_change", "weapon_change"};
constexpr int CAUSES = sizeof CAUSE_WORDS / sizeof CAUSE_WORDS[0];

}  // namespace

// The caller supplies the 10-byte buffer, which is also the return value. A team other than 0 or 1
// gives an empty string.
const char* team_name_of(const Game& g, int team, char out[10]) {
  out[0] = 0;
  if (team == 0 || team == 1) printable_copy(out, 10, g.settings->teams[team].name);
  return out;
}

PlayerText player_text(const Game& g, int slot) {
  PlayerText t{};
  t.slot = slot;
  // An invalid slot returns a description with only the slot number filled in; the strings are
  // empty and joined is false.
  if (slot < 0 || slot >= MAX_PLAYERS) return t;
  const Player& p = g.match.players[slot];
  const Slot& s = g.slots[slot];
  t.joined = p.team >= 0;
  format_ipv4(s.address, t.address);
  if (t.joined) {
    printable_copy(t.name, sizeof t.name, s.name);
    // Reports count teams from 1: team 0 becomes 1 and any other joined team 2. A player who has
    // not joined keeps 0, with an empty name and team name.
    t.team = team_side(p.team) + 1;
    team_name_of(g, team_side(p.team), t.team_name);
    std::snprintf(t.who, sizeof t.who, "%s", format_text(TEXT_JOINED_PLAYER, t.name, slot));
  } else {
    std::snprintf(t.who, sizeof t.who, "%s", format_text(TEXT_UNJOINED_PLAYER, slot));
  }
  return t;
}

std::string actor_text(const Game& g, const Actor& a) {
  switch (a.by) {
    case BY_CONSOLE: return format_text(TEXT_BY_CONSOLE);
    case BY_ADMIN_LIST: return format_text(TEXT_BY_ADMIN_LIST);
    case BY_VOTE: return format_text(TEXT_BY_VOTE, static_cast<int>(a.votes), static_cast<int>(a.needed));
    case BY_ADMIN: {
      // An admin slot outside the table gives an empty description here, not an error.
      const PlayerText admin = player_text(g, a.slot);
      return format_text(TEXT_BY_ADMIN, admin.who);
    }
    default: return format_text(TEXT_BY_SERVER);
  }
}

std::string describe_ban(uint32_t network, int prefix, int64_t until, const std::string& reason) {
  char target[20];
  format_ban_target(network, prefix, target);
  std::string text = target;
  // An until of 0 means no end time, so that part is left out. Each step wraps the text built so
  // far: the target, then the end time around it, then the reason around both.
  if (until != 0) {
    char when[21];
    format_utc_time(until, when);
    text = format_text(136, text.c_str(), when);
  }
  if (!reason.empty()) text = format_text(137, text.c_str(), reason.c_str());
  return text;
}

const char* kill_cause_text(int cause) {
  // The text number is the first cause plus the cause: 3 gives 253. An unknown cause yields an
  // empty text here but the word "other" in kill_cause_word.
  return cause >= 0 && cause < CAUSES ? format_text(TEXT_FIRST_CAUSE + cause) : "";
}

const char* kill_cause_word(int cause) { return cause >= 0 && cause < CAUSES ? CAUSE_WORDS[cause] : "other"; }

void report_join(Game& g, int slot) {
  // The team and name must already be stored; before that player_text would describe the slot as
  // not joined, with no name or team.
  const PlayerText p = player_text(g, slot);
  print_report(TEXT_JOINED, format_text(TEXT_JOINED, p.who, p.team_name, p.address),
               {{"slot", slot}, {"name", p.name}, {"team", p.team}, {"team_name", p.team_name},
                {"address", p.address}});
}

void report_team_change(Game& g, int slot) {
  const PlayerText p = player_text(g, slot);
  print_report(TEXT_TEAM_CHANGED, format_text(TEXT_TEAM_CHANGED, p.who, p.team_name),
               {{"slot", slot}, {"name", p.name}, {"team", p.team}, {"team_name", p.team_name}});
}

void report_chat(Game& g, int slot, bool team_only, const char* text) {
  // Only the exact value 1 turns chat logging on; any other setting returns before the message is
  // looked at.
  if (g.settings->log_chat != 1) return;
  const PlayerText p = player_text(g, slot);
  char shown[128];
  printable_copy(shown, sizeof shown, text);
  const char* line = team_only ? format_text(TEXT_CHAT_TEAM, p.who, p.team_name, shown)
                               : format_text(TEXT_CHAT_ALL, p.who, shown);
  print_report(team_only ? TEXT_CHAT_TEAM : TEXT_CHAT_ALL, line,
               {{"slot", slot}, {"name", p.name}, {"team", p.team}, {"channel", team_only ? "team" : "all"},
                {"message", shown}});
}

void report_kill(Game& g, int victim, int attacker, int cause) {
  const PlayerText v = player_text(g, victim);
  const std::string how = kill_cause_text(cause);
  // Only an attack has a killer; falls and changes name no one.
  const bool attack = cause >= KILL_BODY && cause <= KILL_GRENADE;
  // A killer is named only for an attack by another valid slot. A player killed by their own
  // grenade, or one who falls while an attacker number is passed, is reported as having died.
  const bool killer = attack && attacker >= 0 && attacker < MAX_PLAYERS && attacker != victim;
  if (!killer) {
    print_report(TEXT_DIED, format_text(TEXT_DIED, v.who, how.c_str()),
                 {{"victim_slot", victim}, {"victim_name", v.name}, {"cause", kill_cause_word(cause)}});
    return;
  }
  const PlayerText k = player_text(g, attacker);
  print_report(TEXT_KILLED, format_text(TEXT_KILLED, k.who, v.who, how.c_str()),
               {{"killer_slot", attacker}, {"killer_name", k.name}, {"victim_slot", victim},
                {"victim_name", v.name}, {"cause", kill_cause_word(cause)}});
}

void report_intel_capture(Game& g, int slot) {
  const PlayerText p = player_text(g, slot);
  print_report(TEXT_INTEL_CAPTURED, format_text(TEXT_INTEL_CAPTURED, p.who, p.team_name),
               {{"slot", slot}, {"name", p.name}, {"team", p.team}, {"team_name", p.team_name}});
}

void report_territory(Game& g, int objective, int team) {
  char name[10];
  team_name_of(g, team, name);
  print_report(TEXT_TERRITORY, format_text(TEXT_TERRITORY, objective, name),
               {{"territory", objective}, {"team", team_side(team) + 1}, {"team_name", name}});
}

void report_match_won(Game& g, int team, int score1, int score2) {
  char name[10];
  team_name_of(g, team, name);
  // The text takes the scores as strings, while the fields below keep them as numbers.
  const std::string a = std::to_string(score1), b = std::to_string(score2);
  print_report(TEXT_MATCH_WON, format_text(TEXT_MATCH_WON, name, a.c_str(), b.c_str()),
               {{"team", team_side(team) + 1}, {"team_name", name}, {"score1", score1}, {"score2", score2}});
}
