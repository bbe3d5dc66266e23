// The log file's own thread. The tick hands every log line over in a ring
// of fixed size and goes on; the thread writes and flushes it, so a slow
// disk never delays a tick. A full ring drops lines (and says how many once
// there is room again) instead of making the tick wait.
#pragma once
#include <cstddef>
#include <cstdint>

// What to write when lines were dropped: the line for count lost lines into
// out (at most cap bytes, with its line break); returns its length.
using DroppedLinesLine = size_t (*)(char* out, size_t cap, uint64_t count);

constexpr size_t LOG_RING_BYTES = 256 * 1024;

// Opens path for appending and starts the thread; false when the file cannot
// be opened (nothing is started then).
bool log_writer_open(const char* path, DroppedLinesLine dropped);
bool log_writer_is_open();
// Queues one whole line (its line break included).
void log_writer_push(const char* line, size_t n);
// The file is closed and opened again at this point of the queue (after
// logrotate moved it); false when it could not be opened again (the log
// is closed then).
void log_writer_reopen();
// Writes everything queued, closes the file and ends the thread.
void log_writer_close();
// Waits until every line queued so far is written and flushed (tests).
void log_writer_drain();
