#include "net/map_stream.h"

#include <zlib.h>

#include <bit>
#include <chrono>
#include <cstring>

#include "net/map_chunks.h"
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

// Each thread that compresses (the tick, a map change being prepared) has
// its own pair.
BandDeflater& deflater(bool whole_map) {
  thread_local BandDeflater whole(Z_DEFAULT_COMPRESSION);
  thread_local BandDeflater refresh(MAP_STREAM_REFRESH_LEVEL);
  return whole_map ? whole : refresh;
}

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
  BandDeflater& whole = deflater(true);
  BandDeflater& refresh = deflater(false);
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

// The stream of the bands as they are, assembled anew only when a band
// changed since the last assembly, straight into the chunk layout.
void assemble(MapStreamCache& cache) {
  if (cache.chunks && cache.stream_version == cache.version) return;
  uLong adler = adler32(0L, Z_NULL, 0);
  for (const MapStreamBand& band : cache.bands)
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_length));
  // Deflate, 32 KiB window, default level (a header that is a multiple of 31).
  static const uint8_t header[2] = {0x78, 0x9C};
  // An empty final block with fixed codes ends the deflate data; the Adler-32 follows.
  const uint8_t trailer[6] = {0x03, 0x00, static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                              static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
  StreamPiece pieces[MAP_STREAM_BANDS + 2];
  size_t n = 0;
  pieces[n++] = StreamPiece{header, sizeof header};
  for (const MapStreamBand& band : cache.bands) pieces[n++] = StreamPiece{band.deflated.data(), band.deflated.size()};
  pieces[n++] = StreamPiece{trailer, sizeof trailer};
  cache.chunks = map_chunks_create(pieces, n);
  cache.stream_version = cache.version;
}

void ready(MapStreamCache& cache, MapStreamTicket& ticket) {
  assemble(cache);
  ticket.chunks = cache.chunks;
}

// Takes the bands that need compressing into a job: each band's bytes,
// behind the bytes of the band before it (its dictionary), which a band
// taken as well already provides. A band needs it when its bytes changed,
// when its dictionary changed (the band before changed), or when it is
// marked to follow.
void take_bands(MapStreamCache& cache, Map& m, MapStreamJob& job) {
  if (cache.built_for != &m) {
    map_mark_all_changed(m);
    cache.built_for = &m;
  }
  job.whole_map = every_band_changed(m);
  bool taken_before = false;
  size_t before_len = 0;  // length of band b - 1
  for (int b = 0; b < MAP_STREAM_BANDS; b++) {
    const bool needed = bit(m.stream_dirty, b) || bit(cache.follow, b) || (b > 0 && bit(m.stream_dirty, b - 1));
    if (!needed) {
      taken_before = false;
      continue;
    }
    if (b > 0 && !taken_before) {
      before_len = band_length(m, b - 1);
      job.raw.resize(job.raw.size() + before_len);
      serialise_band(m, b - 1, job.raw.data() + job.raw.size() - before_len);
    }
    const size_t len = band_length(m, b);
    job.bands.push_back(b);
    job.dict_len.push_back(b > 0 ? (before_len < WINDOW ? before_len : WINDOW) : 0);
    job.data_at.push_back(job.raw.size());
    job.data_len.push_back(len);
    job.raw.resize(job.raw.size() + len);
    serialise_band(m, b, job.raw.data() + job.raw.size() - len);
    taken_before = true;
    before_len = len;
  }
  // Cleared only once the whole loop has read them: a band's need depends
  // on the mark of the band before.
  for (int b : job.bands) {
    clear_bit(m.stream_dirty, b);
    clear_bit(cache.follow, b);
    cache.waiting_since[b] = 0;
  }
}

// Compresses the job's next band; false on failure.
bool compress_next(MapStreamJob& job) {
  const size_t k = job.done.size();
  job.done.emplace_back();
  MapStreamBand& band = job.done.back();
  const uint8_t* data = job.raw.data() + job.data_at[k];
  const size_t len = job.data_len[k];
  if (!deflater(job.whole_map).run(data - job.dict_len[k], job.dict_len[k], data, len, band.deflated))
    return false;
  band.adler = static_cast<uint32_t>(adler32(adler32(0L, Z_NULL, 0), data, static_cast<uInt>(len)));
  band.raw_length = len;
  return true;
}

// A complete job's bands become the cache's, and its ticket is ready.
void install(MapStreamCache& cache, MapStreamJob& job) {
  for (size_t k = 0; k < job.bands.size(); k++) {
    MapStreamBand& band = cache.bands[job.bands[k]];
    band.adler = job.done[k].adler;
    band.raw_length = job.done[k].raw_length;
    band.deflated.swap(job.done[k].deflated);
    cache.bands_recompressed++;
    cache.version++;
  }
  ready(cache, *job.ticket);
}

using SteadyClock = std::chrono::steady_clock;

// Works through the jobs in order until `until`; false on failure. A
// failed job takes the cache's bands with it: the next request compresses
// every band.
bool work_until(MapStreamCache& cache, SteadyClock::time_point until, bool bounded) {
  bool first = true;
  while (!cache.jobs.empty()) {
    MapStreamJob& job = cache.jobs.front();
    while (job.done.size() < job.bands.size()) {
      if (bounded && !first && SteadyClock::now() >= until) return true;
      first = false;
      if (!compress_next(job)) {
        cache.built_for = nullptr;
        cache.jobs.clear();
        return false;
      }
    }
    install(cache, job);
    cache.jobs.pop_front();
  }
  return true;
}

}  // namespace

MapTicket map_stream_request(MapStreamCache& cache, Map& m) {
  MapStreamJob job;
  job.ticket = std::make_shared<MapStreamTicket>();
  take_bands(cache, m, job);
  if (job.bands.empty() && cache.jobs.empty()) {
    ready(cache, *job.ticket);
    return job.ticket;
  }
  MapTicket ticket = job.ticket;
  cache.jobs.push_back(std::move(job));
  return ticket;
}

bool map_stream_work(MapStreamCache& cache, double seconds) {
  cache.bands_recompressed = 0;
  if (cache.jobs.empty()) return true;
  const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(seconds));
  return work_until(cache, until, true);
}

bool map_stream_finish(MapStreamCache& cache) {
  return work_until(cache, SteadyClock::time_point::max(), false);
}

bool map_stream_pending(const MapStreamCache& cache) { return !cache.jobs.empty(); }

bool map_stream_refresh(MapStreamCache& cache, Map& m, int max_bands) {
  cache.bands_recompressed = 0;
  // Bands already taken for a transfer come first: the cache's bands must
  // follow the map's changes in order.
  if (!map_stream_finish(cache)) return false;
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
  const MapTicket ticket = map_stream_request(cache, m);
  if (!map_stream_finish(cache)) return nullptr;
  return std::make_shared<const std::vector<uint8_t>>(map_chunks_stream(*ticket->chunks));
}
