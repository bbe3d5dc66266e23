// The process record, the exported functions and the shutdown.
#include "net/peer_queue.h"
#include "shell/server.h"

#include <enet/enet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/farewell.h"
#include "net/master.h"
#include "observe/observe.h"
#include "ops/cli.h"
#include "ops/version.h"
#include "platform/platform.h"
#include "shell/console.h"
#include "base/language.h"
#include "base/log.h"
#include "world/map.h"

namespace {

constexpr int TEXT_SHUTTING_DOWN = 119;
constexpr int TEXT_VERSION = 121;
constexpr int FAREWELL_WAIT_MS = 1000;

}  // namespace

void server_init_record(Server& s, bool own_scratch) {
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  s.match.vote_target = -1;
  s.delivery = DELIVERY_DEFAULTS;
  for (int i = 0; i < MAX_PLAYERS; i++) s.match.players[i].team = -1;
  s.map = map_create(own_scratch);
  s.map_plan = MapPlan{};
  s.rotation.current = -1;
}

void server_free_record(Server& s) {
  observe_stop(s);
  fleet_end(s.fleet, 0);
  stop_map_worker(s);
  snapshot_free(s);
  peer_queues_destroy(s.peer_queues);
  s.peer_queues = nullptr;
  free_config(s.cfg);
  map_destroy(s.map);
  s.map = nullptr;
}

void server_set_map_name(Server& s, const char* path) {
  const char* base = path;
  for (const char* p = path; *p != 0; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  size_t n = std::strlen(base);
  if (n >= 4 && std::strcmp(base + n - 4, ".vxl") == 0) n -= 4;
  if (n >= sizeof s.map_name) n = sizeof s.map_name - 1;
  std::memcpy(s.map_name, base, n);
  s.map_name[n] = 0;
}

Server& the_server() {
  static Server* s = [] {
    Server* p = static_cast<Server*>(std::malloc(sizeof(Server)));
    if (p == nullptr) std::abort();
    server_init_record(*p, false);
    return p;
  }();
  return *s;
}

int server_init(Server& s, int external_deinit) {
  // From the first moment on, a stop signal waits for the loop to end it
  // cleanly (a stop during the set-up questions ends them as end of input).
  platform_install_stop_handlers();
  s.external_deinit = external_deinit;
  const LaunchOptions& launch = launch_options();
  ConfigReport report;
  load_config_layers(s.cfg, config_layers_of(launch), report);
  for (const std::string& line : report.diagnostics) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  s.match.cap_limit = s.cfg.cap_limit;
  log_set_enabled(s.cfg.logging);
  log_set_timestamps(s.cfg.log_time == 1);
  if (s.cfg.logging == 1) log_open(s.cfg.log_path);
  load_language("ZdrLang", s.cfg.language_index);
  print_line(format_text(TEXT_VERSION, zdr_version()));
  fleet_configure_server(s);
  if (launch.resume) s.resume = true;
  if (s.cfg.rotation[0] != 0) rotation_load(s.rotation, s.cfg.rotation);
  if (s.cfg.interactive == 1) return start_interactive(s) < 0 ? -2 : 0;
  return start_from_config(s) < 0 ? -1 : 0;
}

int server_run(Server& s) {
  console_input_begin();
  for (;;) {
    // A stop signal ends the loop exactly as the quit command does.
    if (platform_stop_requested()) break;
    service_pass(s);
    fleet_pass(s);
    if (!console_key_waiting()) {
      server_pass(s, clock_seconds(s), -1);
      continue;
    }
    int key = console_read_key();
    if (key >= 0 && console_poll(s, key) == -1) break;
  }
  console_input_end();
  // Players hear why they are dropped instead of timing out seconds later.
  disconnect_everybody(s, format_text(TEXT_SHUTTING_DOWN), FAREWELL_WAIT_MS);
  fleet_exit(s);
  if (s.external_deinit == 0) server_release(s);
  return 0;
}

void server_release(Server& s) {
  fleet_exit(s);
  stop_map_worker(s);
  snapshot_free(s);  // a snapshot being written is finished first
  std::free(s.edit_scratch);
  s.edit_scratch = nullptr;
  if (s.map != nullptr) {
    // Forget the freed block; a map with its own scratch goes back to that.
    if (s.map->owned_scratch != nullptr) map_attach_scratch(*s.map, s.map->owned_scratch);
    else s.map->edit.rows = nullptr, s.map->edit.scratch_block = nullptr;
  }
  free_language();
  if (s.master_host != nullptr) {
    if (s.master_peer != nullptr) master_disconnect(s);
    enet_host_destroy(s.master_host);
    s.master_host = nullptr;
    s.master_peer = nullptr;
  }
  observe_stop(s);
  if (s.game_host != nullptr) enet_host_destroy(s.game_host);
  s.game_host = nullptr;
  peer_queues_destroy(s.peer_queues);
  s.peer_queues = nullptr;
  if (s.enet_ready) enet_deinitialize();
  s.enet_ready = 0;
  if (s.cfg.logging == 1) log_close();
}

extern "C" {

int zdr_server(int external_deinit) {
  int r = init_zdr_server(external_deinit);
  if (r != 0) return r;
  return run_zdr_server();
}

int init_zdr_server(int external_deinit) { return server_init(the_server(), external_deinit); }

int run_zdr_server() { return server_run(the_server()); }

void deinit_server() { server_release(the_server()); }

}
