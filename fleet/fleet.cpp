/*
 * Turns the main loop's player and win counts into a single wish record, which is handed whole to
 * the link's own thread whenever it changes. fleet_configure comes first and clears everything,
 * fleet_begin then creates the link once, and fleet_step does nothing while there is no link. News
 * comes back as counters that are compared with what was last reported, so the loop never waits
 * for a call.
 */
#include "fleet/fleet.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "base/language.h"
#include "base/log.h"

namespace {

constexpr const char* PORT_VARIABLE = "AGONES_SDK_HTTP_PORT=";

// The port Agones names, 0 when it names none, -1 when it is not a port.
int environment_port(const char* const* env) {
  // The name's length includes the '=', so a longer variable name that starts the same does not
  // match.
  const size_t n = std::strlen(PORT_VARIABLE);
  for (; env != nullptr && *env != nullptr; env++) {
    if (std::strncmp(*env, PORT_VARIABLE, n) != 0) continue;
    char* end = nullptr;
    const long port = std::strtol(*env + n, &end, 10);
    // The whole value must be a number: "9358" gives 9358, while "", "93x" and "70000" give -1,
    // which still enables the link but on the default port.
    return end != *env + n && *end == 0 && port >= 1 && port <= 65535 ? static_cast<int>(port) : -1;
  }
  return 0;
}

void hand_over(FleetState& f) { sidecar_hand_over(f.link, f.wish); }

}  // namespace

uint64_t fleet_now_ms() {
  // Whole ticks per millisecond: a 24 MHz counter gives 24000. A frequency below 1000 would give
  // 0, hence the guard on the divisor.
  const uint64_t per_ms = platform_counter_frequency() / 1000u;
  return platform_counter() / (per_ms > 0 ? per_ms : 1);
}

void fleet_configure(FleetState& f, int agones, int shutdown_after_win, const char* const* env,
                     int allocate) {
  // Stops a running link before the reset below would lose its pointer.
  fleet_end(f, 0);
  f = FleetState{};
  const int port = environment_port(env);
  f.enabled = port != 0 || agones == 1;
  f.sdk_port = port > 0 ? port : FLEET_DEFAULT_SDK_PORT;
  f.shutdown_after_win = shutdown_after_win == 1;
  f.allocate = allocate == 1;
}

void fleet_begin(FleetState& f, uint64_t now, int32_t players, int32_t wins, int timeout_ms,
                 int retry_ms) {
  if (!f.enabled || f.begun) return;
  f.begun = true;
  f.link = sidecar_start(f.sdk_port, timeout_ms, retry_ms);
  f.wish = SidecarWish{true, 0, players, false, false};
  f.next_health_ms = now;  // the first ping right after ready
  f.wins_at_begin = wins;
  hand_over(f);
}

unsigned fleet_step(FleetState& f, uint64_t now, int32_t players, int32_t wins) {
  if (f.link == nullptr) return 0;
  unsigned events = 0;
  bool changed = false;
  if (now >= f.next_health_ms) {
    f.wish.health++;
    f.next_health_ms = now + FLEET_HEALTH_MS;
    changed = true;
  }
  if (players != f.wish.players) f.wish.players = players, changed = true;
  // Tested before the allocation, so a win that also empties the server reports only the win.
  if (f.shutdown_after_win && !f.wish.shutdown && wins != f.wins_at_begin) {
    f.wish.shutdown = true;
    changed = true;
    events |= FLEET_SHUTDOWN_AFTER_WIN;
  }
  if (f.allocate && !f.wish.shutdown && (players > 0) != f.wish.allocated) {
    changed = true;
    if (players > 0) {
      f.wish.allocated = true;
      events |= FLEET_ALLOCATED;
    } else if (f.shutdown_after_win) {
      // One match per game server: the match it was allocated for is over.
      f.wish.shutdown = true;
      events |= FLEET_SHUTDOWN_EMPTY;
    } else {
      f.wish.allocated = false;
      events |= FLEET_READY_AGAIN;
    }
  }
  if (changed) hand_over(f);
  const SidecarNews news = sidecar_news(f.link);
  // An outage that began and ended between two steps is still told: down in this step, back in the
  // next.
  if (news.outages != f.outages_reported) {
    f.outages_reported = news.outages;
    // Reported once: the link goes on trying without another word.
    if (!f.down) events |= FLEET_SIDECAR_DOWN;
    f.down = true;
  } else if (f.down && news.answering) {
    f.down = false;
    events |= FLEET_SIDECAR_BACK;
  }
  return events;
}

void fleet_end(FleetState& f, int wait_ms) {
  if (f.link == nullptr) return;
  f.wish.shutdown = true;
  hand_over(f);
  sidecar_stop(f.link, wait_ms);
  f.link = nullptr;
}
