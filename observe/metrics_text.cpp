#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/mode_word.h"
#include "net/messages.h"
#include "observe/render_text.h"
#include "observe/snapshot.h"
#include "ops/version.h"

namespace {

using ull = unsigned long long;

struct Text {
  std::string out;
  void line(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void head(const char* name, const char* type, const char* help) {
    line("# HELP %s %s\n", name, help);
    line("# TYPE %s %s\n", name, type);
  }
  // One family of one series without labels.
  void counter(const char* name, const char* help, uint64_t v) {
    head(name, "counter", help);
    line("%s %llu\n", name, static_cast<ull>(v));
  }
  void gauge(const char* name, const char* help, long long v) {
    head(name, "gauge", help);
    line("%s %lld\n", name, v);
  }
  // A counter family labelled by the words of an enum.
  void by_word(const char* name, const char* help, const char* label, const char* const* words,
               const uint64_t* counts, int n) {
    head(name, "counter", help);
    for (int i = 0; i < n; i++) line("%s{%s=\"%s\"} %llu\n", name, label, words[i], static_cast<ull>(counts[i]));
  }
};

void Text::line(const char* fmt, ...) {
  char b[512];
  va_list a;
  va_start(a, fmt);
  const int n = std::vsnprintf(b, sizeof b, fmt, a);
  va_end(a);
  if (n > 0) out.append(b, static_cast<size_t>(n) < sizeof b ? static_cast<size_t>(n) : sizeof b - 1);
}

// A label value as the text format wants it: backslash, double quote and
// line feed escaped; other bytes as they are.
std::string label_value(const char* s) {
  std::string v;
  for (; *s != 0; s++) {
    if (*s == '\\') v += "\\\\";
    else if (*s == '"') v += "\\\"";
    else if (*s == '\n') v += "\\n";
    else v += *s;
  }
  return v;
}

// A histogram from per-bucket (not cumulative) counts.
void histogram(Text& t, const char* name, const char* help, const double* bounds, const uint64_t* buckets,
               int n, double sum) {
  t.head(name, "histogram", help);
  uint64_t cumulative = 0;
  for (int b = 0; b < n; b++) {
    cumulative += buckets[b];
    t.line("%s_bucket{le=\"%g\"} %llu\n", name, bounds[b], static_cast<ull>(cumulative));
  }
  cumulative += buckets[n];
  t.line("%s_bucket{le=\"+Inf\"} %llu\n", name, static_cast<ull>(cumulative));
  t.line("%s_sum %.9g\n", name, sum);
  t.line("%s_count %llu\n", name, static_cast<ull>(cumulative));
}

void players(Text& t, const ObserveSnapshot& s) {
  t.gauge("zdr_players", "Player slots in use (connected clients).", s.connected);
  t.gauge("zdr_players_joined", "Players that joined a team.", s.player_count);
  t.head("zdr_team_players", "gauge", "Joined players of each team (team 1 or 2, with its name).");
  for (int team = 0; team < 2; team++) {
    int n = 0;
    for (int i = 0; i < s.player_count && i < MAX_PLAYERS; i++)
      if (s.players[i].team == team) n++;
    t.line("zdr_team_players{team=\"%d\",team_name=\"%s\"} %d\n", team + 1,
           label_value(s.team_name[team]).c_str(), n);
  }
  t.gauge("zdr_player_slots", "Player slots the server offers.", s.max_players);
}

void ticks(Text& t, const ObserveSnapshot& s) {
  t.counter("zdr_ticks_total", "Ticks run since start.", s.ticks.ticks_total);
  t.counter("zdr_late_ticks_total", "Ticks that started more than two frames after the previous one.",
            s.ticks.late_total);
  histogram(t, "zdr_tick_work_seconds", "Work time of one tick.", TICK_WORK_BOUND_SECONDS,
            s.ticks.work_buckets, TICK_WORK_BOUNDS, s.ticks.work_seconds_total);
}

void traffic(Text& t, const ObserveSnapshot& s) {
  const ObserveCounters& c = s.counters;
  t.head("zdr_messages_received_total", "counter", "Client messages received, by type.");
  uint64_t other = c.messages_received[COUNTED_TYPES - 1];
  for (int type = 0; type < COUNTED_TYPES - 1; type++) {
    const char* name = client_message_name(type);
    if (name != nullptr)
      t.line("zdr_messages_received_total{type=\"%s\"} %llu\n", name, static_cast<ull>(c.messages_received[type]));
    else
      other += c.messages_received[type];
  }
  t.line("zdr_messages_received_total{type=\"other\"} %llu\n", static_cast<ull>(other));
  t.counter("zdr_bytes_sent_total", "Bytes the game host sent, ENet headers included.", s.bytes_sent_total);
  t.counter("zdr_bytes_received_total", "Bytes the game host received, ENet headers included.",
            s.bytes_received_total);
  t.counter("zdr_packets_sent_total", "UDP datagrams the game host sent.", s.packets_sent_total);
  t.counter("zdr_packets_received_total", "UDP datagrams the game host received.", s.packets_received_total);
  t.gauge("zdr_map_transfers", "Clients receiving the map now.", s.map_transfers);
  double bounds[RTT_BOUNDS];
  for (int b = 0; b < RTT_BOUNDS; b++) bounds[b] = RTT_BOUND_MS[b] / 1000.0;
  histogram(t, "zdr_player_round_trip_seconds",
            "Round-trip time of the joined players as ENet measures it, one sample per player a second.",
            bounds, c.rtt_buckets, RTT_BOUNDS, static_cast<double>(c.rtt_sum_ms) / 1000.0);
}

void events(Text& t, const ObserveSnapshot& s) {
  const ObserveCounters& c = s.counters;
  t.counter("zdr_joins_total", "Players that joined since start.", c.joins);
  t.by_word("zdr_refusals_total", "Connections that got no slot, by reason.", "reason", REFUSAL_WORDS,
            c.refusals, REFUSAL_REASONS);
  t.by_word("zdr_disconnects_total", "Occupants whose slot was freed, by reason.", "reason", DEPARTURE_WORDS,
            c.departures, DEPARTURE_REASONS);
  // Kicks and bans by whoever did them (the admin list grants rights only).
  t.by_word("zdr_kicks_total", "Players kicked, by who kicked them (server: flooding or a budget).", "by",
            MODERATOR_WORDS, c.kicks, BY_VOTE + 1);
  t.by_word("zdr_bans_total", "Bans of players and addresses, by who banned.", "by", MODERATOR_WORDS + BY_CONSOLE,
            c.bans + BY_CONSOLE, BY_ADMIN - BY_CONSOLE + 1);
  t.counter("zdr_map_changes_total", "Map changes done since start.", c.map_changes);
  t.counter("zdr_stats_dropped_total",
            "Statistics events dropped because the store did not keep up and the queue was full.", s.stats_dropped);
}

void match(Text& t, const ObserveSnapshot& s) {
  t.head("zdr_team_score", "gauge", "Score of each team: captures, or territories held.");
  t.line("zdr_team_score{team=\"1\"} %d\n", s.team_score[0]);
  t.line("zdr_team_score{team=\"2\"} %d\n", s.team_score[1]);
  t.head("zdr_info", "gauge", "The map and game mode being played and the server's version.");
  t.line("zdr_info{map=\"%s\",mode=\"%s\",version=\"%s\"} 1\n", label_value(s.map_name).c_str(), mode_word(s.mode),
         label_value(zdr_version()).c_str());
  t.head("zdr_build_info", "gauge", "The server's version.");
  t.line("zdr_build_info{version=\"%s\"} 1\n", label_value(zdr_version()).c_str());
}

// As the Prometheus client libraries name them, so dashboards made for any
// exporter work.
void process(Text& t, const ProcessFigures& p) {
  t.head("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
  t.line("process_cpu_seconds_total %.9g\n", p.cpu_seconds);
  t.gauge("process_resident_memory_bytes", "Resident memory size in bytes.", static_cast<long long>(p.resident_bytes));
  t.gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.", static_cast<long long>(p.virtual_bytes));
  t.head("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
  t.line("process_start_time_seconds %.3f\n", p.start_time_seconds);
  t.gauge("process_open_fds", "Number of open file descriptors.", p.open_fds);
  if (p.max_fds >= 0) t.gauge("process_max_fds", "Maximum number of open file descriptors.", p.max_fds);
}

}  // namespace

std::string metrics_text(const ObserveSnapshot& s, const ProcessFigures& p) {
  Text t;
  players(t, s);
  ticks(t, s);
  traffic(t, s);
  events(t, s);
  match(t, s);
  process(t, p);
  return t.out;
}
