// The link to the Agones SDK sidecar: a thread of its own that makes the
// REST calls (libcurl, a short time-out each), fed by a small record of what
// the main loop wants the sidecar to have heard. The loop hands the record
// over and never waits; the thread works its way towards it, one call at a
// time, in the order ready (or allocate), label, health; a wished shutdown
// goes before anything still pending, and nothing follows it.
#pragma once
#include <cstdint>

struct SidecarLink;

// What the sidecar should have heard so far.
struct SidecarWish {
  bool ready;        // POST /ready
  uint32_t health;   // health pings asked for; each new one is one POST /health
  int32_t players;   // the "players" label (PUT /metadata/label); -1: none yet
  bool shutdown;     // POST /shutdown (the last call: nothing follows it)
  bool allocated;    // once ready: POST /allocate when set, POST /ready again when cleared
};

// What the link has seen, for the main loop to report.
struct SidecarNews {
  bool answering;     // the last call was answered with a 2xx status
  uint32_t outages;   // times the sidecar went from answering (or unknown) to not
  uint32_t calls_ok;  // calls answered
  bool shutdown_sent;
};

// Starts the thread for the sidecar on 127.0.0.1:port; timeout_ms bounds
// every call, retry_ms is the pause before a failed ready, label or
// shutdown is tried again (a missed health ping is not: the next one comes).
SidecarLink* sidecar_start(int port, int timeout_ms = 1000, int retry_ms = 500);
// Replaces the wish; cheap, never blocks on a call in progress.
void sidecar_hand_over(SidecarLink* link, const SidecarWish& wish);
SidecarNews sidecar_news(const SidecarLink* link);
// Lets the thread deliver what is still pending for at most wait_ms, then
// ends it. Null is fine.
void sidecar_stop(SidecarLink* link, int wait_ms);
