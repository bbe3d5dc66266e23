// The remote console's cost to the tick and its round trip:
//   idle: what every tick pays while the remote console is on and nobody
//     sends anything (two looks into rings and one at a counter);
//   round trip: a logged-in client's command ("players", no players) and
//     end mark over loopback TCP until the end mark is back (no bound on
//     commands per second: a connection meets it after 10), with the tick's
//     side called in a tight loop, so the figure is the remote path itself
//     (network thread, rings, the command's run and answer) without the
//     wait for the next tick, which adds at most one tick (16.7 ms).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "ops/rcon.h"
#include "ops/rcon_client.h"
#include "shell/remote_console.h"
#include "shell/server.h"

namespace {

constexpr uint16_t BENCH_RCON_PORT = 41398;

// A server record with its remote console on (s.remote.server null when it
// did not start). Without the commands-per-second bound, which a client
// sending command after command would otherwise measure.
struct Remote {
  std::unique_ptr<Server> record = std::make_unique<Server>();
  Server& s = *record;
  Remote() {
    server_init_record(s);
    RconSettings settings;
    settings.address = "127.0.0.1:" + std::to_string(BENCH_RCON_PORT);
    settings.password = "bench";
    settings.commands_per_second = 0.0;
    s.remote.server = rcon_start(settings);
  }
  ~Remote() {
    remote_console_stop(s);
    server_free_record(s);
  }
};

// The console's reports go to /dev/null while f runs (the figures go to stdout after).
template <typename F>
void quietly(F f) {
  std::cout.flush();
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  f();
  std::fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
}

void BM_RemoteConsoleTickIdle(benchmark::State& state) {
  Remote r;
  if (r.s.remote.server == nullptr) {
    state.SkipWithError("the remote console did not start");
    return;
  }
  quietly([&] {
    for (auto _ : state) remote_console_tick(r.s);
  });
}
BENCHMARK(BM_RemoteConsoleTickIdle);

void BM_RemoteCommandRoundTrip(benchmark::State& state) {
  Remote r;
  RconClient c;
  if (r.s.remote.server == nullptr || rcon_client_connect(c, "127.0.0.1", BENCH_RCON_PORT) != RCON_CLIENT_OK) {
    state.SkipWithError("the remote console did not start");
    return;
  }
  bool ok = true;
  quietly([&] {
    // The login's verdict needs the tick's side only for its report.
    if (rcon_client_send_packet(c, 1, RCON_AUTH, "bench")) {
      RconReply reply;
      while (rcon_client_read(c, reply, 5.0) && reply.type != RCON_AUTH_RESPONSE) {
      }
      ok = reply.type == RCON_AUTH_RESPONSE && reply.id == 1;
    }
    int32_t id = 10;
    for (auto _ : state) {
      if (!ok) break;
      std::string both;
      rcon_append_packet(both, id, RCON_EXEC_COMMAND, "players", 7);
      rcon_append_packet(both, id + 1, RCON_RESPONSE_VALUE, "", 0);
      rcon_client_send(c, both.data(), both.size());
      bool ended = false;
      while (!ended) {
        remote_console_tick(r.s);
        RconReply reply;
        while (rcon_client_read(c, reply, 0.0))
          if (reply.id == id + 1) ended = true;
      }
      id += 2;
    }
  });
  if (!ok) state.SkipWithError("login refused");
}
BENCHMARK(BM_RemoteCommandRoundTrip)->UseRealTime();

}  // namespace
