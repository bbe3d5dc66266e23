// Reading the store off the tick: a thread of its own with its own
// connection answers requests from the console and the HTTP endpoint, so
// that neither ever waits for the database (nor does the game).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stats/read.h"

struct StatsReader;

struct StatsReport {
  bool ok = false;
  std::string error;
  std::vector<StatsPlayerLine> players;
  std::vector<StatsMatchLine> matches;
};

enum StatsWant : uint8_t { STATS_WANT_PLAYERS = 1, STATS_WANT_MATCHES = 2 };
constexpr int STATS_READER_WAITING = 16;  // requests that may wait at once

StatsReader* stats_reader_start(const std::string& url);
// Answers what waits with an error and ends the thread; asking afterwards
// is refused. The record stays until stats_reader_free, so a late asker
// (the HTTP thread) never finds it gone.
void stats_reader_stop(StatsReader* r);
void stats_reader_free(StatsReader* r);
// Queues a request; done runs on the reader's thread with the report.
// False (done is not called) when STATS_READER_WAITING requests wait already.
bool stats_reader_ask(StatsReader* r, const StatsQuery& q, uint8_t want, std::function<void(StatsReport&)> done);
// One report, read at once on the caller's thread (tools and tests).
StatsReport stats_report(StatsDb* db, const StatsQuery& q, uint8_t want);
