// What the outside view costs. In the tick: one snapshot publication with
// 32 joined players, one tick's share of redrawing the map's picture, one
// status reply. On the HTTP thread: status.json, metrics and the map PNG.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "observe/map_image.h"
#include "observe/observe.h"
#include "observe/query.h"
#include "observe/render_text.h"
#include "shell/server.h"
#include "world/map.h"

namespace {

// Each benchmark builds its own server record with a generated map, a capture-the-flag match and
// every player slot filled, then times one piece of the outside view against it. Two benchmarks
// drive the publishing and redrawing done in the tick, and one parses a query and answers it from
// the server's query view. The last three fetch the latest snapshot once, before timing, and only
// read from it. Observation is created after the map, players and metrics are in place, and
// stopped before the record is freed.
struct ObserveFixture {
  std::unique_ptr<Server> s = std::make_unique<Server>();
  ObserveFixture() {
    server_init_record(*s);
    map_generate(*s->map, 4242);
    map_decode_loaded(*s->map);
    install_game_mode(s->match, MODE_CTF);
    s->match.ops.place_objectives(*s);
    s->net.admission.max_players = 32;
    std::strcpy(s->server_name, "bench");
    for (int i = 0; i < MAX_PLAYERS; i++) {
      Player& p = s->match.players[i];
      p.connected = 1, p.alive = 1, p.team = i % 2, p.score = i;
      p.position = Vec3{10.0f + 15.0f * static_cast<float>(i), 200.0f, 30.0f};
      std::snprintf(s->slots[i].name, sizeof s->slots[i].name, "player%02d", i);
    }
    s->match.player_count = MAX_PLAYERS;
    // The first figure cycles from 0 to 0.0012 (t = 9 gives 0.0004), so the recorded ticks are not
    // all alike.
    for (int t = 0; t < METRICS_TICKS; t++) metrics_record(s->metrics, 0.0002f * static_cast<float>(t % 7), 0.0167f);
    observe_create(*s);
  }
  ~ObserveFixture() {
    observe_stop(*s);
    server_free_record(*s);
  }
};

void BM_PublishSnapshot(benchmark::State& state) {
  ObserveFixture f;
  for (auto _ : state) observe_publish(*f.s);
}
BENCHMARK(BM_PublishSnapshot);

void BM_PictureBandsOfOneTick(benchmark::State& state) {
  ObserveFixture f;
  for (auto _ : state) {
    // Marked again on each pass, otherwise the bands drawn by earlier passes would no longer be
    // due; the marking is part of the timed work.
    map_mark_all_changed(*f.s->map);
    f.s->observe->drawing = true;  // mid-redraw: only the tick's share is drawn
    observe_refresh_picture(*f.s, PICTURE_BANDS_PER_TICK);
  }
}
BENCHMARK(BM_PictureBandsOfOneTick);

void BM_StatusReply(benchmark::State& state) {
  ObserveFixture f;
  const char req[] = "\xff\xff\xff\xffgetstatus 12345678";
  char out[QUERY_REPLY_MAX];
  for (auto _ : state) {
    // The - 1 leaves out the string's closing NUL, so the request is 4 + 18 = 22 bytes long.
    const QueryRequest q = parse_query(reinterpret_cast<const uint8_t*>(req), sizeof req - 1);
    benchmark::DoNotOptimize(build_query_reply(f.s->query.view, q, out, sizeof out));
  }
}
BENCHMARK(BM_StatusReply);

void BM_StatusJson(benchmark::State& state) {
  ObserveFixture f;
  const auto snap = observe_latest(*f.s->observe);
  for (auto _ : state) benchmark::DoNotOptimize(status_json(*snap));
}
BENCHMARK(BM_StatusJson);

void BM_MetricsText(benchmark::State& state) {
  ObserveFixture f;
  const auto snap = observe_latest(*f.s->observe);
  for (auto _ : state) benchmark::DoNotOptimize(metrics_text(*snap, 1 << 20));
}
BENCHMARK(BM_MetricsText);

void BM_MapPng(benchmark::State& state) {
  ObserveFixture f;
  const auto snap = observe_latest(*f.s->observe);
  std::vector<uint8_t> rgb(MAP_IMAGE_BYTES), png;
  for (auto _ : state) {
    // The overlay is drawn into the buffer it is given, so each pass starts from a fresh copy; the
    // snapshot's picture stays unmarked and overlays do not pile up.
    std::memcpy(rgb.data(), snap->picture->rgb, MAP_IMAGE_BYTES);
    map_draw_overlay(rgb.data(), snap->overlay);
    png_encode_rgb(rgb.data(), 512, 512, png, static_cast<int>(state.range(0)));
  }
  // Size of the last pass's PNG, to weigh against the time for each argument given to the encoder.
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_MapPng)->Arg(1)->Arg(6);

}  // namespace
