// Floating-piece search: queueing the runs around a removal and the
// depth-first search over solid runs that decides whether one is cut off
// from the bottom of the map.
#include <algorithm>
#include <climits>

#include "world/map.h"

void float_state_init(FloatState& f) {
  f.seen_count = INT32_MAX;  // forces a full clear of the buckets at the first reset
  f.queue_count = 0;
  f.stack_count = 0;
  f.piece_count = 0;
}

namespace {

int seen_bucket(uint32_t id) {
  const int32_t a = static_cast<int32_t>(id);
  return ((a >> 15) - (a >> 3)) & (FLOAT_BUCKETS - 1);
}

bool in_map(int x, int y) { return x >= 0 && x < MAP_SIZE && y >= 0 && y < MAP_SIZE; }

uint32_t next_span(const Map& m, uint32_t w) { return w + span_length(m, w); }

// Queues every run of column (x, y) other than the bottom run that shares a
// level with za..zb. Returns false once the queue is full.
bool queue_column(Map& m, int x, int y, int za, int zb) {
  if (!in_map(x, y)) return true;
  FloatState& f = m.flt;
  uint32_t w = m.column_table[column_index(x, y)];
  while (span_length(m, w) != 0) {
    const int top = span_top_start(m, w);
    if (top > zb) break;
    const uint32_t n = next_span(m, w);
    if (span_air_start(m, n) > za) {
      int32_t* q = f.queue[f.queue_count++];
      q[0] = x;
      q[1] = y;
      q[2] = top;
      if (f.queue_count >= FLOAT_QUEUE_MAX) return false;
    }
    w = n;
  }
  return true;
}

// The exclusive lower end of run R (whose next span is n) for the neighbour
// tests. The encoder splits one solid stretch into two spans with an empty
// air gap where a voxel is hidden; the upper part then also reaches the
// level of the split, unless that voxel carries a colour of n's bottom run.
int run_reach(const Map& m, uint32_t n) {
  int end = span_air_start(m, n);
  if (span_top_end(m, n) >= span_air_start(m, n)) return end;
  if (span_length(m, n) != 0) {
    const int top_colours = span_top_end(m, n) - span_top_start(m, n) + 1;
    const int bottom = span_length(m, n) - 1 - top_colours;
    const int below_air = span_air_start(m, next_span(m, n));
    if (bottom > 0 && end >= below_air - bottom && end < below_air) return end;
  }
  return end + 1;
}

}  // namespace

void float_seen_reset(FloatState& f) {
  if (f.seen_count >= 0 && f.seen_count < FLOAT_SEEN_PARTIAL_RESET) {
    for (int i = 0; i < f.seen_count; ++i) f.buckets[seen_bucket(f.seen_id[i])] = -1;
  } else {
    std::fill(f.buckets, f.buckets + FLOAT_BUCKETS, -1);
  }
  f.seen_count = 0;
}

int float_seen_find(const FloatState& f, uint32_t id) {
  for (int i = f.buckets[seen_bucket(id)]; i >= 0; i = f.seen_next[i]) {
    if (f.seen_id[i] == id) return i;
  }
  return -1;
}

void float_seen_add(FloatState& f, uint32_t id) {
  const int i = f.seen_count++;
  const int b = seen_bucket(id);
  f.seen_id[i] = id;
  f.seen_next[i] = f.buckets[b];
  f.buckets[b] = i;
}

void float_seen_unlink(FloatState& f, int index) {
  int32_t* link = &f.buckets[seen_bucket(f.seen_id[index])];
  while (*link >= 0) {
    if (*link == index) {
      *link = f.seen_next[index];
      return;
    }
    link = &f.seen_next[*link];
  }
}

void float_seen_rename(FloatState& f, int index, uint32_t id) {
  float_seen_unlink(f, index);
  const int b = seen_bucket(id);
  f.seen_id[index] = id;
  f.seen_next[index] = f.buckets[b];
  f.buckets[b] = index;
}

void float_queue_box(Map& m) {
  FloatState& f = m.flt;
  if (f.queue_count >= FLOAT_QUEUE_MAX) return;
  const EditBox& b = m.box;
  // The box and the one-voxel layers against its faces, rows in increasing
  // y and columns in increasing x.
  for (int y = b.y0 - 1; y <= b.y1; ++y) {
    if (y < 0 || y >= MAP_SIZE) continue;
    if (y == b.y0 - 1 || y == b.y1) {
      for (int x = b.x0; x < b.x1; ++x) {
        if (!queue_column(m, x, y, b.z0, b.z1 - 1)) return;
      }
      continue;
    }
    if (!queue_column(m, b.x0 - 1, y, b.z0, b.z1 - 1)) return;
    for (int x = b.x0; x < b.x1; ++x) {
      if (!queue_column(m, x, y, b.z0 - 1, b.z1)) return;
    }
    if (!queue_column(m, b.x1, y, b.z0, b.z1 - 1)) return;
  }
}

bool float_check_piece(Map& m, FloatPiece& piece) {
  FloatState& f = m.flt;
  int x = piece.check_x;
  int y = piece.check_y;
  const int z = piece.check_z;
  if (!in_map(x, y)) return false;

  // The run holding the check position; air or the bottom run is no piece.
  uint32_t run = m.column_table[column_index(x, y)];
  for (;;) {
    if (z < span_top_start(m, run) || span_length(m, run) == 0) return false;
    const uint32_t n = next_span(m, run);
    if (z < span_air_start(m, n)) break;
    run = n;
  }
  if (float_seen_find(f, run) >= 0) return false;
  if (f.seen_count >= FLOAT_SEEN_MAX) return false;
  piece.seen_first = f.seen_count;
  float_seen_add(f, run);
  if (f.seen_count >= FLOAT_SEEN_MAX) return false;

  piece.box_x0 = piece.box_x1 = x;
  piece.box_y0 = piece.box_y1 = y;
  piece.box_z0 = piece.box_z1 = z;
  f.stack_count = 0;

  static constexpr int kDx[4] = {-1, 0, 1, 0};  // west, north, east, south
  static constexpr int kDy[4] = {0, -1, 0, 1};
  for (;;) {
    const int top = span_top_start(m, run);
    const uint32_t n = next_span(m, run);
    piece.box_z0 = std::min(piece.box_z0, top);
    piece.box_z1 = std::max(piece.box_z1, span_air_start(m, n) - 1);
    const int end = run_reach(m, n);

    for (int k = 0; k < 4; ++k) {
      const int nx = x + kDx[k];
      const int ny = y + kDy[k];
      if (!in_map(nx, ny)) continue;  // the search never crosses the map border
      piece.box_x0 = std::min(piece.box_x0, nx);
      piece.box_y0 = std::min(piece.box_y0, ny);
      piece.box_x1 = std::max(piece.box_x1, nx);
      piece.box_y1 = std::max(piece.box_y1, ny);

      uint32_t v = m.column_table[column_index(nx, ny)];
      for (;;) {
        if (span_length(m, v) == 0) {
          if (span_top_start(m, v) < end) return false;  // touches grounded solid
          break;
        }
        if (span_top_start(m, v) >= end) break;
        const uint32_t vn = next_span(m, v);
        if (span_air_start(m, vn) > top) {  // shares a level with R
          const int seen = float_seen_find(f, v);
          if (seen < 0) {
            float_seen_add(f, v);
            int32_t* s = f.stack[f.stack_count++];
            s[0] = nx;
            s[1] = ny;
            s[2] = static_cast<int32_t>(v);
            if (f.seen_count >= FLOAT_SEEN_MAX || f.stack_count >= FLOAT_STACK_MAX) return false;
          } else if (seen < piece.seen_first) {
            return false;  // reached a run an earlier search of this tick left standing
          }
        }
        v = vn;
      }
    }

    if (f.stack_count == 0) {
      piece.seen_end = f.seen_count;
      return true;
    }
    const int32_t* s = f.stack[--f.stack_count];
    x = s[0];
    y = s[1];
    run = static_cast<uint32_t>(s[2]);
  }
}
