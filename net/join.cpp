// The map transfer of the join sequence (the map as one zlib stream in
// chunks) and the time limit for joining.
#include "net/join.h"

#include <enet/enet.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/enet_fields.h"
#include "net/map_chunks.h"
#include "net/map_stream.h"
#include "net/peer_queue.h"
#include "net/messages.h"
#include "net/send.h"
#include "net/net.h"
#include "world/map.h"

// The compressed map is kept between transfers and only the bands of rows
// that changed since the last one are compressed again, so a join costs a
// serialisation and a few small deflate calls instead of a whole-map
// compression inside the tick.
MapStreamCache& map_stream_cache() {
  static MapStreamCache cache;
  return cache;
}

namespace {

// The work of compressing the bands a join took, per tick: a join after a
// long busy stretch (many rows dug and built) waits a few ticks for its map
// instead of stalling one tick for all of it.
constexpr double BAND_WORK_SECONDS_PER_TICK = 0.002;

}  // namespace

void send_map(Net& s, int slot) {
  if (s.map == nullptr) return;
  MapStreamCache& cache = map_stream_cache();
  // The map as it is now: what this peer (or every peer) gets, whatever
  // changes before its chunks go out.
  const MapTicket ticket = map_stream_request(cache, *s.map);

  if (s.out.tap.sent != nullptr) {
    // Whoever watches what is sent sees the whole transfer at once.
    if (!map_stream_finish(cache)) std::exit(-1);  // compression failed: no safe way to go on
    const MapChunks& chunks = *ticket->chunks;
    size_t len = 0;
    const uint8_t* start = map_chunks_start(chunks, len);
    send_tap(s.out, slot, start, len, SEND_RELIABLE);
    for (size_t i = 0; i < map_chunks_count(chunks); i++) {
      const uint8_t* chunk = map_chunks_chunk(chunks, i, len);
      send_tap(s.out, slot, chunk, len, SEND_RELIABLE);
    }
  }
  ENetHost* host = reinterpret_cast<ENetHost*>(s.game_host);
  if (host == nullptr) return;
  // MapStart and the chunks go out from the end of this tick on (once the
  // bands the map needs are compressed), over as many ticks as they need;
  // the peer queue keeps everything sent to this peer later behind them.
  if (slot >= 0) {
    ENetPeer* peer = reinterpret_cast<ENetPeer*>(s.slots[slot].peer);
    if (peer != nullptr) peer_queue_push_map(s.peer_queues, host, peer, ticket);
  } else {
    for (size_t i = 0; i < host_peer_count(host); i++)
      if (peer_is_connected(host_peer_at(host, i)))
        peer_queue_push_map(s.peer_queues, host, host_peer_at(host, i), ticket);
  }
}

void refresh_map_transfer(Net& s, int max_bands) {
  if (s.map == nullptr) return;
  if (!map_stream_refresh(map_stream_cache(), *s.map, max_bands)) std::exit(-1);
}

void work_map_transfers(Net& s) {
  if (!map_stream_work(map_stream_cache(), BAND_WORK_SECONDS_PER_TICK)) std::exit(-1);
}

void start_join_deadline(Net& s, int slot, int64_t now) {
  if (slot < 0 || slot >= MAX_PLAYERS) return;
  Slot& p = s.slots[slot];
  // Later state data (after a map change) leaves the first limit as it is.
  if (p.join_clock != JOIN_CLOCK_IDLE) return;
  const int32_t limit = s.admission.join_timeout;
  p.join_clock = limit > 0 ? JOIN_CLOCK_FIRST_SENT : JOIN_CLOCK_OVER;
  p.join_deadline = limit > 0 ? now + limit : 0;
}

void note_joined(Net& s, int slot) {
  Slot& p = s.slots[slot];
  if (p.join_clock == JOIN_CLOCK_OVER || !s.seam.joined(s.seam.game, slot)) return;
  p.join_clock = JOIN_CLOCK_OVER;
  p.join_deadline = 0;
}

void drop_late_joiners(Net& s, int64_t now) {
  ENetHost* host = reinterpret_cast<ENetHost*>(s.game_host);
  for (int slot = 0; slot < MAX_PLAYERS; slot++) {
    Slot& p = s.slots[slot];
    if (!s.seam.in_use(s.seam.game, slot)) continue;
    note_joined(s, slot);
    if (p.join_clock != JOIN_CLOCK_FIRST_SENT && p.join_clock != JOIN_CLOCK_RUNNING) continue;
    // The time counts from when the first state data went out: while the map
    // and the state data still wait behind each other, the clock starts again.
    if (p.join_clock == JOIN_CLOCK_FIRST_SENT) {
      ENetPeer* peer = reinterpret_cast<ENetPeer*>(p.peer);
      if (host != nullptr && peer != nullptr && peer_queue_busy(s.peer_queues, host, peer)) {
        p.join_deadline = now + s.admission.join_timeout;
        continue;
      }
      p.join_clock = JOIN_CLOCK_RUNNING;
    }
    if (now >= p.join_deadline) s.seam.left(s.seam.game, slot, REMOVE_LATE);
  }
}
