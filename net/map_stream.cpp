#include "net/map_stream.h"

#include <zlib.h>

#include <cstring>

#include "world/map.h"

namespace {

// One deflate state for every band, reset between bands instead of set up
// anew, at zlib's default level, raw (no header), 32 KiB window.
struct BandDeflater {
  z_stream z;
  bool ready = false;
  BandDeflater() {
    std::memset(&z, 0, sizeof z);
    ready = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~BandDeflater() {
    if (ready) deflateEnd(&z);
  }
  // Ends with a sync flush so that the next band can follow at a byte boundary.
  bool run(const uint8_t* data, size_t len, std::vector<uint8_t>& out) {
    if (!ready || deflateReset(&z) != Z_OK) return false;
    out.resize(deflateBound(&z, len) + 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(len);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_SYNC_FLUSH);
    const bool ok = rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    out.resize(out.size() - z.avail_out);
    return ok;
  }
};

bool rebuild_band(MapStreamCache& cache, const Map& m, int b) {
  static BandDeflater deflater;
  const int first = b * MAP_STREAM_BAND_ROWS * MAP_SIZE;
  const int end = first + MAP_STREAM_BAND_ROWS * MAP_SIZE;
  size_t len = 0;
  for (int i = first; i < end; i++) len += static_cast<size_t>(column_size(m, m.column_table[i]));
  if (cache.raw.size() < len) cache.raw.resize(len);
  uint8_t* out = cache.raw.data();
  for (int i = first; i < end; i++) {
    const size_t n = static_cast<size_t>(column_size(m, m.column_table[i]));
    std::memcpy(out, &m.span_pool[m.column_table[i]], n);
    out += n;
  }
  MapStreamBand& band = cache.bands[b];
  if (!deflater.run(cache.raw.data(), len, band.deflated)) return false;
  band.adler = static_cast<uint32_t>(adler32(adler32(0L, Z_NULL, 0), cache.raw.data(), static_cast<uInt>(len)));
  band.raw_length = len;
  return true;
}

bool band_dirty(const Map& m, int b) { return (m.stream_dirty[b >> 6] >> (b & 63) & 1) != 0; }
void band_clean(Map& m, int b) { m.stream_dirty[b >> 6] &= ~(1ull << (b & 63)); }

// Rebuilds dirty bands (every band for a map the cache has not seen), at most
// max_bands of them.
bool rebuild_dirty(MapStreamCache& cache, Map& m, int max_bands) {
  if (cache.built_for != &m) {
    map_mark_all_changed(m);
    cache.built_for = &m;
  }
  for (int b = 0; b < MAP_STREAM_BANDS && max_bands > 0; b++) {
    if (!band_dirty(m, b)) continue;
    if (!rebuild_band(cache, m, b)) {
      cache.built_for = nullptr;
      return false;
    }
    band_clean(m, b);
    cache.bands_recompressed++;
    cache.version++;
    max_bands--;
  }
  return true;
}

}  // namespace

bool map_stream_refresh(MapStreamCache& cache, Map& m, int max_bands) {
  cache.bands_recompressed = 0;
  return rebuild_dirty(cache, m, max_bands);
}

MapSnapshot map_stream_update(MapStreamCache& cache, Map& m) {
  cache.bands_recompressed = 0;
  if (!rebuild_dirty(cache, m, MAP_STREAM_BANDS)) return nullptr;
  if (cache.stream && cache.stream_version == cache.version) return cache.stream;

  uLong adler = adler32(0L, Z_NULL, 0);
  size_t stream_len = 2 + 2 + 4;
  for (const MapStreamBand& band : cache.bands) {
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_length));
    stream_len += band.deflated.size();
  }
  auto stream = std::make_shared<std::vector<uint8_t>>(stream_len);
  std::vector<uint8_t>& s = *stream;
  size_t o = 0;
  s[o++] = 0x78;  // deflate, 32 KiB window
  s[o++] = 0x9C;  // default level; makes the header a multiple of 31
  for (const MapStreamBand& band : cache.bands) {
    std::memcpy(s.data() + o, band.deflated.data(), band.deflated.size());
    o += band.deflated.size();
  }
  s[o++] = 0x03;  // an empty final block with fixed codes ends the deflate data
  s[o++] = 0x00;
  s[o++] = static_cast<uint8_t>(adler >> 24);
  s[o++] = static_cast<uint8_t>(adler >> 16);
  s[o++] = static_cast<uint8_t>(adler >> 8);
  s[o++] = static_cast<uint8_t>(adler);
  cache.stream = std::move(stream);
  cache.stream_version = cache.version;
  return cache.stream;
}
