// The compressed map that joining clients download, kept up to date cheaply.
//
// Compressing the whole serialised map for every join would stall the tick
// for a tenth of a second or more. Instead the map is cut into bands of rows;
// each band is compressed on its own as raw deflate ending in a sync flush
// (byte aligned, not final), and the bands are joined into one zlib stream:
// header, the bands in order, an empty final block, and the Adler-32 of the
// whole map combined from the bands' own. Before each transfer only the bands
// whose bytes changed since the last one are compressed again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct Map;

constexpr int MAP_STREAM_BAND_ROWS = 8;
constexpr int MAP_STREAM_BANDS = 512 / MAP_STREAM_BAND_ROWS;

struct MapStreamBand {
  uint32_t crc;    // of the band's serialised bytes, to notice changes
  uint32_t adler;  // of the same bytes, to combine into the stream's checksum
  size_t raw_length;
  std::vector<uint8_t> deflated;
  bool valid;
};

struct MapStreamCache {
  MapStreamBand bands[MAP_STREAM_BANDS];
  std::vector<uint8_t> raw;     // the serialised map of the last update
  std::vector<uint8_t> stream;  // the zlib stream of the last update
  int bands_recompressed;       // in the last update (for figures and tests)
};

// Brings the stream up to date with the map and returns it. Returns null
// when compression fails.
const std::vector<uint8_t>* map_stream_update(MapStreamCache& cache, const Map& m);
