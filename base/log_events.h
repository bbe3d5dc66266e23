// The kinds of log line: every language text the server reports has an
// event name and a level, so that a log collector can pick lines by kind
// and a failure reads [WARN] or [ERROR]. The names are stable: scripts and
// dashboards rely on them (the README lists them).
#pragma once
#include <cstddef>

#include "base/log.h"

struct TextEvent {
  int number;  // the language text
  LogEvent event;
};

// The event of a text number; EVENT_REPORT for a number without one.
const LogEvent& text_event(int number);
// The table, for the README's list and its test.
const TextEvent* text_events(size_t& count);

// Lines that are no language text.
extern const LogEvent EVENT_REPORT;          // any other report
extern const LogEvent EVENT_CONFIG_PROBLEM;  // a configuration problem (also on stderr)
extern const LogEvent EVENT_READY;           // the ready line (also on stdout)
extern const LogEvent EVENT_STOP_FAILED;     // the stop line after a failed start (an error)
