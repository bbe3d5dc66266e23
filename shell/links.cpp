/*
 * Hands the service manager, the fleet link and the monitoring record the values they need from
 * the Server, and prints what the fleet reports back. service_pass and fleet_pass do a main-loop
 * pass's share, observe_second and observe_tick a tick's. The monitoring functions share
 * s.observe, which observe_create sets and observe_stop clears; publishing and the picture do
 * nothing while it is null.
 */
#include "shell/links.h"

#include "base/language.h"
#include "base/log.h"
#include "base/log_events.h"
#include "base/mode_word.h"
#include "fleet/fleet.h"
#include "game/chat.h"
#include "net/ban_cache.h"
#include "net/connection.h"
#include "observe/observe.h"
#include "net/address_list.h"
#include "ops/config_load.h"
#include "ops/lists.h"
#include "ops/ready.h"
#include "ops/service.h"
#include "ops/version.h"
#include "platform/platform.h"
#include "shell/server.h"

namespace {

// format_text is variadic, so the arguments must fit each text: TEXT_HANGUP takes two address
// counts, TEXT_FLEET_ON and TEXT_SIDECAR_DOWN a port cast to int, the others nothing.
constexpr int TEXT_HANGUP = 120;
constexpr int TEXT_FLEET_ON = 160;
constexpr int TEXT_SIDECAR_DOWN = 161;
constexpr int TEXT_SIDECAR_BACK = 162;
constexpr int TEXT_SHUTDOWN_AFTER_WIN = 163;
constexpr int TEXT_ALLOCATED = 320;
constexpr int TEXT_READY_AGAIN = 321;
constexpr int TEXT_SHUTDOWN_EMPTY = 322;

// With an empty map_file_name the played map's name stands in for the file too.
ReadyFacts facts_of(const Server& s) {
  return ReadyFacts{s.cfg.port, s.match.player_count, s.net.admission.max_players,
                    s.match.game_mode, s.played_map,
                    s.map_file_name[0] != 0 ? s.map_file_name : s.played_map};
}

}  // namespace

void announce_server_ready(Server& s) {
  const ReadyFacts f = facts_of(s);
  announce_ready(f);
  log_event(EVENT_READY, ready_line(f).c_str(),
            {{"port", f.port}, {"players", f.players}, {"max_players", f.max_players},
             {"mode", mode_word(f.mode)}, {"map", f.map}, {"version", zdr_version()}});
  service_ready(s.service, s.match.player_count);
}

void service_pass(Server& s) {
  if (platform_take_hangup_request()) handle_hangup(s);
  service_step(s.service, facts_of(s));
}

void handle_hangup(Server& s) {
  log_reopen();
  const ListSummary bans = summarize_address_list(BAN_LIST_FILE);
  const ListSummary admins = summarize_address_list(ADMIN_LIST_FILE);
  // The next connects wait for a fresh reading of the ban list; the admin
  // list is read at every join, so a player already in the game gets newly
  // listed rights now.
  if (s.net.admission.bans != nullptr) ban_cache_reread(*s.net.admission.bans);
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = s.match.players[i];
    const Slot& slot = s.slots[i];
    // This only grants: a slot that is already admin is skipped, even if its address has left the
    // list. The list lookup comes last, so it is made only for joined players without rights.
    if (p.connected && p.team >= 0 && !slot.admin && list_contains_address(ADMIN_LIST_FILE, slot.address))
      grant_admin(s, i, ACTOR_ADMIN_LIST);
  }
  print_line(format_text(TEXT_HANGUP, bans.addresses, admins.addresses));
  remote_console_reload(s);
}

void fleet_configure_server(Server& s) {
  fleet_configure(s.fleet, s.cfg.agones, s.cfg.agones_shutdown_after_win, process_environment(),
                  s.cfg.agones_allocate);
}

void fleet_ready(Server& s) {
  if (!s.fleet.enabled) return;
  print_line(format_text(TEXT_FLEET_ON, static_cast<int>(s.fleet.sdk_port)));
  fleet_begin(s.fleet, fleet_now_ms(), s.match.player_count, s.match.matches_won);
}

void fleet_pass(Server& s) {
  if (s.fleet.link == nullptr) return;
  const unsigned events = fleet_step(s.fleet, fleet_now_ms(), s.match.player_count, s.match.matches_won);
  // The events are bits and several may come from one step, so each is tested by itself: down and
  // back together print both lines, down first.
  if (events == 0) return;
  if (events & FLEET_SIDECAR_DOWN) print_line(format_text(TEXT_SIDECAR_DOWN, static_cast<int>(s.fleet.sdk_port)));
  if (events & FLEET_SIDECAR_BACK) print_line(format_text(TEXT_SIDECAR_BACK));
  if (events & FLEET_SHUTDOWN_AFTER_WIN) print_line(format_text(TEXT_SHUTDOWN_AFTER_WIN));
  if (events & FLEET_ALLOCATED) print_line(format_text(TEXT_ALLOCATED));
  if (events & FLEET_READY_AGAIN) print_line(format_text(TEXT_READY_AGAIN));
  if (events & FLEET_SHUTDOWN_EMPTY) print_line(format_text(TEXT_SHUTDOWN_EMPTY));
}

void fleet_exit(Server& s) { fleet_end(s.fleet); }

Observe& observe_create(Server& s) {
  if (s.observe != nullptr) return *s.observe;
  // The record must be stored before the publish below, which returns at once while s.observe is
  // null.
  s.observe = observe_new(s.map, s.tick.clock_now);
  observe_publish(s);
  return *s.observe;
}

bool observe_start(Server& s) {
  // Nothing to start counts as success. A record that already exists also ends here, so no
  // endpoint is opened after an earlier observe_create.
  if (s.cfg.http[0] == 0 || s.observe != nullptr) return true;
  Observe& o = observe_create(s);
  o.stats_reader = s.stats_link.reader;  // /stats.json
  return observe_start_http(o, s.cfg.http);
}

void observe_stop(Server& s) {
  observe_delete(s.observe);
  // Cleared so that later ticks skip monitoring and observe_create can make a new record.
  s.observe = nullptr;
}

void observe_publish(Server& s) {
  if (s.observe == nullptr) return;
  auto snap = std::make_shared<ObserveSnapshot>();
  const SnapshotSource src{s.server_name, s.map_name, s.net.admission.max_players, &s.metrics,
                           net_map_transfers(s.net)};
  snapshot_take(s, src, *snap);
  // Without a game host the counts stay where they were.
  const HostTotals totals = s.net.game_host != nullptr ? net_host_totals(s.net) : s.observe->last_totals;
  // The snapshot is filled completely before it is handed over; snap is empty after the move.
  observe_hand_over(*s.observe, std::move(snap), totals, s.tick.clock_now);
}

void observe_refresh_picture(Server& s, int max_bands) {
  // The Observe argument selects the other overload, so this does not call itself.
  if (s.observe != nullptr) observe_refresh_picture(*s.observe, s.map, s.tick.clock_now, max_bands);
}

void observe_second(Server& s) {
  // Every joined player's round trip, once a second, into the histogram.
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = s.match.players[i];
    // A negative team is a connection that has not joined yet. The counting goes on without a
    // monitoring record.
    if (p.connected && p.team >= 0) count_round_trip(s.net.counters, net_round_trip_time(s.net.out, i));
  }
}

void observe_tick(Server& s) {
  if (s.observe == nullptr) return;
  observe_refresh_picture(s, PICTURE_BANDS_PER_TICK);
  // A late tick publishes once: with next_publish at 10 and the clock at 13, one snapshot goes
  // out.
  if (s.tick.clock_now >= s.observe->next_publish) observe_publish(s);
}
