// The remote console's defences that need no socket: the password check,
// the addresses refused after wrong passwords, and the per-connection
// command budget. Plain values with the time passed in, so each rule is
// tested on its own.
#pragma once
#include <cstddef>
#include <cstdint>

// An address as 16 bytes: IPv6 as it is, IPv4 as its mapped form
// (::ffff:a.b.c.d), so one table holds both.
struct RconAddress {
  uint8_t bytes[16];
};
bool operator==(const RconAddress& a, const RconAddress& b);

// The check of a given password against the configured one takes the same
// time whatever bytes match: it depends only on the given length. An empty
// configured password matches nothing.
bool rcon_password_equal(const char* given, size_t given_len, const char* want, size_t want_len);

constexpr size_t RCON_GUARD_ENTRIES = 256;

// Wrong passwords per address. When the table is full a new address takes
// the entry of the address seen longest ago that is not refused, or else
// the refusal that ends first.
struct RconGuard {
  struct Entry {
    RconAddress address;
    int failures;
    double refused_until;  // 0: not refused
    double last_seen;
    bool used;
  };
  Entry entries[RCON_GUARD_ENTRIES];
};

void rcon_guard_clear(RconGuard& g);
// True while the address is refused.
bool rcon_guard_refused(RconGuard& g, const RconAddress& a, double now);
// Counts one wrong password; true when this one makes the address refused
// for refuse_seconds (at limit failures in a row).
bool rcon_guard_failure(RconGuard& g, const RconAddress& a, double now, int limit, double refuse_seconds);
// A right password: the address starts from no failures again.
void rcon_guard_success(RconGuard& g, const RconAddress& a);

// Commands a connection may send: per_second on average, as many at once.
struct RconBudget {
  double tokens;
  double last;
};
void rcon_budget_start(RconBudget& b, double per_second, double now);
// Takes one command's worth; false when none is left (the caller waits).
bool rcon_budget_take(RconBudget& b, double per_second, double now);
// Seconds until one command's worth is there again (0 when it is).
double rcon_budget_wait(const RconBudget& b, double per_second, double now);
