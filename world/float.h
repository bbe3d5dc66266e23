// Floating-piece state: the queue of runs to check after removals, the set of
// runs seen this tick, the search stack and the pieces found.
#pragma once
#include <cstdint>

struct Map;

constexpr int FLOAT_QUEUE_MAX = 4096;
constexpr int FLOAT_SEEN_MAX = 65536;
constexpr int FLOAT_BUCKETS = 4096;
constexpr int FLOAT_STACK_MAX = 8192;
constexpr int FLOAT_PIECES_MAX = 32;
// Below this many entries the seen set is reset bucket by bucket.
constexpr int FLOAT_SEEN_PARTIAL_RESET = 2048;

struct FloatPiece {
  int32_t check_x, check_y, check_z;
  int32_t seen_first;
  int32_t seen_end;  // -1 once deleted
  int32_t box_x0, box_y0, box_z0, box_x1, box_y1, box_z1;
  int32_t processed;
};

struct FloatState {
  int32_t queue[FLOAT_QUEUE_MAX][3];
  int32_t queue_count;
  // A run is identified by the pool word index of its span header.
  uint32_t seen_id[FLOAT_SEEN_MAX];
  int32_t seen_next[FLOAT_SEEN_MAX];
  int32_t buckets[FLOAT_BUCKETS];
  int32_t seen_count;  // starts at INT32_MAX to force a full clear first
  int32_t stack[FLOAT_STACK_MAX][3];
  int32_t stack_count;
  FloatPiece pieces[FLOAT_PIECES_MAX];
  int32_t piece_count;
};

void float_state_init(FloatState& f);
void float_queue_box(Map& m);
bool float_check_piece(Map& m, FloatPiece& piece);
void float_tick_start(Map& m);
void float_remove_piece(Map& m, int i);
void float_tick_finish(Map& m);
void map_tick_floating(Map& m);
void map_remove_all_floating(Map& m);

// The seen set (hash index over run identifiers), shared by the search and
// the in-place deletion that renames the runs it moves.
void float_seen_reset(FloatState& f);
int float_seen_find(const FloatState& f, uint32_t id);  // entry index or -1
void float_seen_add(FloatState& f, uint32_t id);
void float_seen_unlink(FloatState& f, int index);  // the entry keeps its index, no longer found
void float_seen_rename(FloatState& f, int index, uint32_t id);
