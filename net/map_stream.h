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
#include <memory>
#include <vector>

#include "world/map.h"

// One assembled stream. A transfer keeps the one it started with, however
// the map changes while its chunks are on their way; transfers of the same
// map state share it.
using MapSnapshot = std::shared_ptr<const std::vector<uint8_t>>;

struct MapStreamBand {
  uint32_t adler;     // of the band's serialised bytes
  size_t raw_length;  // their count
  std::vector<uint8_t> deflated;
};

struct MapStreamCache {
  MapStreamBand bands[MAP_STREAM_BANDS];
  const Map* built_for = nullptr;  // a different map invalidates every band
  std::vector<uint8_t> raw;        // one band's serialised bytes (scratch)
  MapSnapshot stream;              // assembled at band version stream_version
  uint64_t stream_version = 0;
  int bands_recompressed = 0;      // in the last update (figures and tests)
  uint64_t version = 0;            // rises with every band compressed again
};

// Brings the stream up to date with the map, clears the map's dirty marks
// and returns the stream, assembled anew only when a band changed; null when
// compression fails.
MapSnapshot map_stream_update(MapStreamCache& cache, Map& m);
// Compresses again at most max_bands of the bands edits marked, so that
// between joins the copy keeps up a little every tick. False on failure.
bool map_stream_refresh(MapStreamCache& cache, Map& m, int max_bands);
