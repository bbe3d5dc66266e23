#include "observe/observe.h"

#include <enet/enet.h>

#include <cstring>

#include "observe/http.h"
#include "base/language.h"
#include "base/log.h"
#include "shell/server.h"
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

void observe_refresh_picture(Server& s, int max_bands) {
  Observe& o = *s.observe;
  if (s.map == nullptr) return;
  Map& m = *s.map;
  if (!o.drawing) {
    if (o.picture != nullptr && (s.tick.clock_now < o.next_picture || !any_marked(m))) return;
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
  o.next_picture = s.tick.clock_now + PICTURE_INTERVAL;
  hand_out_picture(o);
}

namespace {
}  // namespace

Observe& observe_create(Server& s) {
  if (s.observe != nullptr) return *s.observe;
  Observe* o = new Observe;
  o->terrain.assign(MAP_IMAGE_BYTES, 0);
  if (s.map != nullptr) map_mark_all_changed(*s.map);
  s.observe = o;
  observe_refresh_picture(s, MAP_PICTURE_BANDS);
  observe_publish(s);
  return *o;
}

bool observe_start(Server& s) {
  if (s.cfg.http[0] == 0 || s.observe != nullptr) return true;
  Observe* o = &observe_create(s);
  o->stats_reader = s.stats_link.reader;
  o->http = http_start(*o, s.cfg.http);
  if (o->http == nullptr) {
    print_line(format_text(151, s.cfg.http));
    return false;
  }
  print_line(format_text(150, s.cfg.http));
  return true;
}

void observe_stop(Server& s) {
  if (s.observe == nullptr) return;
  http_stop(s.observe->http);  // joins the HTTP thread: nobody reads snapshots after this
  delete s.observe;
  s.observe = nullptr;
}

void observe_publish(Server& s) {
  Observe& o = *s.observe;
  const ENetHost* host = reinterpret_cast<const ENetHost*>(s.net.game_host);
  if (host != nullptr) {
    // ENet's own counter is 32 bits; its differences are summed here.
    o.bytes_sent += static_cast<uint32_t>(host->totalSentData - o.last_sent_data);
    o.last_sent_data = host->totalSentData;
  }
  auto snap = std::make_shared<ObserveSnapshot>();
  snapshot_take(s, *snap);
  snap->sequence = ++o.sequence;
  snap->bytes_sent_total = o.bytes_sent;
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
  o.next_publish = s.tick.clock_now + SNAPSHOT_INTERVAL;
}

void observe_tick(Server& s) {
  if (s.observe == nullptr) return;
  observe_refresh_picture(s, PICTURE_BANDS_PER_TICK);
  if (s.tick.clock_now >= s.observe->next_publish) observe_publish(s);
}

std::shared_ptr<const ObserveSnapshot> observe_latest(Observe& o) {
  std::lock_guard<std::mutex> lock(o.handover);
  return o.latest;
}
