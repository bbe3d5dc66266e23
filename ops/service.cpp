/*
 * Reports player count changes and pings the watchdog from state that service_ready sets up; while
 * ready is false, the other two functions do nothing.
 */
#include "ops/service.h"

#include "platform/platform.h"

void service_ready(ServiceState& st, int32_t players) {
  st.ready = true;
  st.status_players = players;
  const uint64_t usec = platform_watchdog_usec();
  // Pinged at half the interval the service manager allows, as it advises.
  st.watchdog_counts = usec * platform_counter_frequency() / 2000000u;
  st.next_watchdog = platform_counter() + st.watchdog_counts;
}

void service_stopping(const ServiceState& st) {
  if (st.ready) platform_notify("STOPPING=1");
}

void service_step(ServiceState& st, const ReadyFacts& now) {
  if (!st.ready) return;
  if (st.status_players != now.players) {
    st.status_players = now.players;
    platform_notify(service_status(now).c_str());
  }
  if (st.watchdog_counts != 0 && platform_counter() >= st.next_watchdog) {
    platform_notify("WATCHDOG=1");
    st.next_watchdog = platform_counter() + st.watchdog_counts;
  }
}
