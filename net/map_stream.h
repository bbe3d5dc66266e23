// The compressed map that joining clients download, kept up to date cheaply.
//
// Compressing the whole serialised map for every join would stall the tick
// for a tenth of a second or more. Instead the map is cut into bands of rows
// (one row each); each band is compressed on its own as raw deflate ending in
// a sync flush (byte aligned, not final), and the bands are joined into one
// zlib stream: header, the bands in order, an empty final block, and the
// Adler-32 of the whole map combined from the bands' own. The map marks the
// bands its edits touch (Map::stream_dirty), so only those bands are
// serialised and compressed again.
//
// A band is compressed with the band before it as its preset dictionary: the
// inflater has those bytes in its window when it reaches the band, and rows
// resemble their neighbours, so the stream stays close to what compressing
// the whole map at once gives (7.6 % larger on a generated map, against 24 %
// without dictionaries). The price: when a band's bytes change, the band
// after it is compressed again too, since its dictionary changed. A whole
// map is compressed at zlib's default level; bands that edits changed at the
// quicker REFRESH_LEVEL (8.6 % larger once every band has been edited).
//
// Nothing is compressed for its own sake: a request (a join, a map change)
// copies the bands changed since the last request as they are, and those are
// compressed a little per tick until its ticket is ready.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "world/map.h"

// One assembled stream. A transfer keeps the one it started with, however
// the map changes while its chunks are on their way; transfers of the same
// map state share it.
using MapSnapshot = std::shared_ptr<const std::vector<uint8_t>>;

struct MapChunks;

// What a transfer waits for: the stream of the map as it was when the
// transfer was asked for, there once every band it needs is compressed.
struct MapStreamTicket {
  std::shared_ptr<MapChunks> chunks;  // the stream as MapChunk messages (net/map_chunks.h); null until ready
  bool ready() const { return chunks != nullptr; }
};
using MapTicket = std::shared_ptr<MapStreamTicket>;

// zlib's level for bands compressed again after edits.
constexpr int MAP_STREAM_REFRESH_LEVEL = 4;
// Between joins, a band edits changed waits this many refreshes (ticks)
// before it is compressed again, so that the edits of a dig or a build in
// progress are taken together; a join takes every band as it is at once.
constexpr uint32_t MAP_STREAM_REFRESH_DELAY = 12;

struct MapStreamBand {
  uint32_t adler;     // of the band's serialised bytes
  size_t raw_length;  // their count
  std::vector<uint8_t> deflated;
};

// Bands taken from the map for one request, compressed over the following
// ticks: the serialised bands, each behind the band before it (its
// dictionary), and the compressed results.
struct MapStreamJob {
  MapTicket ticket;
  bool whole_map = false;  // every band: zlib's default level
  std::vector<int> bands;  // in ascending order
  std::vector<size_t> data_at, data_len, dict_len;  // per band, into raw
  std::vector<uint8_t> raw;
  std::vector<MapStreamBand> done;  // per band compressed so far
};

struct MapStreamCache {
  MapStreamBand bands[MAP_STREAM_BANDS];
  const Map* built_for = nullptr;  // a different map invalidates every band
  std::vector<uint8_t> raw;        // a band and the one before it, serialised (scratch)
  // Bands whose dictionary (the band before) changed since they were compressed.
  uint64_t follow[MAP_STREAM_BANDS / 64] = {};
  // The refresh at which a band was first seen to need compressing; 0 = not.
  uint32_t waiting_since[MAP_STREAM_BANDS] = {};
  uint32_t refreshes = 0;          // calls of map_stream_refresh
  std::shared_ptr<MapChunks> chunks;  // the stream assembled at band version stream_version
  uint64_t stream_version = 0;
  int bands_recompressed = 0;      // in the last update (figures and tests)
  uint64_t version = 0;            // rises with every band compressed again
  std::deque<MapStreamJob> jobs;   // requests still being compressed, oldest first
};

// Takes the map as it is now for a transfer and returns its ticket. Only
// the bands edits changed since the last request are taken (serialised, a
// copy of them); they are compressed by map_stream_work over the following
// ticks, so a join never makes one tick compress much. The ticket is ready
// at once when no band changed.
MapTicket map_stream_request(MapStreamCache& cache, Map& m);
// Compresses taken bands for about `seconds` (at least one band when any
// waits) and readies the tickets of requests that are complete. False when
// compression fails.
bool map_stream_work(MapStreamCache& cache, double seconds);
// Everything requested so far, compressed now. False on failure.
bool map_stream_finish(MapStreamCache& cache);
bool map_stream_pending(const MapStreamCache& cache);

// Brings the stream up to date with the map at once (request and finish),
// clears the map's dirty marks and returns a copy of the stream in one
// piece (for checks and tools; transfers take the ticket's chunks); null
// when compression fails.
MapSnapshot map_stream_update(MapStreamCache& cache, Map& m);
// Compresses again at most max_bands of the bands that edits changed and
// that have waited MAP_STREAM_REFRESH_DELAY refreshes; a whole new map is
// compressed at once (what the start and a load use). False on failure.
bool map_stream_refresh(MapStreamCache& cache, Map& m, int max_bands);
