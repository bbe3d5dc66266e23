// The addresses of recent kicks. The last kicked address is refused until
// the next kick; with that alone, an accomplice who gets himself kicked lets
// the player kicked before him straight back. So every address kicked in the
// last KICK_MEMORY_MS is refused the same way, from a bounded table in which
// the oldest kick makes room.
#pragma once
#include <cstdint>

constexpr int KICK_MEMORY = 1024;
constexpr uint64_t KICK_MEMORY_MS = 10 * 60 * 1000;

struct KickMemory {
  uint32_t address[KICK_MEMORY];  // network byte order
  uint64_t at_ms[KICK_MEMORY];    // monotonic milliseconds of the kick
  uint32_t next;                  // where the next kick goes (the oldest when full)
  uint32_t count;
};

void kick_memory_clear(KickMemory& m);
void kick_memory_add(KickMemory& m, uint32_t address, uint64_t now_ms);
// Whether the address was kicked less than KICK_MEMORY_MS before now.
bool kick_memory_holds(const KickMemory& m, uint32_t address, uint64_t now_ms);
// The monotonic clock the table is kept on.
uint64_t kick_memory_now_ms();
