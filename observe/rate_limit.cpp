#include "observe/rate_limit.h"

namespace {

void drain(LeakyBucket& b, double now, float rate) {
  if (now > b.last) {
    b.level -= (now - b.last) * rate;
    if (b.level < 0.0) b.level = 0.0;
  }
  b.last = now;
}

bool has_room(const LeakyBucket& b, float burst, size_t units) {
  return b.level <= 0.0 || b.level + static_cast<double>(units) <= burst + 1e-9;
}

// The entry of address, or the one to give it: a free entry or one whose
// count has drained to nothing (its address would start again with a full
// burst anyway). An entry still counting is never given away, or an
// attacker sending from a few helper addresses could clear a forged
// victim's count over and over and have it answered at the full burst each
// time. Null when every entry the address may take is counting: the
// newcomer waits until one drains (at most QUERY_BURST / QUERY_RATE plus a
// reply's units later), and the limit for all addresses together bounds how
// many can count at once.
LeakyBucket* bucket_for(QueryLimiter& q, uint32_t address, double now) {
  const uint32_t first = query_limit_slot(q, address);
  LeakyBucket* spare = nullptr;
  for (int i = 0; i < QUERY_PROBE; i++) {
    LeakyBucket& b = q.buckets[(first + static_cast<uint32_t>(i)) % QUERY_BUCKETS];
    if (b.used && b.address == address) return &b;
    if (spare != nullptr) continue;
    if (b.used) drain(b, now, QUERY_RATE);
    if (!b.used || b.level <= 0.0) spare = &b;
  }
  if (spare != nullptr) *spare = LeakyBucket{address, 1, 0.0, now};
  return spare;
}

}  // namespace

uint32_t query_limit_slot(const QueryLimiter& q, uint32_t address) {
  // A 32-bit mix of the address and the key: neighbouring addresses land
  // far apart, and without the key no address's place can be foreseen.
  uint32_t h = address ^ q.key;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h % QUERY_BUCKETS;
}

size_t query_units(size_t bytes) { return bytes == 0 ? 1 : (bytes + QUERY_UNIT_BYTES - 1) / QUERY_UNIT_BYTES; }

LeakyBucket* query_limit_room(QueryLimiter& q, uint32_t address, double now, size_t units) {
  LeakyBucket* b = bucket_for(q, address, now);
  if (b == nullptr) return nullptr;
  drain(*b, now, QUERY_RATE);
  drain(q.all, now, QUERY_ALL_RATE);
  if (!has_room(*b, QUERY_BURST, units) || !has_room(q.all, QUERY_ALL_BURST, 1)) return nullptr;
  return b;
}

void query_limit_charge(QueryLimiter& q, LeakyBucket& b, size_t units) {
  b.level += static_cast<double>(units);
  q.all.level += static_cast<double>(units);
}

bool query_limit_any_room(QueryLimiter& q, double now) {
  drain(q.all, now, QUERY_ALL_RATE);
  return has_room(q.all, QUERY_ALL_BURST, 1);
}

bool query_limit_allow(QueryLimiter& q, uint32_t address, double now) {
  LeakyBucket* b = query_limit_room(q, address, now, 1);
  if (b == nullptr) return false;
  query_limit_charge(q, *b, 1);
  return true;
}
