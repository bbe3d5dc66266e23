#include "net/map_stream.h"

#include <zlib.h>

#include <bit>
#include <cstring>

#include "world/map.h"

namespace {

constexpr size_t WINDOW = 32768;  // deflate's window: the most a dictionary can reach back

// One deflate state per level, reset between bands instead of set up anew;
// raw (no header), 32 KiB window.
struct BandDeflater {
  z_stream z;
  bool ready = false;
  explicit BandDeflater(int level) {
    std::memset(&z, 0, sizeof z);
    ready = deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~BandDeflater() {
    if (ready) deflateEnd(&z);
  }
  // Ends with a sync flush so that the next band can follow at a byte boundary.
  bool run(const uint8_t* dict, size_t dict_len, const uint8_t* data, size_t len,
           std::vector<uint8_t>& out) {
    if (!ready || deflateReset(&z) != Z_OK) return false;
    if (dict_len > 0 && deflateSetDictionary(&z, dict, static_cast<uInt>(dict_len)) != Z_OK) return false;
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

size_t band_length(const Map& m, int b) {
  const int first = b * MAP_STREAM_BAND_ROWS * MAP_SIZE;
  const int end = first + MAP_STREAM_BAND_ROWS * MAP_SIZE;
  size_t len = 0;
  for (int i = first; i < end; i++) len += static_cast<size_t>(column_size(m, m.column_table[i]));
  return len;
}

void serialise_band(const Map& m, int b, uint8_t* out) {
  const int first = b * MAP_STREAM_BAND_ROWS * MAP_SIZE;
  const int end = first + MAP_STREAM_BAND_ROWS * MAP_SIZE;
  for (int i = first; i < end; i++) {
    const size_t n = static_cast<size_t>(column_size(m, m.column_table[i]));
    std::memcpy(out, &m.span_pool[m.column_table[i]], n);
    out += n;
  }
}

// Compresses band b with the band before it as its dictionary.
bool rebuild_band(MapStreamCache& cache, const Map& m, int b, bool whole_map) {
  static BandDeflater whole(Z_DEFAULT_COMPRESSION);
  static BandDeflater refresh(MAP_STREAM_REFRESH_LEVEL);
  const size_t before = b > 0 ? band_length(m, b - 1) : 0;
  const size_t len = band_length(m, b);
  if (cache.raw.size() < before + len) cache.raw.resize(before + len);
  if (b > 0) serialise_band(m, b - 1, cache.raw.data());
  serialise_band(m, b, cache.raw.data() + before);
  const size_t dict_len = before < WINDOW ? before : WINDOW;
  const uint8_t* data = cache.raw.data() + before;
  MapStreamBand& band = cache.bands[b];
  if (!(whole_map ? whole : refresh).run(data - dict_len, dict_len, data, len, band.deflated)) return false;
  band.adler = static_cast<uint32_t>(adler32(adler32(0L, Z_NULL, 0), data, static_cast<uInt>(len)));
  band.raw_length = len;
  return true;
}

bool bit(const uint64_t* bits, int b) { return (bits[b >> 6] >> (b & 63) & 1) != 0; }
void set_bit(uint64_t* bits, int b) { bits[b >> 6] |= 1ull << (b & 63); }
void clear_bit(uint64_t* bits, int b) { bits[b >> 6] &= ~(1ull << (b & 63)); }

bool every_band_changed(const Map& m) {
  for (uint64_t d : m.stream_dirty)
    if (d != ~0ull) return false;
  return true;
}

// Compresses band b again; the band after it follows when b's bytes changed.
bool rebuild_one(MapStreamCache& cache, Map& m, int b, bool whole_map) {
  const bool changed = bit(m.stream_dirty, b);
  if (!rebuild_band(cache, m, b, whole_map)) {
    cache.built_for = nullptr;
    return false;
  }
  clear_bit(m.stream_dirty, b);
  clear_bit(cache.follow, b);
  cache.waiting_since[b] = 0;
  if (changed && b + 1 < MAP_STREAM_BANDS) set_bit(cache.follow, b + 1);
  cache.bands_recompressed++;
  cache.version++;
  return true;
}

// Every band that needs it, now (every band for a map the cache has not
// seen), in order, so that a band's follower comes after it in the same pass.
bool rebuild_all_needed(MapStreamCache& cache, Map& m) {
  if (cache.built_for != &m) {
    map_mark_all_changed(m);
    cache.built_for = &m;
  }
  const bool whole_map = every_band_changed(m);
  for (int b = 0; b < MAP_STREAM_BANDS; b++) {
    if (!bit(m.stream_dirty, b) && !bit(cache.follow, b)) continue;
    if (!rebuild_one(cache, m, b, whole_map)) return false;
  }
  return true;
}

}  // namespace

bool map_stream_refresh(MapStreamCache& cache, Map& m, int max_bands) {
  cache.bands_recompressed = 0;
  if (cache.built_for != &m || every_band_changed(m)) return rebuild_all_needed(cache, m);
  if (++cache.refreshes == 0) cache.refreshes = 1;  // 0 means "not waiting"
  const uint32_t now = cache.refreshes;
  for (int w = 0; w < MAP_STREAM_BANDS / 64; w++) {
    uint64_t pending = m.stream_dirty[w] | cache.follow[w];
    while (pending != 0) {
      const int b = w * 64 + std::countr_zero(pending);
      pending &= pending - 1;
      uint32_t& since = cache.waiting_since[b];
      if (since == 0) {
        since = now;
      } else if (now - since >= MAP_STREAM_REFRESH_DELAY && max_bands > 0) {
        if (!rebuild_one(cache, m, b, false)) return false;
        max_bands--;
      }
    }
  }
  return true;
}

MapSnapshot map_stream_update(MapStreamCache& cache, Map& m) {
  cache.bands_recompressed = 0;
  if (!rebuild_all_needed(cache, m)) return nullptr;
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
