// The service manager's notification socket (systemd's sd_notify). Without
// libsystemd, or without NOTIFY_SOCKET in the environment, nothing is sent.
#ifndef _WIN32
#include "platform/platform.h"

#ifdef ZDR_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

void platform_notify(const char* state) {
#ifdef ZDR_HAVE_SYSTEMD
  sd_notify(0, state);
#else
  (void)state;
#endif
}

uint64_t platform_watchdog_usec() {
#ifdef ZDR_HAVE_SYSTEMD
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0) return usec;
#endif
  return 0;
}
#endif
