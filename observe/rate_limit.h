// Leaky buckets for replies to connectionless requests: one per source
// address in a fixed table, and one for all addresses together, so the
// server cannot be turned into a flood of replies towards a forged address.
// Replies are counted in units of QUERY_UNIT_BYTES, so a long reply uses up
// more of an address's allowance than a short one.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int QUERY_BUCKETS = 1024;     // addresses remembered at once
constexpr int QUERY_PROBE = 8;          // table slots looked at per address
constexpr float QUERY_BURST = 4.0f;     // units one address gets at once
constexpr float QUERY_RATE = 2.0f;      // then this many per second
constexpr float QUERY_ALL_BURST = 200.0f;
constexpr float QUERY_ALL_RATE = 200.0f;  // units per second, all addresses
constexpr size_t QUERY_UNIT_BYTES = 256;  // a reply counts one unit per 256 bytes begun

struct LeakyBucket {
  uint32_t address;  // IPv4, network byte order
  uint32_t used;     // 1 once the entry holds an address
  double level;      // units counted, draining at the rate
  double last;       // seconds of the last update
};

struct QueryLimiter {
  LeakyBucket buckets[QUERY_BUCKETS];
  LeakyBucket all;
  // Mixed into where an address's entries are, chosen at random when the
  // process starts: nobody outside can work out which addresses compete for
  // the same entries, and so keep a chosen address's entries taken.
  uint32_t key;
};

// Units a reply of bytes counts: one per QUERY_UNIT_BYTES begun.
size_t query_units(size_t bytes);
// The bucket of address when a reply of about `units` may go out to it at
// time now (seconds, never decreasing): its bucket is empty or has room for
// them, and the one for all addresses has room for a unit. So an address
// that has not asked lately gets the one answer it asked for, however long,
// and no burst of long ones. Null: drop the request silently. An address
// whose bucket still counts keeps it: a newcomer never takes it, and finds
// no room when every entry it may take is still counting.
LeakyBucket* query_limit_room(QueryLimiter& q, uint32_t address, double now, size_t units);
// Counts the units of a reply against the bucket query_limit_room gave and
// the one for all addresses.
void query_limit_charge(QueryLimiter& q, LeakyBucket& b, size_t units);
// True while the bucket for all addresses has room for a unit at time now.
bool query_limit_any_room(QueryLimiter& q, double now);
// query_limit_room, then a one-unit reply charged: true when it may go out.
bool query_limit_allow(QueryLimiter& q, uint32_t address, double now);
// The first table entry an address may take (QUERY_PROBE from there on).
uint32_t query_limit_slot(const QueryLimiter& q, uint32_t address);
