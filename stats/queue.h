// The hand-over from the tick to the statistics writer: a bounded ring
// with one producer (the tick) and one consumer (the writer thread). The
// producer never waits: when the ring is full it drops the oldest event
// waiting and counts it, so a slow or absent database can cost the game
// nothing but old statistics.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "stats/event.h"

constexpr uint32_t STATS_QUEUE_EVENTS = 8192;

struct StatsQueue {
  // A slot's sequence says whose turn it is: equal to a position p, the slot
  // is free for the producer to write p; p + 1, it holds p for the consumer.
  struct Slot {
    std::atomic<uint64_t> sequence;
    StatsEvent event;
  };
  uint64_t capacity = 0;  // a power of two
  uint64_t mask = 0;
  std::unique_ptr<Slot[]> slots;
  alignas(64) std::atomic<uint64_t> head{0};     // next position to write (producer only)
  alignas(64) std::atomic<uint64_t> tail{0};     // next position to read: the consumer takes it,
                                                 // or the producer when it drops the oldest
  alignas(64) std::atomic<uint64_t> dropped{0};  // events lost to a full ring
};

// capacity is rounded up to a power of two (at least 2).
void stats_queue_init(StatsQueue& q, uint32_t capacity = STATS_QUEUE_EVENTS);
// Producer: copies e in. When the ring is full the oldest waiting event
// gives way (in the rare moment the consumer is copying exactly that one,
// e itself is dropped instead). Never blocks, never allocates.
void stats_queue_push(StatsQueue& q, const StatsEvent& e);
// Consumer: the oldest waiting event, or false when none waits.
bool stats_queue_pop(StatsQueue& q, StatsEvent& out);
// Events waiting now (a moment's view).
uint64_t stats_queue_size(const StatsQueue& q);
