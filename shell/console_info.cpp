#include "shell/console_info.h"

#include <cstdio>
#include <string>

#include "net/address_list.h"
#include "net/send.h"
#include "base/language.h"
#include "base/log.h"
#include "shell/server.h"

namespace {

// The help: a header, then one line per group of commands. A new console
// command adds its own line here (the commands for bans, the rotation and
// seeds come after the others).
constexpr int HELP_TEXTS[] = {110, 111, 112, 113, 114, 115, 148, 149, 305};
constexpr int TEXT_PLAYERS_HEADER = 116;
constexpr int TEXT_NO_PLAYERS = 117;
constexpr int TEXT_JOINING = 118;

}  // namespace

void print_console_help() {
  // One block: a blank line before and after it, as every console reply has.
  std::string block;
  for (int n : HELP_TEXTS) {
    if (!block.empty()) block += '\n';
    block += format_text(n);
  }
  print_console(block.c_str());
}

void print_players(const Server& s) {
  if (s.match.player_count <= 0) {
    print_console(format_text(TEXT_NO_PLAYERS));
    return;
  }
  print_console(format_text(TEXT_PLAYERS_HEADER));
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = s.match.players[i];
    if (!p.connected) continue;
    char team[32];
    if (p.team == 0 || p.team == 1) std::snprintf(team, sizeof team, "%s", s.cfg.game.teams[p.team].name);
    else std::snprintf(team, sizeof team, "%s", format_text(TEXT_JOINING));
    char address[16];
    const Slot& slot = s.slots[i];
    format_ipv4(slot.address, address);
    char name[sizeof slot.name];
    printable_copy(name, sizeof name, slot.name);
    char row[160];
    std::snprintf(row, sizeof row, "%4d  %-15s  %-9s  %5d  %-15s  %u", i, name, team,
                  static_cast<int>(p.score), address, net_round_trip_time(s.net.out, i));
    print_console_row(row);
  }
}
