/*
 * Turns one snapshot into the text Prometheus scrapes. metrics_text appends to a single Text, each
 * metric's head coming before its samples; the numbers come from the snapshot, apart from the
 * resident memory the caller passes in. client_message_name decides which message types get a
 * series of their own and which are summed as "other".
 */
#include <cstdarg>
#include <cstdio>

#include "observe/render_text.h"
#include "observe/snapshot.h"
#include "ops/version.h"

namespace {

// Lines stay in the order of the calls, so head must come directly before the samples of its
// metric.
struct Text {
  std::string out;
  void line(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void head(const char* name, const char* type, const char* help) {
    line("# HELP %s %s\n", name, help);
    line("# TYPE %s %s\n", name, type);
  }
};

// vsnprintf returns the length the whole text would have had, so n can exceed the buffer: at n =
// 600 only the 511 bytes that fit are appended, without the closing newline. A negative n, an
// encoding error, appends nothing.
void Text::line(const char* fmt, ...) {
  char b[512];
  va_list a;
  va_start(a, fmt);
  const int n = std::vsnprintf(b, sizeof b, fmt, a);
  va_end(a);
  if (n > 0) out.append(b, static_cast<size_t>(n) < sizeof b ? static_cast<size_t>(n) : sizeof b - 1);
}

}  // namespace

// Null marks a type without a name. Both message loops in metrics_text ask here, so adding a case
// moves that type out of "other" into its own series, and none is counted twice.
const char* client_message_name(int type) {
  switch (type) {
    case 0: return "PositionData";
    case 1: return "OrientationData";
    case 3: return "InputData";
    case 4: return "Hit";
    case 5: return "GrenadeThrown";
    case 6: return "ToolChange";
    case 7: return "BlockColour";
    case 8: return "Join";
    case 11: return "BlockAction";
    case 14: return "ChatMessage";
    case 24: return "FogColour";
    case 25: return "WeaponReload";
    case 26: return "ChangeTeam";
    case 27: return "ChangeWeapon";
    default: return nullptr;
  }
}

std::string metrics_text(const ObserveSnapshot& s, uint64_t resident_bytes) {
  Text t;
  t.head("zdr_players", "gauge", "Player slots in use (connected clients).");
  t.line("zdr_players %d\n", s.connected);
  t.head("zdr_players_joined", "gauge", "Players that joined a team.");
  t.line("zdr_players_joined %d\n", s.player_count);
  t.head("zdr_player_slots", "gauge", "Player slots the server offers.");
  t.line("zdr_player_slots %d\n", s.max_players);
  t.head("zdr_ticks_total", "counter", "Ticks run since start.");
  t.line("zdr_ticks_total %llu\n", static_cast<unsigned long long>(s.ticks.ticks_total));
  t.head("zdr_late_ticks_total", "counter", "Ticks that started more than two frames after the previous one.");
  t.line("zdr_late_ticks_total %llu\n", static_cast<unsigned long long>(s.ticks.late_total));

  t.head("zdr_tick_work_seconds", "histogram", "Work time of one tick.");
  // The snapshot counts each bucket separately, while Prometheus expects each to include all
  // smaller ones: counts of 5, 3 and 1 are written as 5, 8 and 9.
  uint64_t cumulative = 0;
  for (int b = 0; b < TICK_WORK_BOUNDS; b++) {
    cumulative += s.ticks.work_buckets[b];
    t.line("zdr_tick_work_seconds_bucket{le=\"%g\"} %llu\n", TICK_WORK_BOUND_SECONDS[b],
           static_cast<unsigned long long>(cumulative));
  }
  // The entry after the last bound holds the ticks longer than every bound.
  cumulative += s.ticks.work_buckets[TICK_WORK_BOUNDS];
  t.line("zdr_tick_work_seconds_bucket{le=\"+Inf\"} %llu\n", static_cast<unsigned long long>(cumulative));
  t.line("zdr_tick_work_seconds_sum %.9g\n", s.ticks.work_seconds_total);
  // The same sum as the +Inf bucket, as the format requires the two to be equal.
  t.line("zdr_tick_work_seconds_count %llu\n", static_cast<unsigned long long>(cumulative));

  t.head("zdr_messages_received_total", "counter", "Client messages received, by type.");
  // The last entry is left out, since it has no single type. Named types appear even at zero, so
  // their series exist from the first scrape.
  for (int type = 0; type < COUNTED_TYPES - 1; type++) {
    const char* name = client_message_name(type);
    if (name != nullptr)
      t.line("zdr_messages_received_total{type=\"%s\"} %llu\n", name,
             static_cast<unsigned long long>(s.messages_received[type]));
  }
  // Begins with the last entry and adds the unnamed types, so the series together give the total:
  // 3 there and unnamed counts of 4 and 1 make 8.
  uint64_t other = s.messages_received[COUNTED_TYPES - 1];
  for (int type = 0; type < COUNTED_TYPES - 1; type++)
    if (client_message_name(type) == nullptr) other += s.messages_received[type];
  t.line("zdr_messages_received_total{type=\"other\"} %llu\n", static_cast<unsigned long long>(other));

  t.head("zdr_bytes_sent_total", "counter", "Bytes the game host sent, ENet headers included.");
  t.line("zdr_bytes_sent_total %llu\n", static_cast<unsigned long long>(s.bytes_sent_total));
  t.head("zdr_joins_total", "counter", "Players that joined since start.");
  t.line("zdr_joins_total %llu\n", static_cast<unsigned long long>(s.joins_total));
  t.head("zdr_map_transfers", "gauge", "Clients receiving the map now.");
  t.line("zdr_map_transfers %d\n", s.map_transfers);
  t.head("zdr_team_score", "gauge", "Score of each team: captures, or territories held.");
  // The labels count teams from 1, the array from 0.
  t.line("zdr_team_score{team=\"1\"} %d\n", s.team_score[0]);
  t.line("zdr_team_score{team=\"2\"} %d\n", s.team_score[1]);
  t.head("zdr_stats_dropped_total", "counter",
         "Statistics events dropped because the store did not keep up and the queue was full.");
  t.line("zdr_stats_dropped_total %llu\n", static_cast<unsigned long long>(s.stats_dropped));
  t.head("process_resident_memory_bytes", "gauge", "Resident memory of the server process.");
  t.line("process_resident_memory_bytes %llu\n", static_cast<unsigned long long>(resident_bytes));
  t.head("zdr_build_info", "gauge", "The server's version.");
  // The value is a constant 1; the information is in the label.
  t.line("zdr_build_info{version=\"%s\"} 1\n", zdr_version());
  return t.out;
}
