#include "tests/support/golden_session.h"

#include <enet/enet.h>

#include <array>
#include <cmath>
#include <cstdio>

#include "game/match.h"
#include "net/connection.h"
#include "net/join.h"
#include "net/map_stream.h"
#include "shell/console.h"
#include "base/rng.h"
#include "shell/server.h"
#include "tests/support/send_log.h"
#include "tests/support/test_server.h"
#include "world/map.h"

struct GoldenState {
  TempDir dir;  // banlist.txt, adminlist.txt and vxl/ stay private
  Server server;
  std::vector<SentMessage> log;
  // Peer records for admission only: never given to ENet (no host), so a
  // send to one is refused at its disconnected state and goes nowhere.
  std::array<ENetPeer, MAX_PLAYERS> peers{};
  size_t peers_used = 0;
  float clock = 1.0f;
  int64_t wall = 1000000;
  uint64_t passes = 0;
};

namespace {

// Pillars of varied heights and colours in a corner no spawn area or
// objective reaches, so that the map transfer runs to many chunks.
void add_pillars(Map& m) {
  uint32_t state = 12345u;
  for (int x = 200; x < 264; x++)
    for (int y = 8; y < 72; y++) {
      state = state * 1103515245u + 12345u;
      const int height = static_cast<int>((state >> 16) % 6u);
      const uint32_t colour = (state >> 8) & 0x00FFFFFFu;
      for (int z = 39; z > 39 - height; z--) map_add_block(m, x, y, z, colour ^ static_cast<uint32_t>(z));
    }
}

}  // namespace

GoldenSession::GoldenSession(uint32_t seed) : st(new GoldenState) {
  Server& s = st->server;
  server_init_record(s);
  set_send_log(s, &st->log);
  s.net.admission.max_players = MAX_PLAYERS;
  s.net.admission.build_checksum = 0x601DE11u;
  s.cfg.cap_limit = 10;
  s.match.cap_limit = 10;
  const uint8_t fog[3] = {0x10, 0x20, 0x30}, c0[3] = {0xFF, 0x00, 0x00}, c1[3] = {0x00, 0xFF, 0x00};
  for (int i = 0; i < 3; i++) {
    s.cfg.game.fog_colour[i] = fog[i];
    s.cfg.game.teams[0].colour[i] = c0[i];
    s.cfg.game.teams[1].colour[i] = c1[i];
  }
  std::snprintf(s.cfg.game.teams[0].name, sizeof s.cfg.game.teams[0].name, "%s", "Blue");
  std::snprintf(s.cfg.game.teams[1].name, sizeof s.cfg.game.teams[1].name, "%s", "Green");
  // The joins' compressed copy of the map is process-wide and keyed by the
  // map record's address: an earlier test's map at the same address would
  // leave bands compressed at another level.
  map_stream_cache() = MapStreamCache{};
  zdr_srand(seed);
  map_fill_flat(*s.map, 40, 0x7F406080u);
  add_pillars(*s.map);
  install_game_mode(s.match, MODE_CTF);
  if (s.match.ops.place_objectives != nullptr) s.match.ops.place_objectives(s);
}

GoldenSession::~GoldenSession() {
  server_free_record(st->server);
  map_stream_cache() = MapStreamCache{};
}

int GoldenSession::connect(uint32_t address) {
  if (st->peers_used >= st->peers.size()) return -1;
  ENetPeer& peer = st->peers[st->peers_used++];
  peer.address.host = ENET_HOST_TO_NET_32(address);
  peer.eventData = st->server.net.admission.build_checksum;
  handle_connect(st->server.net, &peer);
  return player_of_peer(&peer);
}

void GoldenSession::receive(int slot, const std::vector<uint8_t>& bytes) {
  dispatch_client_message(st->server.net, slot, bytes.data(), bytes.size());
}

void GoldenSession::tick(int n) {
  for (int i = 0; i < n; i++) {
    // A map change is prepared by a worker while it is announced; the script
    // runs far faster than the clock it injects, so each pass waits until
    // the worker is done, as ten real seconds would.
    map_prep_wait(st->server);
    server_pass(st->server, st->clock, st->wall, false);
    // One tick later, rounded up so that every pass is due.
    float next = st->clock + 1.0f / 60.0f;
    while (next - st->clock < 1.0f / 60.0f) next = std::nextafter(next, 1e30f);
    st->clock = next;
    if (++st->passes % 60 == 0) st->wall += 1;
  }
}

void GoldenSession::console(const char* line) { console_run_line(st->server, line); }

void GoldenSession::write_flat_map(const char* path, int top_z, int x, int y, int column_top_z) {
  Map* m = map_create(true);
  map_fill_flat(*m, top_z, 0x00808080u);
  for (int z = top_z - 1; z >= column_top_z; z--) map_add_block(*m, x, y, z, 0x00C02040u);
  map_save_vxl(*m, path);
  map_destroy(m);
}

GoldenPoint GoldenSession::position(int slot) const {
  const Vec3& v = st->server.match.players[slot].position;
  return GoldenPoint{v.x, v.y, v.z};
}

GoldenPoint GoldenSession::objective(int index) const {
  const Objective& o = st->server.match.objectives[index];
  return GoldenPoint{o.x, o.y, o.z};
}

std::vector<GoldenMessage> GoldenSession::take_sent() {
  std::vector<GoldenMessage> out;
  out.reserve(st->log.size());
  for (SentMessage& m : st->log) out.push_back(GoldenMessage{m.to, m.flags, std::move(m.data)});
  st->log.clear();
  return out;
}
