#include "stats/queue.h"

void stats_queue_init(StatsQueue& q, uint32_t capacity) {
  uint64_t c = 2;
  while (c < capacity) c <<= 1;
  q.capacity = c;
  q.mask = c - 1;
  q.slots.reset(new StatsQueue::Slot[c]);
  for (uint64_t i = 0; i < c; i++) q.slots[i].sequence.store(i, std::memory_order_relaxed);
  q.head.store(0, std::memory_order_relaxed);
  q.tail.store(0, std::memory_order_relaxed);
  q.dropped.store(0, std::memory_order_relaxed);
}

void stats_queue_push(StatsQueue& q, const StatsEvent& e) {
  const uint64_t h = q.head.load(std::memory_order_relaxed);
  StatsQueue::Slot& slot = q.slots[h & q.mask];
  const uint64_t seq = slot.sequence.load(std::memory_order_acquire);
  if (seq != h) {
    // Full: the slot still holds position h - capacity. Taking the tail past
    // it makes it ours; the consumer only ever copies a slot it took itself.
    uint64_t oldest = h - q.capacity;
    const bool waiting = seq == oldest + 1;
    if (!waiting || !q.tail.compare_exchange_strong(oldest, oldest + 1, std::memory_order_acq_rel)) {
      q.dropped.fetch_add(1, std::memory_order_relaxed);  // the consumer is copying it: e goes
      return;
    }
    q.dropped.fetch_add(1, std::memory_order_relaxed);
  }
  slot.event = e;
  slot.sequence.store(h + 1, std::memory_order_release);
  q.head.store(h + 1, std::memory_order_release);
}

bool stats_queue_pop(StatsQueue& q, StatsEvent& out) {
  uint64_t t = q.tail.load(std::memory_order_acquire);
  for (;;) {
    StatsQueue::Slot& slot = q.slots[t & q.mask];
    const uint64_t seq = slot.sequence.load(std::memory_order_acquire);
    const int64_t ahead = static_cast<int64_t>(seq - (t + 1));
    if (ahead < 0) return false;  // not written yet: empty
    if (ahead > 0) {              // the producer dropped t meanwhile
      t = q.tail.load(std::memory_order_acquire);
      continue;
    }
    if (q.tail.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel)) {
      out = slot.event;
      slot.sequence.store(t + q.capacity, std::memory_order_release);
      return true;
    }
    // t now holds the tail as it is: try that one.
  }
}

uint64_t stats_queue_size(const StatsQueue& q) {
  const uint64_t h = q.head.load(std::memory_order_acquire);
  const uint64_t t = q.tail.load(std::memory_order_acquire);
  return h > t ? h - t : 0;
}
