// The ban list the connection layer asks: an index read from the file once
// (at start), and again on a reader thread whenever the file is seen to have
// changed (its size, time or identity, or a write by this server) or the
// operator asks (SIGHUP). The tick never reads the file: a connect that
// finds the file changed waits, with its peer held, until the new reading
// is handed over, so a list edited by hand still decides the very next
// connect.
#pragma once
#include <cstdint>
#include <functional>

#include "net/ban_list.h"

struct BanCache;

enum BanAnswer : uint8_t { BAN_CLEAR, BAN_COVERED, BAN_WAIT };

// Reads the list now and starts the reader; unreadable lines are reported
// to reports. nullptr when the thread cannot be started.
BanCache* ban_cache_create(const char* path, BanReports& reports);
// Ends the reader (waiting for a reading under way) and frees everything.
void ban_cache_destroy(BanCache* cache);

// The tick's question at a connect: BAN_COVERED (found = the entry) or
// BAN_CLEAR by the list as it is now, or BAN_WAIT when the file changed
// since it was read; a new reading is then under way, and *ticket names the
// reading that will answer (ban_cache_answers).
BanAnswer ban_cache_check(BanCache& cache, uint32_t address, int64_t now, const BanEntry** found,
                          uint64_t* ticket);
// The same question asked of the newest reading, whatever the file holds now.
BanAnswer ban_cache_lookup(const BanCache& cache, uint32_t address, int64_t now, const BanEntry** found);
// Takes a reading the reader finished, reporting its unreadable lines;
// true when one came. Cheap when none did.
bool ban_cache_take(BanCache& cache, BanReports& reports);
// Whether the reading in use answers for ticket.
bool ban_cache_answers(const BanCache& cache, uint64_t ticket);
// SIGHUP: the next connects wait for a fresh reading.
void ban_cache_reread(BanCache& cache);
// The entries of the reading in use (figures for tests and benchmarks).
size_t ban_cache_entries(const BanCache& cache);
