#include "net/map_stream.h"

#include <zlib.h>

#include <cstring>

#include "world/map.h"

namespace {

// Raw deflate of one band at zlib's default level, ended by a sync flush so
// that the next band can follow at a byte boundary.
bool deflate_band(const uint8_t* data, size_t len, std::vector<uint8_t>& out) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  out.resize(deflateBound(&z, len) + 16);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(len);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_SYNC_FLUSH);
  bool ok = rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return ok;
}

}  // namespace

const std::vector<uint8_t>* map_stream_update(MapStreamCache& cache, const Map& m) {
  // Serialise band by band so that each band's byte range is known.
  size_t total = 0;
  size_t band_start[MAP_STREAM_BANDS + 1];
  for (int b = 0; b < MAP_STREAM_BANDS; b++) {
    band_start[b] = total;
    for (int i = b * MAP_STREAM_BAND_ROWS * MAP_SIZE; i < (b + 1) * MAP_STREAM_BAND_ROWS * MAP_SIZE;
         i++)
      total += static_cast<size_t>(column_size(m, m.column_table[i]));
  }
  band_start[MAP_STREAM_BANDS] = total;
  if (cache.raw.size() < total) cache.raw.resize(total);
  size_t written = map_serialise(m, cache.raw.data(), cache.raw.size());
  if (written != total) return nullptr;

  cache.bands_recompressed = 0;
  uLong adler = adler32(0L, Z_NULL, 0);
  size_t stream_len = 2;
  for (int b = 0; b < MAP_STREAM_BANDS; b++) {
    MapStreamBand& band = cache.bands[b];
    const uint8_t* data = cache.raw.data() + band_start[b];
    size_t len = band_start[b + 1] - band_start[b];
    uint32_t crc = static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(len)));
    if (!band.valid || band.crc != crc || band.raw_length != len) {
      if (!deflate_band(data, len, band.deflated)) return nullptr;
      band.crc = crc;
      band.adler = static_cast<uint32_t>(adler32(adler32(0L, Z_NULL, 0), data, static_cast<uInt>(len)));
      band.raw_length = len;
      band.valid = true;
      cache.bands_recompressed++;
    }
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(len));
    stream_len += band.deflated.size();
  }
  stream_len += 2 + 4;

  std::vector<uint8_t>& s = cache.stream;
  s.resize(stream_len);
  size_t o = 0;
  s[o++] = 0x78;  // deflate, 32 KiB window
  s[o++] = 0x9C;  // default level; header checksum makes 0x789C divisible by 31
  for (int b = 0; b < MAP_STREAM_BANDS; b++) {
    std::memcpy(s.data() + o, cache.bands[b].deflated.data(), cache.bands[b].deflated.size());
    o += cache.bands[b].deflated.size();
  }
  s[o++] = 0x03;  // an empty final block with fixed codes ends the deflate data
  s[o++] = 0x00;
  s[o++] = static_cast<uint8_t>(adler >> 24);
  s[o++] = static_cast<uint8_t>(adler >> 16);
  s[o++] = static_cast<uint8_t>(adler >> 8);
  s[o++] = static_cast<uint8_t>(adler);
  return &cache.stream;
}
