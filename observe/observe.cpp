#include "observe/observe.h"

#include <cstring>

#include "observe/http.h"
#include "base/language.h"
#include "base/log.h"
#include "world/map.h"

namespace {

bool band_marked(const Map& m, int b) { return (m.picture_dirty[b >> 6] >> (b & 63) & 1) != 0; }
void band_unmark(Map& m, int b) { m.picture_dirty[b >> 6] &= ~(1ull << (b & 63)); }
bool any_marked(const Map& m) {
  for (uint64_t d : m.picture_dirty)
    if (d != 0) return true;
  return false;
}

// Hands out a copy of the terrain; a copy that no snapshot and no reader
// holds any more is used again.
void hand_out_picture(Observe& o) {
  std::shared_ptr<MapPicture> next;
  if (o.spare != nullptr && o.spare.use_count() == 1) next = std::move(o.spare);
  else next = std::make_shared<MapPicture>();
  next->version = ++o.picture_version;
  std::memcpy(next->rgb, o.terrain.data(), MAP_IMAGE_BYTES);
  if (o.picture != nullptr) o.spare = std::const_pointer_cast<MapPicture>(o.picture);
  o.picture = std::move(next);
}

}  // namespace

namespace {

bool picture_wanted(const Observe& o, float clock_now) {
  return o.picture_requests.load(std::memory_order_relaxed) != o.picture_requests_seen ||
         static_cast<double>(clock_now) <= o.picture_wanted_until;
}

}  // namespace

bool observe_picture_pending(const Observe& o, const Map* map, float clock_now) {
  if (o.drawing) return true;
  return map != nullptr && any_marked(*map) && picture_wanted(o, clock_now);
}

void observe_refresh_picture(Observe& o, Map* map, float clock_now, int max_bands) {
  if (map == nullptr) return;
  Map& m = *map;
  const uint64_t asked = o.picture_requests.load(std::memory_order_relaxed);
  if (asked != o.picture_requests_seen) {
    o.picture_requests_seen = asked;
    o.picture_wanted_until = static_cast<double>(clock_now) + PICTURE_WANTED_SECONDS;
  }
  if (!o.drawing) {
    if (o.picture != nullptr && (clock_now < o.next_picture || !picture_wanted(o, clock_now) || !any_marked(m)))
      return;
    o.drawing = true;
    o.rows_drawn = 0;
  }
  // The bands of rows that changed since the last redraw, a few per tick
  // so that a whole new map costs no single tick much.
  for (int b = 0; b < MAP_PICTURE_BANDS; b++) {
    if (!band_marked(m, b)) continue;
    if (max_bands-- <= 0) return;  // the rest next tick
    const int y0 = b * MAP_PICTURE_BAND_ROWS;
    map_image_rows(m, y0, y0 + MAP_PICTURE_BAND_ROWS, o.terrain.data());
    band_unmark(m, b);
    o.rows_drawn += MAP_PICTURE_BAND_ROWS;
  }
  o.drawing = false;
  o.next_picture = clock_now + PICTURE_INTERVAL;
  hand_out_picture(o);
}

Observe* observe_new(Map* map, float clock_now) {
  Observe* o = new Observe;
  o->terrain.assign(MAP_IMAGE_BYTES, 0);
  if (map != nullptr) map_mark_all_changed(*map);
  observe_refresh_picture(*o, map, clock_now, MAP_PICTURE_BANDS);
  return o;
}

bool observe_start_http(Observe& o, const char* address) {
  o.http = http_start(o, address);
  if (o.http == nullptr) {
    print_line(format_text(151, address));
    return false;
  }
  print_line(format_text(150, address));
  return true;
}

void observe_delete(Observe* o) {
  if (o == nullptr) return;
  http_stop(o->http);  // joins the HTTP thread: nobody reads snapshots after this
  delete o;
}

void observe_hand_over(Observe& o, std::shared_ptr<ObserveSnapshot> snap, const HostTotals& totals,
                       float clock_now) {
  // ENet's own counters are 32 bits; their differences are summed here.
  HostTotals& last = o.last_totals;
  o.bytes_sent += static_cast<uint32_t>(totals.sent_bytes - last.sent_bytes);
  o.packets_sent += static_cast<uint32_t>(totals.sent_packets - last.sent_packets);
  o.bytes_received += static_cast<uint32_t>(totals.received_bytes - last.received_bytes);
  o.packets_received += static_cast<uint32_t>(totals.received_packets - last.received_packets);
  last = totals;
  snap->sequence = ++o.sequence;
  snap->bytes_sent_total = o.bytes_sent;
  snap->packets_sent_total = o.packets_sent;
  snap->bytes_received_total = o.bytes_received;
  snap->packets_received_total = o.packets_received;
  snap->picture = o.picture;
  std::shared_ptr<const ObserveSnapshot> old;
  {
    // A reader holds the lock only to copy a pointer; should it hold it
    // right now, this publication is skipped and the next tick tries again.
    std::unique_lock<std::mutex> lock(o.handover, std::try_to_lock);
    if (!lock.owns_lock()) return;
    old = std::move(o.latest);
    o.latest = std::move(snap);
  }
  o.next_publish = clock_now + SNAPSHOT_INTERVAL;
}

std::shared_ptr<const ObserveSnapshot> observe_latest(Observe& o) {
  std::lock_guard<std::mutex> lock(o.handover);
  return o.latest;
}
