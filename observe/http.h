// The HTTP endpoint: libmicrohttpd on a thread of its own, serving only
// published snapshots.
//   /             status page          /status.json   the status
//   /metrics      Prometheus text      /map.png       the map (?players=0: without the dots)
#pragma once
#include <cstdint>

struct Observe;
struct HttpEndpoint;

constexpr unsigned HTTP_CONNECTIONS = 64;        // at once, all addresses together
constexpr unsigned HTTP_CONNECTIONS_PER_ADDRESS = 8;
constexpr unsigned HTTP_TIMEOUT_SECONDS = 10;    // an idle connection is closed
// A request must also arrive whole within HTTP_REQUEST_SECONDS, and with
// every connection in use the one waiting longest for its request makes
// room (observe/http_guard.h).

// Listens on "ADDRESS:PORT" (IPv4, or [IPv6]:PORT); null when the address
// is malformed or cannot be bound.
HttpEndpoint* http_start(Observe& o, const char* address);
void http_stop(HttpEndpoint* h);
// Requests answered so far (tests).
uint64_t http_requests(const HttpEndpoint* h);
