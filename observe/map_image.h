// The map seen from above as an RGB image (512 x 512, 3 bytes a pixel, row
// y = map row y), with overlays for the match and a coordinate grid; used by
// the HTTP endpoint's /map.png and by zdr_map render.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/match.h"

struct Map;
struct Game;

constexpr size_t MAP_IMAGE_BYTES = static_cast<size_t>(512) * 512 * 3;

// Terrain colour of rows y0 <= y < y1: the top voxel's colour, brighter the
// higher the ground.
void map_image_rows(const Map& m, int y0, int y1, uint8_t* rgb);

struct OverlayObjective {
  float x, y;
  int32_t holder;  // ctf intel: carrier slot or -1; tc: owner 0, 1 or 2 (neutral)
};

struct OverlayPlayer {
  float x, y;
  int32_t team;  // 0 or 1
};

struct MapOverlay {
  int32_t mode;                 // GameMode
  Area spawn[2];                // ctf spawn areas
  uint8_t team_rgb[2][3];       // red, green, blue
  uint32_t objective_count;
  OverlayObjective objectives[MAX_OBJECTIVES];
  int32_t player_count;
  OverlayPlayer players[MAX_PLAYERS];  // joined, living players
};

// The overlay of the match and its players as they are now.
void overlay_of(const Game& g, MapOverlay& o);
// Spawn areas, intel and bases or territories in their owners' colours, players as dots.
void map_draw_overlay(uint8_t* rgb, const MapOverlay& o);
// Lines every 64 columns, labelled with their coordinate.
void map_draw_grid(uint8_t* rgb);

// PNG of an RGB image; false when libpng fails.
bool png_encode_rgb(const uint8_t* rgb, int width, int height, std::vector<uint8_t>& out,
                    int compression_level = 6);
bool png_write_rgb_file(const char* path, const uint8_t* rgb, int width, int height);
