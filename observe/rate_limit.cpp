#include "observe/rate_limit.h"

namespace {

void drain(LeakyBucket& b, double now, float rate) {
  if (now > b.last) {
    b.level -= (now - b.last) * rate;
    if (b.level < 0.0) b.level = 0.0;
  }
  b.last = now;
}

bool has_room(const LeakyBucket& b, float burst) { return b.level + 1.0 <= burst + 1e-9; }

uint32_t slot_of(uint32_t address) {
  uint32_t h = address * 2654435761u;  // spreads neighbouring addresses
  return (h >> 16) % QUERY_BUCKETS;
}

// The entry of address, or the one to give it: a free entry, else the one
// holding the least (an evicted address starts again with a full burst,
// which the limit for all addresses together still bounds).
LeakyBucket& bucket_for(QueryLimiter& q, uint32_t address, double now) {
  const uint32_t first = slot_of(address);
  LeakyBucket* victim = nullptr;
  for (int i = 0; i < QUERY_PROBE; i++) {
    LeakyBucket& b = q.buckets[(first + static_cast<uint32_t>(i)) % QUERY_BUCKETS];
    if (b.used && b.address == address) return b;
    if (!b.used) {
      if (victim == nullptr || victim->used) victim = &b;
      continue;
    }
    drain(b, now, QUERY_RATE);
    if (victim == nullptr || (victim->used && b.level < victim->level)) victim = &b;
  }
  *victim = LeakyBucket{address, 1, 0.0, now};
  return *victim;
}

}  // namespace

bool query_limit_allow(QueryLimiter& q, uint32_t address, double now) {
  LeakyBucket& b = bucket_for(q, address, now);
  drain(b, now, QUERY_RATE);
  drain(q.all, now, QUERY_ALL_RATE);
  if (!has_room(b, QUERY_BURST) || !has_room(q.all, QUERY_ALL_BURST)) return false;
  b.level += 1.0;
  q.all.level += 1.0;
  return true;
}
