/*
 * Holds three separate mechanisms for a remote console: a password comparison, a fixed table of
 * failure counts and refusal times by address, and a token budget for commands. The table
 * functions look addresses up by linear scan, and only a recorded failure enters a new one, so
 * asking about an unknown address changes nothing. A budget must be started before the first take,
 * because a refill counts from the time stored last. Times are seconds from the caller and must
 * come from one clock.
 */
#include "ops/rcon_guard.h"

#include <cstring>

bool operator==(const RconAddress& a, const RconAddress& b) {
  return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

bool rcon_password_equal(const char* given, size_t given_len, const char* want, size_t want_len) {
  // Every given byte is compared with a configured byte (the configured
  // password repeated), and the differences are gathered without a branch
  // that depends on them.
  unsigned diff = given_len != want_len ? 1u : 0u;
  diff |= want_len == 0 ? 1u : 0u;
  for (size_t i = 0; i < given_len; i++) {
    // The test on want_len keeps the modulo from dividing by zero. Given "abcabc" against "abc",
    // no byte differs and only the length bit makes the result false.
    const unsigned char w = want_len != 0 ? static_cast<unsigned char>(want[i % want_len]) : 0;
    diff |= static_cast<unsigned>(static_cast<unsigned char>(given[i]) ^ w);
  }
  return diff == 0;
}

namespace {

RconGuard::Entry* find(RconGuard& g, const RconAddress& a) {
  for (RconGuard::Entry& e : g.entries)
    if (e.used && e.address == a) return &e;
  return nullptr;
}

RconGuard::Entry& take_entry(RconGuard& g, const RconAddress& a, double now) {
  RconGuard::Entry* e = find(g, a);
  if (e != nullptr) return *e;
  RconGuard::Entry* free_one = nullptr;
  RconGuard::Entry* oldest_open = nullptr;
  RconGuard::Entry* soonest_free = nullptr;
  for (RconGuard::Entry& x : g.entries) {
    if (!x.used) {
      free_one = &x;
      break;
    }
    if (x.refused_until <= now) {
      if (oldest_open == nullptr || x.last_seen < oldest_open->last_seen) oldest_open = &x;
    } else if (soonest_free == nullptr || x.refused_until < soonest_free->refused_until) {
      soonest_free = &x;
    }
  }
  // With no unused entry, each one was either open or refused, so one of the three pointers is
  // set.
  e = free_one != nullptr ? free_one : oldest_open != nullptr ? oldest_open : soonest_free;
  *e = RconGuard::Entry{a, 0, 0.0, now, true};
  return *e;
}

}  // namespace

void rcon_guard_clear(RconGuard& g) { std::memset(static_cast<void*>(&g), 0, sizeof g); }

bool rcon_guard_refused(RconGuard& g, const RconAddress& a, double now) {
  RconGuard::Entry* e = find(g, a);
  if (e == nullptr || e->refused_until == 0.0) return false;
  if (now < e->refused_until) return true;
  // The refusal has run out: the address starts afresh.
  e->refused_until = 0.0;
  e->failures = 0;
  return false;
}

bool rcon_guard_failure(RconGuard& g, const RconAddress& a, double now, int limit, double refuse_seconds) {
  RconGuard::Entry& e = take_entry(g, a, now);
  e.last_seen = now;
  if (++e.failures < limit) return false;
  // With limit 3, two failures return false; the third starts the refusal and counting begins
  // again from zero.
  e.failures = 0;
  e.refused_until = now + refuse_seconds;
  if (e.refused_until <= 0.0) e.refused_until = 1e-9;  // a refusal is never 0
  return true;
}

void rcon_guard_success(RconGuard& g, const RconAddress& a) {
  RconGuard::Entry* e = find(g, a);
  if (e != nullptr) e->failures = 0;
}

namespace {

// At most one second's worth is saved up (and at least one command).
double capacity(double per_second) { return per_second < 1.0 ? 1.0 : per_second; }

double refilled(const RconBudget& b, double per_second, double now) {
  // At 5 per second, an empty budget holds 2.5 after half a second and 5, not 50, after ten.
  const double t = b.tokens + (now - b.last) * per_second;
  return t > capacity(per_second) ? capacity(per_second) : t;
}

}  // namespace

void rcon_budget_start(RconBudget& b, double per_second, double now) {
  b.tokens = capacity(per_second);
  b.last = now;
}

bool rcon_budget_take(RconBudget& b, double per_second, double now) {
  b.tokens = refilled(b, per_second, now);
  // Stored even when the take fails, or the same elapsed time would be credited twice.
  b.last = now;
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

double rcon_budget_wait(const RconBudget& b, double per_second, double now) {
  const double t = refilled(b, per_second, now);
  return t >= 1.0 || per_second <= 0.0 ? 0.0 : (1.0 - t) / per_second;
}
