// Floating-piece deletion: the per-tick flow that finds the pieces cut off by
// this tick's removals, deletes their runs in place and re-encodes the far
// side of the map border where a piece touched it.
#include <cstring>

#include "world/map.h"

void pool_free_words(Map& m, uint32_t first, uint32_t count) {
  for (uint32_t i = first; i < first + count; ++i) m.pool_bitmap[i >> 5] &= ~(1u << (i & 31));
}

namespace {

// Deletes the run whose span header is at word w of the column that starts
// at word col. Later spans move towards the column start by the deleted
// span's length, so their seen-set identifiers follow them.
void delete_run(Map& m, uint32_t col, uint32_t w, int seen_index) {
  FloatState& f = m.flt;
  const uint32_t shift = span_length(m, w);
  const uint32_t n = w + shift;
  const uint32_t col_end = col + static_cast<uint32_t>(column_size(m, col)) / 4;

  float_seen_unlink(f, seen_index);
  for (uint32_t s = n;; s += span_length(m, s)) {
    const int j = float_seen_find(f, s);
    if (j >= 0) float_seen_rename(f, j, s - shift);
    if (span_length(m, s) == 0) break;
  }

  // The header takes the next span's length and top run but keeps its own
  // air_start: the air gap above the deleted run now reaches the next top.
  m.span_pool[w] = (m.span_pool[n] & 0x00FFFFFFu) | (m.span_pool[w] & 0xFF000000u);
  std::memmove(&m.span_pool[w + 1], &m.span_pool[n + 1], (col_end - (n + 1)) * sizeof(uint32_t));
  pool_free_words(m, col_end - shift, shift);
}

// One edit batch over the given column or row of the far border: changes no
// solid list, re-encodes those columns and their neighbours.
void reencode_border_column(Map& m, int x, int y0, int y1) {
  for (int y = y0; y <= y1; ++y) edit_column(m, x, y);
  edit_finish(m);
}

void reencode_border_row(Map& m, int y, int x0, int x1) {
  for (int x = x0; x <= x1; ++x) edit_column(m, x, y);
  edit_finish(m);
}

void drop_piece(FloatState& f, int i) { f.pieces[i] = f.pieces[--f.piece_count]; }

void delete_new_pieces(Map& m) {
  FloatState& f = m.flt;
  for (int i = 0; i < f.piece_count; ++i) {
    if (f.pieces[i].processed != 0) continue;
    f.pieces[i].processed = 1;
    float_remove_piece(m, i);
  }
}

}  // namespace

void float_tick_start(Map& m) {
  FloatState& f = m.flt;
  float_seen_reset(f);

  for (int i = f.piece_count - 1; i >= 0; --i) {
    if (!float_check_piece(m, f.pieces[i])) drop_piece(f, i);
  }

  // Newest queued positions first.
  for (int q = f.queue_count - 1; q >= 0 && f.piece_count < FLOAT_PIECES_MAX; --q) {
    FloatPiece& p = f.pieces[f.piece_count];
    p.check_x = f.queue[q][0];
    p.check_y = f.queue[q][1];
    p.check_z = f.queue[q][2];
    if (float_check_piece(m, p)) {
      p.processed = 0;
      ++f.piece_count;
    }
  }
  f.queue_count = 0;
}

void float_remove_piece(Map& m, int i) {
  FloatState& f = m.flt;
  FloatPiece& p = f.pieces[i];
  if (p.seen_end < 0) return;
  for (int y = p.box_y0; y <= p.box_y1; ++y) {
    for (int x = p.box_x0; x <= p.box_x1; ++x) {
      const uint32_t col = m.column_table[column_index(x, y)];
      uint32_t w = col;
      while (span_length(m, w) != 0) {
        const int seen = float_seen_find(f, w);
        if (seen >= p.seen_first && seen < p.seen_end) {
          delete_run(m, col, w, seen);  // w now holds what was the next span
          map_mark_column_changed(m, x, y);
          continue;
        }
        w += span_length(m, w);
      }
    }
  }
  p.seen_end = -1;
}

void float_tick_finish(Map& m) {
  FloatState& f = m.flt;
  for (int i = f.piece_count - 1; i >= 0; --i) {
    const FloatPiece p = f.pieces[i];
    if (p.seen_end >= 0) continue;
    // Colouring across the border treats the opposite edge as a neighbour.
    if (p.box_x0 == 0) reencode_border_column(m, MAP_SIZE - 1, p.box_y0, p.box_y1);
    if (p.box_x1 == MAP_SIZE - 1) reencode_border_column(m, 0, p.box_y0, p.box_y1);
    if (p.box_y0 == 0) reencode_border_row(m, MAP_SIZE - 1, p.box_x0, p.box_x1);
    if (p.box_y1 == MAP_SIZE - 1) reencode_border_row(m, 0, p.box_x0, p.box_x1);
    drop_piece(f, i);
  }
}

void map_tick_floating(Map& m) {
  float_tick_start(m);
  delete_new_pieces(m);
  float_tick_finish(m);
}

void map_remove_all_floating(Map& m) {
  for (int y = 0; y < MAP_SIZE; ++y) {
    m.box = EditBox{0, MAP_SIZE, y, y + 1, 0, 62};
    float_queue_box(m);
    map_tick_floating(m);
  }
}
