// Leaky buckets for replies to connectionless requests: one per source
// address in a fixed table, and one for all addresses together, so the
// server cannot be turned into a flood of replies towards a forged address.
#pragma once
#include <cstdint>

constexpr int QUERY_BUCKETS = 1024;     // addresses remembered at once
constexpr int QUERY_PROBE = 8;          // table slots looked at per address
constexpr float QUERY_BURST = 4.0f;     // replies one address gets at once
constexpr float QUERY_RATE = 2.0f;      // then this many per second
constexpr float QUERY_ALL_BURST = 200.0f;
constexpr float QUERY_ALL_RATE = 200.0f;  // replies per second, all addresses

struct LeakyBucket {
  uint32_t address;  // IPv4, network byte order
  uint32_t used;     // 1 once the entry holds an address
  double level;      // replies counted, draining at the rate
  double last;       // seconds of the last update
};

struct QueryLimiter {
  LeakyBucket buckets[QUERY_BUCKETS];
  LeakyBucket all;
};

// True when a reply to address may go out at time now (seconds, never
// decreasing); counts it then. False: drop the request silently.
bool query_limit_allow(QueryLimiter& q, uint32_t address, double now);
