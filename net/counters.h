// Counts kept for monitoring: plain numbers the tick raises, read by the
// snapshot publisher. Nothing here changes what any client receives.
#pragma once
#include <cstdint>

constexpr int COUNTED_TYPES = 32;  // message types 0..30; 31 counts every other type

struct ObserveCounters {
  uint64_t messages_received[COUNTED_TYPES];  // client messages by type
  uint64_t joins;                             // accepted Join messages
};

inline void count_message(ObserveCounters& c, uint8_t type) {
  c.messages_received[type < COUNTED_TYPES - 1 ? type : COUNTED_TYPES - 1]++;
}
