#include <climits>

#include "world/map.h"

void float_state_init(FloatState& f) {
  f.seen_count = INT32_MAX;  // forces a full clear of the buckets at the first reset
  f.queue_count = 0;
  f.stack_count = 0;
  f.piece_count = 0;
}
