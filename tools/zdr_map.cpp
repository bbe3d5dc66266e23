// Map tool for operators: generate, check, render and describe VXL maps
// before playing them.
//   zdr_map generate SEED OUT.vxl
//   zdr_map check FILE.vxl
//   zdr_map render FILE.vxl OUT.png [--overlay ctf|tc] [--grid] [--seed N]
//   zdr_map info FILE.vxl
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/match.h"
#include "observe/map_image.h"
#include "ops/config_keys.h"
#include "ops/config.h"
#include "base/rng.h"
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
    config_set_defaults(s->cfg);  // the default team colours
    install_game_mode(s->match, overlay_mode);
    zdr_srand(seed);
    s->match.ops.place_objectives(*s);
    MapOverlay o;
    overlay_of(*s, o);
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
  CLI::App app{"Map tool: generate, check, render and describe VXL maps.", "zdr_map"};
  app.require_subcommand(1);
  std::string seed, in, out;
  CLI::App* generate = app.add_subcommand("generate", "a map from the server's own generator");
  generate->add_option("SEED", seed, "seed (decimal or 0x hex)")->required();
  generate->add_option("OUT", out, "the .vxl file to write")->required();
  CLI::App* check = app.add_subcommand("check", "the loader's checks; names the first bad column");
  check->add_option("FILE", in, "the .vxl file")->required();
  CLI::App* render = app.add_subcommand("render", "top-down picture with colours and height shading");
  render->add_option("FILE", in, "the .vxl file")->required();
  render->add_option("OUT", out, "the .png file to write")->required();
  std::string overlay;
  bool grid = false;
  uint32_t placement_seed = 1;
  render->add_option("--overlay", overlay, "draw where that mode places spawn areas and objectives")
      ->check(CLI::IsMember({"ctf", "tc"}));
  render->add_flag("--grid", grid, "lines every 64 columns, labelled");
  render->add_option("--seed", placement_seed, "seed of the placement the overlay shows (default 1)");
  CLI::App* info = app.add_subcommand("info", "land and water share, territories it gives, heights");
  info->add_option("FILE", in, "the .vxl file")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "zdr_map: %s\n", e.what());
    return usage();
  }
  if (generate->parsed()) return cmd_generate(seed.c_str(), out.c_str());
  if (check->parsed()) return cmd_check(in.c_str());
  if (render->parsed()) {
    const int mode = overlay.empty() ? -1 : overlay == "ctf" ? MODE_CTF : MODE_TC;
    return cmd_render(in.c_str(), out.c_str(), mode, grid, placement_seed);
  }
  return cmd_info(in.c_str());
}
