// The process record, the exported functions and the shutdown.
#include "net/peer_queue.h"
#include "shell/server.h"

#include <enet/enet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "game/chat.h"
#include "game/seam.h"
#include "net/connection.h"
#include "net/farewell.h"
#include "net/send.h"
#include "net/master.h"
#include "observe/observe.h"
#include "ops/cli.h"
#include "ops/version.h"
#include "platform/platform.h"
#include "shell/console.h"
#include "shell/idle.h"
#include "base/language.h"
#include "base/log.h"
#include "base/log_events.h"
#include "world/map.h"

namespace {

constexpr int TEXT_SHUTTING_DOWN = 119;
constexpr int TEXT_VERSION = 121;
constexpr int TEXT_STOPS = 222;
constexpr int TEXT_BY_QUIT = 257;
constexpr int TEXT_BY_SIGNAL = 258;
constexpr int TEXT_BY_FAILED_START = 259;
constexpr int TEXT_CONFIG_TOO_LARGE = 290;
constexpr int TEXT_CONFIG_UNREADABLE = 291;
constexpr int TEXT_BY_FATAL_ERROR = 231;
constexpr int FAREWELL_WAIT_MS = 1000;

// Whether the stop line was said: a process ending without it (a fatal
// error ends it at once, from anywhere) says so on its way out.
bool stop_reported = false;

// The stop line: why the server stops, on the console and in the log.
void report_stop(int reason_text, const char* reason, int sig, const LogEvent& event) {
  stop_reported = true;
  const std::string why = reason_text == TEXT_BY_SIGNAL ? format_text(reason_text, platform_signal_name(sig))
                                                        : format_text(reason_text);
  print_event(event, format_text(TEXT_STOPS, why.c_str()),
              {{"reason", reason}, {"signal", sig != 0 ? platform_signal_name(sig) : ""}});
}

void report_stop_at_exit() {
  if (stop_reported || log_state() != LOG_OPEN) return;
  report_stop(TEXT_BY_FATAL_ERROR, "fatal", 0, EVENT_STOP_FAILED);
  log_close();
}

// Status queries are answered from this copy, made before every receive of
// the game host, so a reply says what the live state was when it arrived.
void refresh_query_view(void* context) {
  const Server& s = *static_cast<const Server*>(context);
  QueryView& v = const_cast<Server&>(s).query.view;
  std::memcpy(v.hostname, s.server_name, sizeof v.hostname);
  std::memcpy(v.map_name, s.map_name, sizeof v.map_name);
  v.game_mode = s.match.game_mode;
  v.player_count = s.match.player_count;
  v.max_players = s.net.admission.max_players;
  v.team_score[0] = s.match.team_score[0];
  v.team_score[1] = s.match.team_score[1];
  v.clock_now = s.tick.clock_now;
  for (int i = 0; i < MAX_PLAYERS; i++) {
    const Player& p = s.match.players[i];
    QueryPlayer& q = v.players[i];
    q.listed = p.connected && p.team >= 0;
    if (!q.listed) continue;
    q.score = p.score;
    q.round_trip_ms = net_round_trip_time(s.net.out, i);
    std::memcpy(q.name, s.net.slots[i].name, sizeof q.name);
    q.team = p.team;
  }
}

}  // namespace

void server_init_record(Server& s, bool own_scratch) {
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  s.match.vote_target = -1;
  for (int i = 0; i < MAX_PLAYERS; i++) s.match.players[i].team = -1;
  s.map = map_create(own_scratch);
  // The game's view lends it the network side's slots and outbox and the
  // configuration's game settings; the network side calls it through the seam.
  s.net.delivery = DELIVERY_DEFAULTS;
  s.net.out.net = &s.net;
  s.net.map = s.map;
  s.net.seam = game_seam(s);
  s.net.datagrams = DatagramHook{query_answer, &s.query, refresh_query_view, &s, query_room};
  s.query.limits.key = std::random_device{}();
  s.slots = s.net.slots;
  s.out = &s.net.out;
  s.settings = &s.cfg.game;
  s.counters = &s.net.counters;
  s.map_plan = MapPlan{};
  s.rotation.current = -1;
}

void server_configure_net(Server& s) {
  s.net.port = s.cfg.port;
  s.net.status_query = s.cfg.status_query;
  s.net.admission.max_per_address = s.cfg.max_per_address;
  s.net.admission.join_timeout = s.cfg.join_timeout;
}

void server_free_record(Server& s) {
  stats_link_stop(s);
  observe_stop(s);
  stats_link_free(s);
  fleet_end(s.fleet, 0);
  stop_map_worker(s);
  snapshot_free(s);
  peer_queues_destroy(s.net.peer_queues);
  s.net.peer_queues = nullptr;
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

namespace {

// The record of the exported functions, which take no record of their own.
Server& process_server() {
  static Server* s = [] {
    Server* p = static_cast<Server*>(std::malloc(sizeof(Server)));
    if (p == nullptr) std::abort();
    server_init_record(*p, false);
    return p;
  }();
  return *s;
}

const LaunchOptions NO_LAUNCH_OPTIONS;

// A configuration that is there but refused unread is meant all the same:
// the server would run on other values than the operator wrote. Said once
// the language is loaded; true when the start ends here.
bool config_refused(const ConfigReport& report, const LaunchOptions& launch) {
  if (!report.file_refused) return false;
  const int text = report.file_state == FILE_READ_TOO_LARGE ? TEXT_CONFIG_TOO_LARGE : TEXT_CONFIG_UNREADABLE;
  print_line(format_text(text, config_layers_of(launch).file));
  return true;
}

int start_configured(Server& s, const LaunchOptions& launch) {
  fleet_configure_server(s);
  if (launch.resume) s.resume = true;
  if (s.cfg.rotation[0] != 0) rotation_load(s.rotation, s.cfg.rotation);
  return s.cfg.interactive == 1 ? (start_interactive(s) < 0 ? -2 : 0) : (start_from_config(s) < 0 ? -1 : 0);
}

}  // namespace

int server_main(const LaunchOptions& options) {
  platform_keep_large_blocks_mapped();
  process_server().launch = &options;
  return zdr_server(0);
}

int server_init(Server& s, int external_deinit) {
  // From the first moment on, a stop signal waits for the loop to end it
  // cleanly (a stop during the set-up questions ends them as end of input).
  platform_install_stop_handlers();
  s.external_deinit = external_deinit;
  const LaunchOptions& launch = s.launch != nullptr ? *s.launch : NO_LAUNCH_OPTIONS;
  ConfigReport report;
  load_config_layers(s.cfg, config_layers_of(launch), report);
  for (const std::string& line : report.diagnostics) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  s.match.cap_limit = s.cfg.cap_limit;
  log_set_enabled(s.cfg.logging);
  log_set_timestamps(s.cfg.log_time == 1);
  log_set_format(s.cfg.log_format);
  if (s.cfg.logging == 1) {
    log_open(s.cfg.log_path);
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(report_stop_at_exit) == 0;
  }
  stop_reported = false;
  // What stderr said of the configuration is in the log too.
  for (const std::string& line : report.diagnostics) log_event(EVENT_CONFIG_PROBLEM, line.c_str());
  load_language("ZdrLang", s.cfg.language_index);
  print_line(format_text(TEXT_VERSION, zdr_version()));
  const int r = config_refused(report, launch) ? -1 : start_configured(s, launch);
  if (r != 0) {
    report_stop(TEXT_BY_FAILED_START, "failed_start", 0, EVENT_STOP_FAILED);
    if (s.cfg.logging == 1) log_close();
  }
  return r;
}

int server_run(Server& s) {
  console_input_begin();
  int sig = 0;
  for (;;) {
    // A stop signal ends the loop exactly as the quit command does.
    if (platform_stop_requested()) {
      sig = platform_stop_signal();
      break;
    }
    service_pass(s);
    fleet_pass(s);
    if (!console_key_waiting()) {
      // Nobody there and nothing due soon: sleep through the ticks.
      if (server_idle_pass(s)) continue;
      if (server_pass(s, clock_seconds(s), -1)) s.idle_woken = false;
      if (s.quit_requested) break;
      continue;
    }
    int key = console_read_key();
    if (key >= 0 && console_poll(s, key) == -1) break;
  }
  console_input_end();
  service_stopping(s.service);
  if (sig != 0) report_stop(TEXT_BY_SIGNAL, "signal", sig, text_event(TEXT_STOPS));
  else report_stop(TEXT_BY_QUIT, "quit", 0, text_event(TEXT_STOPS));
  // Players hear why they are dropped instead of timing out seconds later.
  const char* farewell = format_text(TEXT_SHUTTING_DOWN);
  if (s.net.game_host != nullptr && farewell[0] != 0) announce_chat(s, farewell);
  disconnect_everybody(s.net, FAREWELL_WAIT_MS);
  fleet_exit(s);
  if (s.external_deinit == 0) server_release(s);
  return 0;
}

void server_release(Server& s) {
  fleet_exit(s);
  remote_console_stop(s);  // what it answered last still goes out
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
  if (s.master.host != nullptr) {
    if (s.master.peer != nullptr) master_disconnect(s.master, s.match.player_count);
    enet_host_destroy(s.master.host);
    s.master.host = nullptr;
    s.master.peer = nullptr;
  }
  stats_link_stop(s);
  observe_stop(s);
  stats_link_free(s);
  destroy_game_host(s.net);
  peer_queues_destroy(s.net.peer_queues);
  s.net.peer_queues = nullptr;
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

int init_zdr_server(int external_deinit) { return server_init(process_server(), external_deinit); }

int run_zdr_server() { return server_run(process_server()); }

void deinit_server() { server_release(process_server()); }

}
