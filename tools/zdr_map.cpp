// Map tool for operators: generate, check, render and describe VXL maps
// before playing them.
//   zdr_map generate SEED OUT.vxl
//   zdr_map check FILE.vxl
//   zdr_map render FILE.vxl OUT.png [--overlay ctf|tc] [--grid] [--seed N]
//   zdr_map info FILE.vxl
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/match.h"
#include "observe/map_image.h"
#include "shell/config.h"
#include "shell/rng.h"
#include "shell/server.h"
#include "world/map.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: zdr_map generate SEED OUT.vxl\n"
               "       zdr_map check FILE.vxl\n"
               "       zdr_map render FILE.vxl OUT.png [--overlay ctf|tc] [--grid] [--seed N]\n"
               "       zdr_map info FILE.vxl\n");
  return 2;
}

// Loads a map as the server does (validation, decode, floating sweep).
bool load(Map& m, const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "%s: cannot open\n", path);
    return false;
  }
  char reason[256] = "";
  int rc = map_read_file(m, f, reason, sizeof reason);
  if (rc != MAP_READ_OK) {
    std::fprintf(stderr, "%s: refused: %s\n", path, reason);
    return false;
  }
  map_decode_loaded(m);
  map_remove_all_floating(m);
  return true;
}

int cmd_generate(const char* seed_text, const char* out) {
  char* end = nullptr;
  unsigned long seed = std::strtoul(seed_text, &end, 0);
  if (end == seed_text || *end != 0) return usage();
  Map* m = map_create(true);
  map_generate(*m, static_cast<uint32_t>(seed));
  bool ok = map_save_vxl(*m, out);
  map_destroy(m);
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write\n", out);
    return 1;
  }
  std::printf("generated %s from seed %lu\n", out, seed);
  return 0;
}

int cmd_check(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "%s: cannot open\n", path);
    return 1;
  }
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  char reason[256] = "";
  if (vxl_validate(data.data(), data.size(), reason, sizeof reason) != MAP_READ_OK) {
    std::printf("%s: bad: %s\n", path, reason);
    return 1;
  }
  std::printf("%s: ok (%zu bytes)\n", path, data.size());
  return 0;
}

// The map from above; with overlay, also where the mode's objectives and
// spawn areas would be placed on it (the placement of a server started with
// that seed), and with grid, lines every 64 columns.
int cmd_render(const char* path, const char* out, int overlay_mode, bool grid, uint32_t seed) {
  Server* s = new Server;
  server_init_record(*s);
  if (!load(*s->map, path)) {
    server_free_record(*s);
    delete s;
    return 1;
  }
  std::vector<uint8_t> rgb(MAP_IMAGE_BYTES);
  map_image_rows(*s->map, 0, MAP_SIZE, rgb.data());
  if (overlay_mode >= 0) {
    load_config(s->cfg, "");  // the default team colours
    install_game_mode(s->match, overlay_mode);
    zdr_srand(seed);
    s->match.ops.place_objectives(*s);
    MapOverlay o;
    overlay_from_server(*s, o);
    map_draw_overlay(rgb.data(), o);
  }
  if (grid) map_draw_grid(rgb.data());
  server_free_record(*s);
  delete s;
  if (!png_write_rgb_file(out, rgb.data(), MAP_SIZE, MAP_SIZE)) {
    std::fprintf(stderr, "%s: cannot write\n", out);
    return 1;
  }
  std::printf("rendered %s to %s\n", path, out);
  return 0;
}

int cmd_info(const char* path) {
  Map* m = map_create(true);
  if (!load(*m, path)) {
    map_destroy(m);
    return 1;
  }
  long land = 0;
  long histogram[64] = {};
  for (int y = 0; y < MAP_SIZE; y++)
    for (int x = 0; x < MAP_SIZE; x++) {
      int z = map_top_z(*m, x, y);
      histogram[z]++;
      if (z < 63) land++;
    }
  map_destroy(m);
  // The same rule territory control uses to decide how many territories a map gets.
  int territories = static_cast<int>(static_cast<float>(land) / 262144.0f * 4.0f + 3.0f);
  std::printf("%s\n", path);
  std::printf("land  %6.2f%%  (%ld columns)\n", 100.0 * land / MAP_COLUMNS, land);
  std::printf("water %6.2f%%  (%ld columns)\n", 100.0 * (MAP_COLUMNS - land) / MAP_COLUMNS,
              MAP_COLUMNS - land);
  std::printf("territories in territory control: %d\n", territories);
  // The water is the bottom layer (z 63): a column's height above the water
  // is 63 - z of its top voxel, 0 for bare water.
  std::printf("height above the water (height: columns):\n");
  for (int z = 63; z >= 0; z--)
    if (histogram[z] > 0) std::printf("  %2d: %ld\n", 63 - z, histogram[z]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  if (std::strcmp(argv[1], "generate") == 0 && argc == 4) return cmd_generate(argv[2], argv[3]);
  if (std::strcmp(argv[1], "check") == 0 && argc == 3) return cmd_check(argv[2]);
  if (std::strcmp(argv[1], "render") == 0 && argc >= 4) {
    int overlay = -1;
    bool grid = false;
    unsigned long seed = 1;
    for (int i = 4; i < argc; i++) {
      if (std::strcmp(argv[i], "--grid") == 0) grid = true;
      else if (std::strcmp(argv[i], "--overlay") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], "ctf") == 0)
        overlay = MODE_CTF, i++;
      else if (std::strcmp(argv[i], "--overlay") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], "tc") == 0)
        overlay = MODE_TC, i++;
      else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
        seed = std::strtoul(argv[++i], nullptr, 0);
      else
        return usage();
    }
    return cmd_render(argv[2], argv[3], overlay, grid, static_cast<uint32_t>(seed));
  }
  if (std::strcmp(argv[1], "info") == 0 && argc == 3) return cmd_info(argv[2]);
  return usage();
}
