#include "ops/service.h"

#include "net/address_list.h"
#include "game/chat.h"
#include "ops/lists.h"
#include "ops/ready.h"
#include "platform/platform.h"
#include "base/language.h"
#include "base/log.h"
#include "shell/server.h"

namespace {

constexpr int TEXT_HANGUP = 120;

}  // namespace

void service_ready(Server& s) {
  ServiceState& st = s.service;
  st.ready = true;
  st.status_players = s.match.player_count;
  const uint64_t usec = platform_watchdog_usec();
  // Pinged at half the interval the service manager allows, as it advises.
  st.watchdog_counts = usec * platform_counter_frequency() / 2000000u;
  st.next_watchdog = platform_counter() + st.watchdog_counts;
}

void service_pass(Server& s) {
  if (platform_take_hangup_request()) handle_hangup(s);
  ServiceState& st = s.service;
  if (!st.ready) return;
  if (st.status_players != s.match.player_count) {
    st.status_players = s.match.player_count;
    platform_notify(service_status(s).c_str());
  }
  if (st.watchdog_counts != 0 && platform_counter() >= st.next_watchdog) {
    platform_notify("WATCHDOG=1");
    st.next_watchdog = platform_counter() + st.watchdog_counts;
  }
}

void handle_hangup(Server& s) {
  log_reopen();
  const ListSummary bans = summarize_address_list(BAN_LIST_FILE);
  const ListSummary admins = summarize_address_list(ADMIN_LIST_FILE);
  // Bans are read at every connect; the admin list at every join, so a
  // player already in the game gets newly listed rights now.
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = s.match.players[i];
    const Slot& slot = s.slots[i];
    if (p.connected && p.team >= 0 && !slot.admin && list_contains_address(ADMIN_LIST_FILE, slot.address))
      grant_admin(s, i);
  }
  print_line(format_text(TEXT_HANGUP, bans.addresses, admins.addresses));
}
