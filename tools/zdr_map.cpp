// Map tool for operators: generate, check, render and describe VXL maps
// before playing them.
//   zdr_map generate SEED OUT.vxl
//   zdr_map check FILE.vxl
//   zdr_map render FILE.vxl OUT.png
//   zdr_map info FILE.vxl
#include <CLI/CLI.hpp>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "world/map.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: zdr_map generate SEED OUT.vxl\n"
               "       zdr_map check FILE.vxl\n"
               "       zdr_map render FILE.vxl OUT.png\n"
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

// Colour of the highest voxel of a column (the first span's first colour word).
uint32_t top_colour(const Map& m, int x, int y) {
  uint32_t w = m.column_table[column_index(x, y)];
  if (span_top_end(m, w) >= span_top_start(m, w)) return m.span_pool[w + 1];
  return 0x808080;
}

int cmd_render(const char* path, const char* out) {
  Map* m = map_create(true);
  if (!load(*m, path)) {
    map_destroy(m);
    return 1;
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(MAP_SIZE) * MAP_SIZE * 3);
  for (int y = 0; y < MAP_SIZE; y++)
    for (int x = 0; x < MAP_SIZE; x++) {
      uint32_t c = top_colour(*m, x, y);
      int z = map_top_z(*m, x, y);
      // Higher ground (smaller z) is drawn brighter.
      int light = 160 + (63 - z) * 96 / 63;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * MAP_SIZE + x) * 3];
      int r = static_cast<int>((c >> 16) & 0xFF) * light / 200;
      int g = static_cast<int>((c >> 8) & 0xFF) * light / 200;
      int b = static_cast<int>(c & 0xFF) * light / 200;
      p[0] = static_cast<uint8_t>(r > 255 ? 255 : r);
      p[1] = static_cast<uint8_t>(g > 255 ? 255 : g);
      p[2] = static_cast<uint8_t>(b > 255 ? 255 : b);
    }
  map_destroy(m);
  FILE* f = std::fopen(out, "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "%s: cannot write\n", out);
    return 1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    std::fprintf(stderr, "%s: cannot write\n", out);
    return 1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, MAP_SIZE, MAP_SIZE, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < MAP_SIZE; y++) png_write_row(png, &rgb[static_cast<size_t>(y) * MAP_SIZE * 3]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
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
  std::printf("top height histogram (z: columns):\n");
  for (int z = 0; z < 64; z++)
    if (histogram[z] > 0) std::printf("  %2d: %ld\n", z, histogram[z]);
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
  if (render->parsed()) return cmd_render(in.c_str(), out.c_str());
  return cmd_info(in.c_str());
}
