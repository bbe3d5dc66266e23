// Delivery over real ENet on loopback, each case twice in the same run: as
// the server paces it ("paced") and with every map handed to ENet at once
// ("at_once", the server's own queue set without any limit, which is the
// plain way of queueing a whole transfer in the tick that starts it).
//
//   one join: ticks from connect to StateData;
//   32 joins at once: ticks to the last StateData, longest tick meanwhile;
//   a map change with 32 connected peers: ticks from the map going out to
//     the last StateData, longest tick meanwhile;
//   a far player (120 ms each way through a delaying relay) joining while
//     240 reliable relays a second go to everybody: his lag after joining.
//
// Every case runs in real time at 60 ticks a second, each tick one whole
// main-loop pass, with the clients reading and answering in between; times
// are given in ticks (1/60 s each). The longest tick is given in wall time
// (the server's own tick figures) and in processor time (what the tick's
// work cost, whatever else the machine ran).
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "net/enet_fields.h"
#include "game/join_messages.h"
#include "net/join.h"
#include "net/messages.h"
#include "net/peer_queue.h"
#include "net/send.h"
#include "platform/platform.h"
#include "shell/server.h"
#include "observe/tick_metrics.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"
#include "tests/support/udp_relay.h"
#include "world/float.h"
#include "world/map.h"

namespace {

constexpr uint16_t BENCH_PORT = 34640;  // 34640..34659
constexpr DeliveryLimits AT_ONCE{SIZE_MAX, DELIVERY_DEFAULTS.events_per_tick, SIZE_MAX, 1e9,
                                 DELIVERY_DEFAULTS.enet_socket_seconds, DELIVERY_DEFAULTS.query_socket_seconds};

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A generated map as the start or a map change loads it, with its copy for
// transfers prepared.
void load_generated_map(Server& s, uint32_t seed) {
  map_generate(*s.map, seed);
  map_decode_loaded(*s.map);
  map_remove_all_floating(*s.map);
  refresh_map_transfer(s.net, MAP_STREAM_BANDS);
}

struct Bench {
  std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
  std::unique_ptr<LiveServer> live;
  std::vector<TestClient*> clients;  // serviced after every tick
  uint64_t ticks = 0;
  double longest_cpu_ms = 0;  // processor time of the longest tick since reset
  Bench(uint16_t port, bool at_once) {
    enet_without_block_counting();
    live = std::make_unique<LiveServer>(port);
    Server& s = live->s();
    load_generated_map(s, 12345);
    if (at_once) {
      s.net.delivery = AT_ONCE;
      peer_queues_destroy(s.net.peer_queues);
      s.net.peer_queues =
          peer_queues_create(host_peer_count(reinterpret_cast<ENetHost*>(s.net.game_host)), s.net.delivery);
    }
  }
  Server& s() { return live->s(); }
  void reset_tick_figures() {
    std::memset(&s().metrics, 0, sizeof s().metrics);
    longest_cpu_ms = 0;
  }
  double longest_tick_ms() { return metrics_summary(s().metrics).max_ms; }
  // One main-loop pass on an injected clock, then the clients read and
  // answer (every half millisecond, as clients of their own would) until the
  // next tick is due, 1/60 s after this one began.
  Clock::time_point next_due = Clock::now();
  std::function<void()> after_service;  // sees what the clients just received
  void tick() {
    const double cpu = platform_thread_cpu_seconds();
    server_pass(s(), live->clock, live->wall, false);
    longest_cpu_ms = std::max(longest_cpu_ms, 1000 * (platform_thread_cpu_seconds() - cpu));
    float next = live->clock + 1.0f / 60.0f;
    while (next - live->clock < 1.0f / 60.0f) next = std::nextafter(next, 1e30f);
    live->clock = next;
    if (++ticks % 60 == 0) live->wall += 1;
    next_due += std::chrono::microseconds(16667);
    if (next_due < Clock::now()) next_due = Clock::now();
    do {
      for (TestClient* c : clients) c->service();
      if (after_service) after_service();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    } while (Clock::now() < next_due);
  }
  // Ticks until pred holds (at most 100,000); the ticks it took.
  template <typename Pred>
  uint64_t ticks_until(Pred pred) {
    const uint64_t start = ticks;
    while (!pred() && ticks - start < 100000) tick();
    return ticks - start;
  }
  TestClient& connect(TestClient& c) {
    clients.push_back(&c);
    c.begin_connect(live->port, live->checksum);
    return c;
  }
};

const char* mode_name(int64_t at_once) { return at_once ? "at_once" : "paced"; }

void BM_OneJoin(benchmark::State& state) {
  const bool at_once = state.range(0) != 0;
  Bench b(BENCH_PORT + (at_once ? 1 : 0), at_once);
  double ticks = 0;
  int joins = 0;
  for (auto _ : state) {
    for (int i = 0; i < 5; i++) {
      TestClient c;
      b.connect(c);
      ticks += static_cast<double>(b.ticks_until([&] { return c.count_of(MSG_STATE_DATA) > 0; }));
      joins++;
      c.disconnect();
      b.ticks_until([&] { return b.s().match.player_count == 0; });
      b.clients.clear();
    }
  }
  state.SetLabel(mode_name(at_once));
  state.counters["ticks_to_state"] = ticks / joins;
}
BENCHMARK(BM_OneJoin)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void report_ticks(benchmark::State& state, Bench& b, bool at_once, uint64_t ticks) {
  state.SetLabel(mode_name(at_once));
  state.counters["ticks_to_last_state"] = static_cast<double>(ticks);
  state.counters["seconds_at_60Hz"] = static_cast<double>(ticks) / 60.0;
  state.counters["longest_tick_ms"] = b.longest_tick_ms();
  state.counters["longest_tick_cpu_ms"] = b.longest_cpu_ms;
  state.counters["us_per_chunk"] = 1e6 * peer_queues_figures(b.s().net.peer_queues).seconds_per_chunk;
}

// Connects n clients at once; returns the ticks until each has StateData.
uint64_t join_all(Bench& b, std::vector<std::unique_ptr<TestClient>>& clients, size_t n) {
  for (size_t i = 0; i < n; i++) {
    clients.push_back(std::make_unique<TestClient>());
    b.connect(*clients.back());
  }
  return b.ticks_until([&] {
    for (auto& c : clients)
      if (c->count_of(MSG_STATE_DATA) == 0) return false;
    return true;
  });
}

void BM_Joins32(benchmark::State& state) {
  const bool at_once = state.range(0) != 0;
  Bench b(BENCH_PORT + 2 + (at_once ? 1 : 0), at_once);
  std::vector<std::unique_ptr<TestClient>> clients;
  uint64_t ticks = 0;
  for (auto _ : state) {
    b.reset_tick_figures();
    ticks = join_all(b, clients, 32);
  }
  report_ticks(state, b, at_once, ticks);
}
BENCHMARK(BM_Joins32)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MapChange32(benchmark::State& state) {
  const bool at_once = state.range(0) != 0;
  Bench b(BENCH_PORT + 4 + (at_once ? 1 : 0), at_once);
  std::vector<std::unique_ptr<TestClient>> clients;
  join_all(b, clients, 32);
  for (size_t i = 0; i < clients.size(); i++)
    clients[i]->join(static_cast<int>(i % 2), 0, "bench");
  for (int i = 0; i < 120; i++) b.tick();
  uint64_t ticks = 0;
  for (auto _ : state) {
    // A new map, loaded and its copy for transfers prepared as the timed
    // change does it; what is measured starts when it goes out.
    load_generated_map(b.s(), 777);
    std::vector<size_t> states_before;
    for (auto& c : clients) states_before.push_back(c->count_of(MSG_STATE_DATA));
    b.reset_tick_figures();
    send_map(b.s().net, -1);
    send_state_data(b.s(), -1);
    ticks = b.ticks_until([&] {
      for (size_t i = 0; i < clients.size(); i++)
        if (clients[i]->count_of(MSG_STATE_DATA) == states_before[i]) return false;
      return true;
    });
  }
  report_ticks(state, b, at_once, ticks);
}
BENCHMARK(BM_MapChange32)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The console's map change with 32 joined players, as the main loop does it:
// announced, then performed at its second. Measured from the announcement:
// the longest tick (wall and processor time) until every client has the new
// map's state data, and the seconds from the change's tick to that moment.
void BM_TimedMapChange32(benchmark::State& state) {
  Bench b(BENCH_PORT + 10, false);
  std::vector<std::unique_ptr<TestClient>> clients;
  join_all(b, clients, 32);
  for (size_t i = 0; i < clients.size(); i++)
    clients[i]->join(static_cast<int>(i % 2), 0, "bench");
  for (int i = 0; i < 120; i++) b.tick();
  Map* next = map_create(true);
  map_generate(*next, 777);
  platform_make_directory("vxl");
  map_save_vxl(*next, "vxl/next.vxl");
  map_destroy(next);
  uint64_t ticks = 0;
  for (auto _ : state) {
    std::vector<size_t> states_before;
    for (auto& c : clients) states_before.push_back(c->count_of(MSG_STATE_DATA));
    b.reset_tick_figures();
    schedule_map_change(b.s(), "vxl/next.vxl", MapPlan{});
    // Due two seconds on instead of ten: the worker needs far less.
    b.s().map_change_time = b.s().last_second + 2;
    b.ticks_until([&] { return b.s().map_change_time == 0; });
    ticks = b.ticks_until([&] {
      for (size_t i = 0; i < clients.size(); i++)
        if (clients[i]->count_of(MSG_STATE_DATA) == states_before[i]) return false;
      return true;
    });
  }
  report_ticks(state, b, false, ticks);
}
BENCHMARK(BM_TimedMapChange32)->Iterations(1)->Unit(benchmark::kMillisecond);

// A reliable relay to everybody, numbered in x and y.
void relay_numbered(Server& s, uint32_t seq) {
  uint8_t m[LEN_BLOCK_ACTION];
  build_block_action(m, 0, 1, static_cast<int32_t>(seq & 0xFFFF), static_cast<int32_t>(seq >> 16), 5);
  send_to_all(s, m, sizeof m, SEND_RELIABLE);
}

void BM_FarPlayer(benchmark::State& state) {
  const bool at_once = state.range(0) != 0;
  const uint16_t port = BENCH_PORT + 6 + (at_once ? 2 : 0);
  constexpr int ONE_WAY_MS = 120;
  constexpr double MEASURE_S = 5.0;
  Bench b(port, at_once);
  UdpRelay relay(static_cast<uint16_t>(port + 1), port, ONE_WAY_MS);
  TestClient far;
  b.clients.push_back(&far);
  std::vector<Clock::time_point> sent_at;
  std::vector<double> lags;
  double state_s = 0, join_answer_ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    bool joined = false, asked = false;
    Clock::time_point asked_at, joined_at;
    size_t seen = 0;
    // Arrivals are stamped the moment the client reads them.
    b.after_service = [&] {
      for (; seen < far.received.size(); seen++) {
        const Message& m = far.received[seen];
        if (m[0] == MSG_STATE_DATA && !asked) {
          state_s = ms_since(start) / 1000;
          far.join(0, 0, "far");
          asked = true;
          asked_at = Clock::now();
        } else if (m[0] == MSG_CREATE_PLAYER && asked && !joined) {
          joined = true;
          joined_at = Clock::now();
          join_answer_ms = ms_since(asked_at);
        } else if (m[0] == MSG_BLOCK_ACTION && joined) {
          const uint32_t seq = get_u32(m.data(), 4) | get_u32(m.data(), 8) << 16;
          if (seq < sent_at.size())
            lags.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent_at[seq]).count() -
                           ONE_WAY_MS);
        }
      }
    };
    far.begin_connect(relay.port(), b.live->checksum);
    while (!joined || ms_since(joined_at) < MEASURE_S * 1000) {
      if (ms_since(start) > 60000) break;
      for (int i = 0; i < 4; i++) {  // 240 a second
        relay_numbered(b.s(), static_cast<uint32_t>(sent_at.size()));
        sent_at.push_back(Clock::now());
      }
      b.tick();
    }
    b.after_service = nullptr;
  }
  std::sort(lags.begin(), lags.end());
  auto at = [&](double p) { return lags.empty() ? -1.0 : lags[static_cast<size_t>(p * (lags.size() - 1))]; };
  state.SetLabel(mode_name(at_once));
  state.counters["state_data_s"] = state_s;
  state.counters["join_answer_ms"] = join_answer_ms;
  state.counters["lag_over_one_way_p50_ms"] = at(0.5);
  state.counters["lag_over_one_way_p99_ms"] = at(0.99);
  state.counters["lag_over_one_way_max_ms"] = at(1.0);
  state.counters["relays_measured"] = static_cast<double>(lags.size());
}
BENCHMARK(BM_FarPlayer)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
