#include <benchmark/benchmark.h>

#include "shell/server.h"
#include "game/grenades.h"
#include "sim/grenade.h"
#include "sim/movement.h"
#include "world/map.h"

namespace {

constexpr float TICK = 1.0f / 60.0f;

// Terrain with something to run into: a flat floor and a grid of posts.
void build_course(Map& m) {
  map_fill_flat(m, 40, 0x00507050);
  for (int y = 96; y < 160; y += 4)
    for (int x = 96; x < 160; x += 4) map_add_block(m, x, y, 39, 0x00808080);
}

void BM_MovePlayers32(benchmark::State& state) {
  Map* m = map_create(true);
  build_course(*m);
  Player players[MAX_PLAYERS] = {};
  for (int i = 0; i < MAX_PLAYERS; ++i) {
    Player& p = players[i];
    p.position = p.eye = Vec3{100.5f + i * 1.7f, 100.5f + (i % 7) * 5.3f, 37.7f};
    p.forward = Vec3{0.8f, 0.6f, 0.0f};
    p.side = Vec3{-0.6f, 0.8f, 0.0f};
    p.input_forward = 1;
    p.input_left = i & 1;
    p.alive = 1;
  }
  float clock = 10.0f;
  for (auto _ : state) {
    clock += TICK;
    for (Player& p : players) {
      // Keep everybody inside the course so the probes keep hitting posts.
      if (p.position.x > 160.0f) p.position.x = 96.5f;
      if (p.position.y > 160.0f) p.position.y = 96.5f;
      p.input_jump = p.airborne ? 0 : 1;
      benchmark::DoNotOptimize(move_player(*m, p, TICK, clock));
    }
  }
  state.SetItemsProcessed(state.iterations() * MAX_PLAYERS);
  map_destroy(m);
}
BENCHMARK(BM_MovePlayers32);

// 64 grenades in flight, bouncing on the course; 32 players of both teams
// around them. Each grenade is re-armed before its fuse ends, so the
// benchmark measures flight only; explosions are measured separately.
void BM_WorldTick64Flying(benchmark::State& state) {
  Server s{};
  server_init_record(s);
  build_course(*s.map);
  s.tick.frame_time = TICK;
  s.tick.clock_now = 10.0f;
  Match& match = s.match;
  match.grenade_count = MAX_GRENADES;
  for (int i = 0; i < MAX_GRENADES; ++i)
    match.grenade_list[i] = Grenade{Vec3{100.5f + i, 120.5f, 30.0f}, Vec3{0.3f, 0.2f, 0.0f},
                                    1e9f, i % MAX_PLAYERS};
  for (auto _ : state) {
    s.tick.clock_now += TICK;
    world_tick(s);
  }
  state.SetItemsProcessed(state.iterations() * MAX_GRENADES);
  server_free_record(s);
}
BENCHMARK(BM_WorldTick64Flying);

// 64 grenades exploding in one tick among 32 live players (line tests for
// every player in reach), with the map restored between iterations.
void BM_WorldTick64Exploding(benchmark::State& state) {
  Server s{};
  server_init_record(s);
  build_course(*s.map);
  s.tick.frame_time = TICK;
  s.tick.clock_now = 10.0f;
  Match& match = s.match;
  for (int i = 0; i < MAX_PLAYERS; ++i) {
    Player& p = match.players[i];
    p.connected = p.alive = 1;
    p.team = i & 1;
    p.health = 100;
    p.position = p.eye = Vec3{110.5f + (i % 8) * 2.0f, 110.5f + (i / 8) * 2.0f, 37.7f};
  }
  for (auto _ : state) {
    state.PauseTiming();
    build_course(*s.map);
    match.grenade_count = MAX_GRENADES;
    for (int i = 0; i < MAX_GRENADES; ++i)
      match.grenade_list[i] = Grenade{Vec3{104.5f + (i % 16) * 2.0f, 104.5f + (i / 16) * 4.0f,
                                           39.5f},
                                      Vec3{}, 0.0f, i % MAX_PLAYERS};
    for (Player& p : match.players) {
      p.alive = 1;
      p.health = 1 << 30;
    }
    state.ResumeTiming();
    world_tick(s);
  }
  state.SetItemsProcessed(state.iterations() * MAX_GRENADES);
  server_free_record(s);
}
BENCHMARK(BM_WorldTick64Exploding);

}  // namespace
