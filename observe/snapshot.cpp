#include "observe/snapshot.h"

#include <enet/enet.h>

#include <cstring>

#include "net/peer_queue.h"
#include "net/send.h"
#include "shell/server.h"

namespace {

// The ring of the last minute's ticks, as one mean and one maximum per
// second (60 ticks), oldest first.
void take_chart(const TickMetrics& m, ObserveSnapshot& out) {
  const int seconds = m.count / 60;
  out.chart_count = seconds < CHART_SECONDS ? seconds : CHART_SECONDS;
  const int first = (m.next - out.chart_count * 60 + METRICS_TICKS * 2) % METRICS_TICKS;
  for (int sec = 0; sec < out.chart_count; sec++) {
    float sum = 0.0f, max = 0.0f;
    for (int t = 0; t < 60; t++) {
      const float v = m.work_ms[(first + sec * 60 + t) % METRICS_TICKS];
      sum += v;
      if (v > max) max = v;
    }
    out.chart_mean_ms[sec] = sum / 60.0f;
    out.chart_max_ms[sec] = max;
  }
}

int map_transfers(const Server& s) {
  const ENetHost* host = reinterpret_cast<const ENetHost*>(s.game_host);
  if (host == nullptr) return 0;
  int n = 0;
  for (const ENetPeer* p = host->peers; p < &host->peers[host->peerCount]; p++)
    if (peer_queue_busy(s.peer_queues, host, p)) n++;
  return n;
}

}  // namespace

void snapshot_take(const Server& s, ObserveSnapshot& out) {
  const Match& m = s.match;
  std::memcpy(out.server_name, s.server_name, sizeof out.server_name);
  std::memcpy(out.map_name, s.map_name, sizeof out.map_name);
  out.clock = s.clock_now;
  out.wall = s.now;
  out.mode = m.game_mode;
  out.max_players = static_cast<int32_t>(s.max_players);
  out.connected = m.player_count;
  out.team_score[0] = m.team_score[0];
  out.team_score[1] = m.team_score[1];
  out.cap_limit = m.cap_limit;
  for (int t = 0; t < 2; t++) {
    std::memcpy(out.team_name[t], s.cfg.teams[t].name, sizeof out.team_name[t]);
    out.team_rgb[t][0] = s.cfg.teams[t].colour[2];
    out.team_rgb[t][1] = s.cfg.teams[t].colour[1];
    out.team_rgb[t][2] = s.cfg.teams[t].colour[0];
    out.spawn[t] = m.team_spawn_area[t];
  }
  out.objective_count = m.objective_count <= MAX_OBJECTIVES ? m.objective_count : MAX_OBJECTIVES;
  for (uint32_t i = 0; i < out.objective_count; i++) {
    const Objective& o = m.objectives[i];
    out.objectives[i] = SnapshotObjective{o.x, o.y, o.z, o.holder, o.capturing_team, o.capture_progress};
  }
  out.player_count = 0;
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = m.players[i];
    if (!p.connected || p.team < 0) continue;
    SnapshotPlayer& sp = out.players[out.player_count++];
    sp.slot = i;
    std::memcpy(sp.name, p.name, sizeof sp.name);
    sp.name[sizeof sp.name - 1] = 0;
    sp.team = team_side(p.team);
    sp.score = p.score;
    sp.rtt_ms = net_round_trip_time(s, i);
    sp.alive = p.alive;
    sp.x = p.position.x, sp.y = p.position.y, sp.z = p.position.z;
  }
  overlay_from_server(s, out.overlay);

  const TickMetrics& t = s.metrics;
  out.ticks_total = t.ticks_total;
  out.late_ticks_total = t.late_total;
  out.work_seconds_total = t.work_seconds_total;
  std::memcpy(out.work_buckets, t.work_buckets, sizeof out.work_buckets);
  out.last_minute = metrics_summary(t);
  take_chart(t, out);

  std::memcpy(out.messages_received, s.counters.messages_received, sizeof out.messages_received);
  out.joins_total = s.counters.joins;
  out.map_transfers = map_transfers(s);
}
