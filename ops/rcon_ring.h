// A fixed ring between exactly one producing and one consuming thread,
// without a lock: neither side ever waits for the other. The producer fills
// the slot it is given and publishes it; the consumer reads its slot and
// releases it. Slots are reused, so what they own (string capacity) is
// allocated once.
#pragma once
#include <atomic>
#include <cstddef>

template <typename T, size_t N>
struct SpscRing {
  static_assert(N > 0 && (N & (N - 1)) == 0, "a power of two, so the counters may wrap");
  T slots[N];
  std::atomic<size_t> head{0};  // next slot to consume
  std::atomic<size_t> tail{0};  // next slot to produce

  // Producer: the free slot, or nullptr when the ring is full.
  T* free_slot() {
    const size_t t = tail.load(std::memory_order_relaxed);
    if (t - head.load(std::memory_order_acquire) == N) return nullptr;
    return &slots[t % N];
  }
  void publish() { tail.store(tail.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // Consumer: the oldest published slot, or nullptr when there is none.
  T* next() {
    const size_t h = head.load(std::memory_order_relaxed);
    if (h == tail.load(std::memory_order_acquire)) return nullptr;
    return &slots[h % N];
  }
  void release() { head.store(head.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
};
