// Which HTTP connections may stay. A connection is there to bring a request:
// the whole request must arrive within HTTP_REQUEST_SECONDS of the moment
// the connection began to wait for it (its opening, or the end of its last
// answer), however slowly it trickles in; and when every connection is in
// use, the one that has waited longest for an unfinished request makes room
// for the newcomer. So no number of slow clients holds the endpoint: each
// costs a slot for a few seconds at most, and a scraper is let in at once.
//
// libmicrohttpd's thread reports each connection's opening, its request
// complete, its answer done and its closing; the guard's own thread ends
// the late ones (libmicrohttpd's timeout counts only idle time, which a
// byte every few seconds resets). Ending a connection shuts its socket
// down; libmicrohttpd then finds the end of the stream and closes it.
#pragma once
#include <cstdint>

struct HttpGuard;

constexpr unsigned HTTP_REQUEST_SECONDS = 5;

// A guard for `connections` at once: with more open, the one waiting longest
// is ended. Slots for as many again are kept for those being ended.
HttpGuard* http_guard_start(unsigned connections);
void http_guard_stop(HttpGuard* g);
// The connections the HTTP library may hold at once (those being ended included).
unsigned http_guard_capacity(const HttpGuard& g);

// A connection opened on socket; the returned slot names it in the calls
// below (nullptr when no slot is free: the connection is ended at once).
void* http_guard_opened(HttpGuard& g, intptr_t socket);
// Its request is complete: it is answered now, and no longer timed.
void http_guard_answering(HttpGuard& g, void* slot);
// Its answer is done: it waits for its next request from now on.
void http_guard_waiting(HttpGuard& g, void* slot);
void http_guard_closed(HttpGuard& g, void* slot);
