/*
 * Draws the map from above into an RGB buffer and encodes such buffers as PNG. The terrain rows
 * come first; map_draw_overlay and map_draw_grid then paint over them, so they need a buffer whose
 * terrain is already there. overlay_of copies what the markers need out of the game, and the
 * drawing reads only that copy. Shapes reach the pixels through put or blend, which clip at the
 * map's edge. Both PNG functions share png_write, which sends its bytes to a vector or a file.
 */
#include "observe/map_image.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/game.h"
#include "world/map.h"

namespace {

// Colour of the highest voxel of a column (the first span's first colour word).
uint32_t top_colour(const Map& m, int x, int y) {
  // The table entry is an index into span_pool; the colours start one word after it. An end below
  // the start means the span has no top colours, so the word at w + 1 would not be one and grey is
  // used.
  uint32_t w = m.column_table[column_index(x, y)];
  if (span_top_end(m, w) >= span_top_start(m, w)) return m.span_pool[w + 1];
  return 0x808080;
}

struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb NEUTRAL{235, 235, 235};
constexpr Rgb OUTLINE{16, 16, 16};

// A team other than 0 takes the second colour, so the index stays within the two entries.
Rgb team_rgb(const MapOverlay& o, int team) {
  const uint8_t* c = o.team_rgb[team == 0 ? 0 : 1];
  return Rgb{c[0], c[1], c[2]};
}

// Pixels outside the map are dropped here, so the shapes below may reach over an edge without
// checks of their own.
void put(uint8_t* rgb, int x, int y, Rgb c) {
  if (x < 0 || y < 0 || x >= MAP_SIZE || y >= MAP_SIZE) return;
  uint8_t* p = &rgb[(static_cast<size_t>(y) * MAP_SIZE + static_cast<size_t>(x)) * 3];
  p[0] = c.r, p[1] = c.g, p[2] = c.b;
}

// Half way between the pixel and c: lines that leave the ground visible.
void blend(uint8_t* rgb, int x, int y, Rgb c) {
  // With white as c, a channel of 100 becomes (100 + 255) / 2 = 177. Blending the same pixel again
  // moves it closer still, to 216.
  if (x < 0 || y < 0 || x >= MAP_SIZE || y >= MAP_SIZE) return;
  uint8_t* p = &rgb[(static_cast<size_t>(y) * MAP_SIZE + static_cast<size_t>(x)) * 3];
  p[0] = static_cast<uint8_t>((p[0] + c.r) / 2);
  p[1] = static_cast<uint8_t>((p[1] + c.g) / 2);
  p[2] = static_cast<uint8_t>((p[2] + c.b) / 2);
}

// Both corners belong to the outline, so a caller with an exclusive maximum passes it less one.
void rect_outline(uint8_t* rgb, int x0, int y0, int x1, int y1, Rgb c) {
  for (int x = x0; x <= x1; x++) put(rgb, x, y0, c), put(rgb, x, y1, c);
  for (int y = y0; y <= y1; y++) put(rgb, x0, y, c), put(rgb, x1, y, c);
}

// Distances are measured from pixel centres, hence the 0.5. The box is one pixel wider than r on
// each side to hold the edge: with r = 2.5 the fill ends at 2.5 and the edge at 3.5.
void disc(uint8_t* rgb, float cx, float cy, float r, Rgb fill, Rgb edge) {
  const int x0 = static_cast<int>(std::floor(cx - r - 1)), x1 = static_cast<int>(std::ceil(cx + r + 1));
  const int y0 = static_cast<int>(std::floor(cy - r - 1)), y1 = static_cast<int>(std::ceil(cy + r + 1));
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++) {
      const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d <= r) put(rgb, x, y, fill);
      else if (d <= r + 1.0f) put(rgb, x, y, edge);
    }
}

// Three circles at r - 1, r and r + 1 make the line thick. Eight steps per unit of radius exceed
// the circumference of about 6.28 r: r = 10 gives 80 steps, under a pixel apart even at radius 11,
// so no gaps show.
void ring(uint8_t* rgb, float cx, float cy, float r, Rgb c) {
  const int n = static_cast<int>(r * 8);
  for (int i = 0; i < n; i++) {
    const float a = static_cast<float>(i) * 6.2831853f / static_cast<float>(n);
    for (float w = -1.0f; w <= 1.0f; w += 1.0f)
      put(rgb, static_cast<int>(cx + (r + w) * std::cos(a)), static_cast<int>(cy + (r + w) * std::sin(a)), c);
  }
}

// The sum of the horizontal and vertical distances gives the diamond its shape: r = 4 fills 9
// pixels across the middle, 11 with the outline.
void diamond(uint8_t* rgb, float cx, float cy, int r, Rgb fill) {
  const int x = static_cast<int>(cx), y = static_cast<int>(cy);
  for (int dy = -r - 1; dy <= r + 1; dy++)
    for (int dx = -r - 1; dx <= r + 1; dx++) {
      const int d = std::abs(dx) + std::abs(dy);
      if (d <= r) put(rgb, x + dx, y + dy, fill);
      else if (d == r + 1) put(rgb, x + dx, y + dy, OUTLINE);
    }
}

// Digits of a 3 x 5 pixel font, one row of three bits each, top row first.
constexpr uint8_t DIGITS[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};

// The value must not be negative, since each character indexes DIGITS directly. A digit takes
// three columns and a blank one; the highest of a row's three bits is the left pixel, so 6 lights
// the left and middle ones.
void label(uint8_t* rgb, int x, int y, int value, Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "%d", value);
  for (const char* t = text; *t != 0; t++, x += 4)
    for (int row = 0; row < 5; row++)
      for (int col = 0; col < 3; col++)
        if (DIGITS[*t - '0'][row] >> (2 - col) & 1) put(rgb, x + col, y + row, c);
}

}  // namespace

// rgb is the whole image, not just the band: rows land at their absolute place, so separate calls
// can fill one buffer piece by piece.
void map_image_rows(const Map& m, int y0, int y1, uint8_t* rgb) {
  for (int y = y0; y < y1; y++)
    for (int x = 0; x < MAP_SIZE; x++) {
      const uint32_t c = top_colour(m, x, y);
      const int z = map_top_z(m, x, y);
      // The factor light / 200 runs from 0.8 at z = 63 (160) to 1.28 at z = 0 (256). A channel of
      // 255 can thus reach 326, which is why the results are capped before they are narrowed to a
      // byte.
      const int light = 160 + (63 - z) * 96 / 63;  // higher ground (smaller z) is brighter
      uint8_t* p = &rgb[(static_cast<size_t>(y) * MAP_SIZE + static_cast<size_t>(x)) * 3];
      const int r = static_cast<int>((c >> 16) & 0xFF) * light / 200;
      const int g = static_cast<int>((c >> 8) & 0xFF) * light / 200;
      const int b = static_cast<int>(c & 0xFF) * light / 200;
      p[0] = static_cast<uint8_t>(r > 255 ? 255 : r);
      p[1] = static_cast<uint8_t>(g > 255 ? 255 : g);
      p[2] = static_cast<uint8_t>(b > 255 ? 255 : b);
    }
}

// Resetting o first also zeroes player_count, which the loop over the players uses as its write
// position.
void overlay_of(const Game& s, MapOverlay& o) {
  const Match& m = s.match;
  o = MapOverlay{};
  o.mode = m.game_mode;
  for (int t = 0; t < 2; t++) {
    o.spawn[t] = m.team_spawn_area[t];
    // Configured colours are blue, green, red.
    o.team_rgb[t][0] = s.settings->teams[t].colour[2];
    o.team_rgb[t][1] = s.settings->teams[t].colour[1];
    o.team_rgb[t][2] = s.settings->teams[t].colour[0];
  }
  // Capped to the size of the overlay's own array, which the loop below fills.
  o.objective_count = m.objective_count <= MAX_OBJECTIVES ? m.objective_count : MAX_OBJECTIVES;
  for (uint32_t i = 0; i < o.objective_count; i++)
    o.objectives[i] = OverlayObjective{m.objectives[i].x, m.objectives[i].y, m.objectives[i].holder};
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = m.players[i];
    // Skipped slots leave no gap: the players are packed at the front, so an index in the overlay
    // is not a player's slot.
    if (!p.connected || p.team < 0 || !p.alive) continue;
    o.players[o.player_count++] = OverlayPlayer{p.position.x, p.position.y, team_side(p.team)};
  }
}

void map_draw_overlay(uint8_t* rgb, const MapOverlay& o) {
  if (o.mode == MODE_CTF) {
    // An area without width or height is not drawn. The maximum is exclusive, hence the - 1.
    for (int t = 0; t < 2; t++) {
      const Area& a = o.spawn[t];
      if (a.max_x > a.min_x && a.max_y > a.min_y)
        rect_outline(rgb, a.min_x, a.min_y, a.max_x - 1, a.max_y - 1, team_rgb(o, t));
    }
    // Indices: 0, 1 the teams' intel, 2, 3 their bases.
    for (uint32_t i = 2; i < o.objective_count && i < 4; i++) {
      const OverlayObjective& b = o.objectives[i];
      const int x = static_cast<int>(b.x), y = static_cast<int>(b.y);
      // Two nested squares, 11 and 13 pixels wide, make a line two pixels thick. Base 2 belongs to
      // team 0 and base 3 to team 1.
      for (int w = 0; w < 2; w++) rect_outline(rgb, x - 5 - w, y - 5 - w, x + 5 + w, y + 5 + w, team_rgb(o, static_cast<int>(i) - 2));
    }
    for (uint32_t i = 0; i < o.objective_count && i < 2; i++) {
      const OverlayObjective& intel = o.objectives[i];
      if (intel.holder >= 0) continue;  // carried: its carrier's dot shows where
      diamond(rgb, intel.x, intel.y, 4, team_rgb(o, static_cast<int>(i)));
    }
  } else {
    for (uint32_t i = 0; i < o.objective_count; i++) {
      const OverlayObjective& t = o.objectives[i];
      // The holder is an owner here, not a carrier as in the other mode; a value other than 0 or 1
      // is shown as neutral.
      const Rgb c = t.holder == 0 || t.holder == 1 ? team_rgb(o, t.holder) : NEUTRAL;
      ring(rgb, t.x, t.y, 10.0f, c);
      disc(rgb, t.x, t.y, 4.0f, c, OUTLINE);
    }
  }
  // Drawn last, so that a dot stays visible on top of a marker.
  for (int i = 0; i < o.player_count && i < MAX_PLAYERS; i++)
    disc(rgb, o.players[i].x, o.players[i].y, 2.5f, team_rgb(o, o.players[i].team), OUTLINE);
}

void map_draw_grid(uint8_t* rgb) {
  const Rgb line{255, 255, 255};
  // Starts at 64 because a line at 0 would only trace the image's border.
  for (int k = 64; k < MAP_SIZE; k += 64)
    for (int i = 0; i < MAP_SIZE; i++) blend(rgb, k, i, line), blend(rgb, i, k, line);
  for (int k = 0; k < MAP_SIZE; k += 64) {
    label(rgb, k + 2, 2, k, line);
    // The 0 at the corner serves both axes and is already drawn by the line above.
    if (k > 0) label(rgb, 2, k + 2, k, line);
  }
}

namespace {

void png_append(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}

// Given no flush function, libpng would use its default one, which takes the io pointer for a
// FILE; here it is a vector.
void png_no_flush(png_structp) {}

bool png_write(const uint8_t* rgb, int width, int height, std::vector<uint8_t>* out, FILE* file,
               int level) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this setjmp, which then returns nonzero, so
  // failures in any later call end in this cleanup. Objects with destructors must not be created
  // below it, as the jump would skip them.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (out != nullptr) png_set_write_fn(png, out, png_append, png_no_flush);
  else png_init_io(png, file);
  png_set_compression_level(png, level);
  // One filter instead of trying all five on every row: several times
  // faster for a map picture, and hardly bigger.
  png_set_filter(png, 0, PNG_FILTER_SUB);
  // Run-length matching is quick, and the Sub filter suits it: it turns stretches of one colour
  // into runs of zeros.
  if (level <= 1) png_set_compression_strategy(png, 3 /* Z_RLE */);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; y++)
    png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(y) * static_cast<size_t>(width) * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool png_encode_rgb(const uint8_t* rgb, int width, int height, std::vector<uint8_t>& out,
                    int compression_level) {
  // png_append only adds to the end, so an earlier picture would otherwise stay in front. After a
  // failure out may hold part of a PNG.
  out.clear();
  return png_write(rgb, width, height, &out, nullptr, compression_level);
}

bool png_write_rgb_file(const char* path, const uint8_t* rgb, int width, int height) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool ok = png_write(rgb, width, height, nullptr, f, 6);
  // The file is closed first, whatever ok says. Buffered bytes may be written only then, so a
  // failing close counts as a failed write.
  return std::fclose(f) == 0 && ok;
}
