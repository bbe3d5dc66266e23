// The map transfer of the join sequence (the map as one zlib stream in
// chunks) and the time limit for joining.
#include "net/join.h"

#include <enet/enet.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/enet_fields.h"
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

// slot -1 = every connected peer of the game host.
void send_reliable(Net& s, int slot, const uint8_t* data, size_t len) {
  if (slot < 0)
    send_to_all(s.out, data, len, SEND_RELIABLE);
  else
    send_to_slot(s.out, slot, data, len, SEND_RELIABLE);
}

}  // namespace

void send_map(Net& s, int slot) {
  if (s.map == nullptr) return;
  MapStreamCache& cache = map_stream_cache();
  const MapSnapshot snapshot = map_stream_update(cache, *s.map);
  if (!snapshot) std::exit(-1);  // compression failed: no safe way to go on
  const size_t packed_len = snapshot->size();

  uint8_t start[LEN_MAP_START];
  build_map_start(start, static_cast<uint32_t>(packed_len));
  send_reliable(s, slot, start, sizeof start);

  if (s.out.tap.sent != nullptr) {
    uint8_t chunk[1 + MAP_CHUNK_BYTES];
    for (size_t offset = 0; offset < packed_len; offset += MAP_CHUNK_BYTES) {
      const size_t n = build_map_chunk(chunk, snapshot->data() + offset, packed_len - offset);
      send_tap(s.out, slot, chunk, n, SEND_RELIABLE);
    }
  }
  ENetHost* host = reinterpret_cast<ENetHost*>(s.game_host);
  if (host == nullptr) return;
  // The chunks go out from the next service of the host on, over as many
  // ticks as they need; the peer queue keeps everything sent to this peer
  // later behind them.
  if (slot >= 0) {
    ENetPeer* peer = reinterpret_cast<ENetPeer*>(s.slots[slot].peer);
    if (peer != nullptr) peer_queue_push_map(s.peer_queues, host, peer, snapshot);
  } else {
    for (size_t i = 0; i < host_peer_count(host); i++)
      if (peer_is_connected(host_peer_at(host, i)))
        peer_queue_push_map(s.peer_queues, host, host_peer_at(host, i), snapshot);
  }
}

void refresh_map_transfer(Net& s, int max_bands) {
  if (s.map == nullptr) return;
  if (!map_stream_refresh(map_stream_cache(), *s.map, max_bands)) std::exit(-1);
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
