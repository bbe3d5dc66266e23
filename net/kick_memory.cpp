/*
 * Keeps kicks in a ring: adding overwrites the oldest entry once it is full, and a lookup scans
 * the filled entries.
 */
#include "net/kick_memory.h"

#include "platform/platform.h"

void kick_memory_clear(KickMemory& m) {
  m.next = 0;
  m.count = 0;
}

void kick_memory_add(KickMemory& m, uint32_t address, uint64_t now_ms) {
  m.address[m.next] = address;
  m.at_ms[m.next] = now_ms;
  m.next = (m.next + 1) % KICK_MEMORY;
  if (m.count < KICK_MEMORY) m.count++;
}

bool kick_memory_holds(const KickMemory& m, uint32_t address, uint64_t now_ms) {
  // A thousand comparisons at most, at a connect only.
  for (uint32_t i = 0; i < m.count; i++)
    if (m.address[i] == address && now_ms - m.at_ms[i] < KICK_MEMORY_MS) return true;
  return false;
}

uint64_t kick_memory_now_ms() {
  // Dividing the frequency first avoids multiplying the counter by 1000, which could overflow.
  return platform_counter() / (platform_counter_frequency() / 1000);
}
