// The join sequence: the map as one zlib stream in chunks, the players
// already in the game, and the match state.
#include "net/join.h"

#include <enet/enet.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/enet_fields.h"
#include "net/map_stream.h"
#include "net/peer_queue.h"
#include "game/chat.h"
#include "net/messages.h"
#include "net/send.h"
#include "shell/server.h"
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
void send_reliable(Server& s, int slot, const uint8_t* data, size_t len) {
  if (slot < 0)
    send_to_all(s, data, len, SEND_RELIABLE);
  else
    send_to_slot(s, slot, data, len, SEND_RELIABLE);
}

void put_colour(uint8_t* m, int off, const uint8_t bgr[3]) {
  m[off] = bgr[0];
  m[off + 1] = bgr[1];
  m[off + 2] = bgr[2];
}

void put_team_name(uint8_t* m, int off, const char* name) {
  // Nine characters at most; the tenth byte stays zero.
  for (int i = 0; i < 9 && name[i] != 0; i++) m[off + i] = static_cast<uint8_t>(name[i]);
}

}  // namespace

void send_map(Server& s, int slot) {
  if (s.map == nullptr) return;
  MapStreamCache& cache = map_stream_cache();
  const MapSnapshot snapshot = map_stream_update(cache, *s.map);
  if (!snapshot) std::exit(-1);  // compression failed: no safe way to go on
  const size_t packed_len = snapshot->size();

  uint8_t start[LEN_MAP_START];
  build_map_start(start, static_cast<uint32_t>(packed_len));
  send_reliable(s, slot, start, sizeof start);

  if (s.send_log != nullptr) {
    uint8_t chunk[1 + MAP_CHUNK_BYTES];
    for (size_t offset = 0; offset < packed_len; offset += MAP_CHUNK_BYTES) {
      const size_t n = build_map_chunk(chunk, snapshot->data() + offset, packed_len - offset);
      s.send_log->push_back(SentMessage{slot, SEND_RELIABLE, std::vector<uint8_t>(chunk, chunk + n)});
    }
  }
  ENetHost* host = reinterpret_cast<ENetHost*>(s.game_host);
  if (host == nullptr) return;
  // The chunks go out from the next service of the host on, over as many
  // ticks as they need; the peer queue keeps everything sent to this peer
  // later behind them.
  if (slot >= 0) {
    ENetPeer* peer = reinterpret_cast<ENetPeer*>(s.match.players[slot].peer);
    if (peer != nullptr) peer_queue_push_map(s.peer_queues, host, peer, snapshot);
  } else {
    for (size_t i = 0; i < host_peer_count(host); i++)
      if (peer_is_connected(host_peer_at(host, i)))
        peer_queue_push_map(s.peer_queues, host, host_peer_at(host, i), snapshot);
  }
}

void refresh_map_transfer(Server& s, int max_bands) {
  if (s.map == nullptr) return;
  if (!map_stream_refresh(map_stream_cache(), *s.map, max_bands)) std::exit(-1);
}

void send_existing_players(Server& s, int slot) {
  uint8_t m[LEN_JOIN_MAX];
  for (int b = 0; b < MAX_PLAYERS; b++) {
    const Player& p = s.match.players[b];
    if (b == slot || !p.connected || p.team < 0) continue;
    const size_t len =
        build_existing_player(m, b, p.weapon, p.tool, p.score, p.colour, p.team, p.name);
    send_to_slot(s, slot, m, len, SEND_RELIABLE);
  }
  send_state_data(s, slot);
}

void send_state_data(Server& s, int slot) {
  uint8_t m[LEN_STATE_DATA];
  std::memset(m, 0, sizeof m);
  m[0] = MSG_STATE_DATA;
  if (s.match.ops.write_mode_state != nullptr) s.match.ops.write_mode_state(s, m);
  put_colour(m, 2, s.cfg.fog_colour);
  put_colour(m, 5, s.cfg.teams[0].colour);
  put_colour(m, 8, s.cfg.teams[1].colour);
  put_team_name(m, STATE_TEAM0_NAME, s.cfg.teams[0].name);
  put_team_name(m, STATE_TEAM1_NAME, s.cfg.teams[1].name);
  // The copy for everybody (after a map change) names no recipient.
  m[1] = slot >= 0 ? static_cast<uint8_t>(slot) : NO_PLAYER;
  send_reliable(s, slot, m, sizeof m);
  // From now on the client has its time to join.
  for (int b = 0; b < MAX_PLAYERS; b++) {
    Player& p = s.match.players[b];
    if ((slot < 0 || b == slot) && p.connected && p.team < 0) start_join_deadline(s, p);
  }
}

void start_join_deadline(Server& s, Player& p) {
  p.join_deadline = s.cfg.join_timeout > 0 ? s.now + s.cfg.join_timeout : 0;
}

void drop_late_joiners(Server& s, int64_t now) {
  ENetHost* host = reinterpret_cast<ENetHost*>(s.game_host);
  for (int slot = 0; slot < MAX_PLAYERS; slot++) {
    Player& p = s.match.players[slot];
    if (!p.connected || p.team >= 0 || p.join_deadline == 0) continue;
    // The time counts from when the state data went out: while the map and
    // the state data still wait behind each other, the clock starts again.
    ENetPeer* peer = reinterpret_cast<ENetPeer*>(p.peer);
    if (host != nullptr && peer != nullptr && peer_queue_busy(s.peer_queues, host, peer)) {
      p.join_deadline = now + s.cfg.join_timeout;
      continue;
    }
    if (now >= p.join_deadline) remove_player(s, slot, REMOVE_LATE);
  }
}
