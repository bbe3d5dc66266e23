// The compressed map that joining clients download, kept up to date cheaply.
//
// Compressing the whole serialised map for every join would stall the tick
// for a tenth of a second or more. Instead the map is cut into bands of a few
// rows; each band is compressed on its own as raw deflate ending in a sync
// flush (byte aligned, not final), and the bands are joined into one zlib
// stream: header, the bands in order, an empty final block, and the Adler-32
// of the whole map combined from the bands' own. The map marks the bands its
// edits touch (Map::stream_dirty), so before a transfer only those bands are
// serialised and compressed again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct Map;

#include "world/map.h"

struct MapStreamBand {
  uint32_t adler;     // of the band's serialised bytes
  size_t raw_length;  // their count
  std::vector<uint8_t> deflated;
};

struct MapStreamCache {
  MapStreamBand bands[MAP_STREAM_BANDS];
  const Map* built_for = nullptr;  // a different map invalidates every band
  std::vector<uint8_t> raw;        // one band's serialised bytes (scratch)
  std::vector<uint8_t> stream;     // the zlib stream of the last update
  int bands_recompressed = 0;      // in the last update (figures and tests)
  uint64_t version = 0;            // changes whenever the stream's bytes may have changed
};

// Brings the stream up to date with the map, clears the map's dirty marks
// and returns the stream; null when compression fails.
const std::vector<uint8_t>* map_stream_update(MapStreamCache& cache, Map& m);
// Compresses again at most max_bands of the bands edits marked, so that
// between joins the copy keeps up a little every tick. False on failure.
bool map_stream_refresh(MapStreamCache& cache, Map& m, int max_bands);
