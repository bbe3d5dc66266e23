#include "base/log_writer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

namespace {

// A record in the ring: its length in two bytes, then the line. The length
// REOPEN marks the point where the file is to be opened again.
constexpr uint16_t REOPEN = 0xFFFF;
constexpr size_t RECORD_MAX = 8192;

struct Writer {
  FILE* file = nullptr;
  std::string path;
  DroppedLinesLine dropped_line = nullptr;
  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::counting_semaphore<> wake{0};

  // The ring: producers (behind push_lock, which only they take) advance
  // head, the thread advances tail. Both only grow; positions are modulo
  // the ring's size.
  std::mutex push_lock;
  alignas(64) std::atomic<uint64_t> head{0};
  alignas(64) std::atomic<uint64_t> tail{0};
  std::atomic<uint64_t> dropped{0};
  char ring[LOG_RING_BYTES];
};
Writer* writer = nullptr;

void ring_put(Writer& w, uint64_t at, const void* data, size_t n) {
  if (n == 0) return;
  const size_t start = static_cast<size_t>(at % LOG_RING_BYTES);
  const size_t first = n < LOG_RING_BYTES - start ? n : LOG_RING_BYTES - start;
  std::memcpy(w.ring + start, data, first);
  std::memcpy(w.ring, static_cast<const char*>(data) + first, n - first);
}

void ring_get(const Writer& w, uint64_t at, void* out, size_t n) {
  const size_t start = static_cast<size_t>(at % LOG_RING_BYTES);
  const size_t first = n < LOG_RING_BYTES - start ? n : LOG_RING_BYTES - start;
  std::memcpy(out, w.ring + start, first);
  std::memcpy(static_cast<char*>(out) + first, w.ring, n - first);
}

// Puts one record; false when the ring has no room for it.
bool push_record(Writer& w, uint16_t length, const char* line, size_t n) {
  std::lock_guard<std::mutex> lock(w.push_lock);
  const uint64_t head = w.head.load(std::memory_order_relaxed);
  const uint64_t tail = w.tail.load(std::memory_order_acquire);
  if (head + 2 + n - tail > LOG_RING_BYTES) return false;
  ring_put(w, head, &length, 2);
  ring_put(w, head + 2, line, n);
  w.head.store(head + 2 + n, std::memory_order_release);
  return true;
}

void reopen_file(Writer& w) {
  if (w.file != nullptr) std::fclose(w.file);
  w.file = std::fopen(w.path.c_str(), "a");
}

// Writes what is queued; true when anything was.
bool write_queued(Writer& w) {
  const uint64_t head = w.head.load(std::memory_order_acquire);
  uint64_t tail = w.tail.load(std::memory_order_relaxed);
  if (tail == head) return false;
  char line[RECORD_MAX];
  while (tail < head) {
    uint16_t length;
    ring_get(w, tail, &length, 2);
    tail += 2;
    if (length == REOPEN) {
      reopen_file(w);
    } else {
      ring_get(w, tail, line, length);
      tail += length;
      if (w.file != nullptr) std::fwrite(line, 1, length, w.file);
    }
  }
  if (w.file != nullptr) std::fflush(w.file);
  w.tail.store(tail, std::memory_order_release);
  // Room again: say what was lost, in the log's own form.
  const uint64_t lost = w.dropped.exchange(0);
  if (lost > 0 && w.file != nullptr && w.dropped_line != nullptr) {
    const size_t n = w.dropped_line(line, sizeof line, lost);
    std::fwrite(line, 1, n, w.file);
    std::fflush(w.file);
  }
  return true;
}

void run(Writer& w) {
  for (;;) {
    w.wake.try_acquire_for(std::chrono::milliseconds(200));
    write_queued(w);
    if (w.stop.load() && w.tail.load() == w.head.load()) return;
  }
}

}  // namespace

bool log_writer_open(const char* path, DroppedLinesLine dropped) {
  if (writer != nullptr && writer->running) return true;
  FILE* f = std::fopen(path, "a");
  if (f == nullptr) return false;
  if (writer == nullptr) writer = new Writer;
  Writer& w = *writer;
  w.file = f;
  w.path = path;
  w.dropped_line = dropped;
  w.head = 0;
  w.tail = 0;
  w.dropped = 0;
  w.stop = false;
  w.running = true;
  w.thread = std::thread(run, std::ref(w));
  return true;
}

bool log_writer_is_open() { return writer != nullptr && writer->running; }

void log_writer_push(const char* line, size_t n) {
  if (!log_writer_is_open() || n == 0) return;
  if (n > RECORD_MAX) n = RECORD_MAX;
  if (!push_record(*writer, static_cast<uint16_t>(n), line, n)) {
    writer->dropped++;
    return;
  }
  writer->wake.release();
}

void log_writer_reopen() {
  if (!log_writer_is_open()) return;
  // Room for the marker is always found: the thread is asked until it is there.
  while (!push_record(*writer, REOPEN, nullptr, 0)) {
    writer->wake.release();
    std::this_thread::yield();
  }
  writer->wake.release();
}

void log_writer_drain() {
  if (!log_writer_is_open()) return;
  const uint64_t until = writer->head.load();
  while (writer->tail.load() < until) {
    writer->wake.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void log_writer_close() {
  if (!log_writer_is_open()) return;
  Writer& w = *writer;
  w.stop = true;
  w.wake.release();
  w.thread.join();
  write_queued(w);
  if (w.file != nullptr) std::fclose(w.file);
  w.file = nullptr;
  w.running = false;
}
