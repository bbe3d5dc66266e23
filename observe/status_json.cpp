/*
 * Turns one ObserveSnapshot into the JSON text of the server's status. status_json writes the
 * general fields and teams, then hands its Json writer to a helper for the state of the current
 * mode, then adds the players and the tick timing. The helpers append to that shared writer and
 * close what they open, so the order of calls is the order of the output. Team numbers come out as
 * 1 and 2, while the snapshot counts from 0.
 */
#include <vector>

#include "base/mode_word.h"
#include "observe/json.h"
#include "observe/render_text.h"
#include "observe/snapshot.h"
#include "ops/version.h"

namespace {

void position(Json& j, float x, float y, float z) {
  j.member_num("x", x);
  j.member_num("y", y);
  j.member_num("z", z);
}

void ctf_state(Json& j, const ObserveSnapshot& s) {
  j.member("cap_limit", s.cap_limit);
  j.open_member("intel", '[');
  // Objectives 0 and 1 are the intel of teams 1 and 2. With fewer objectives in the snapshot the
  // array just gets shorter.
  for (uint32_t i = 0; i < 2 && i < s.objective_count; i++) {
    const SnapshotObjective& o = s.objectives[i];
    j.open('{');
    j.member("team", static_cast<long long>(i + 1));
    // The carrier is the holder's number unchanged, with no 1 added; a negative holder means
    // nobody carries it.
    if (o.holder >= 0) j.member("carrier", o.holder);
    else j.member_null("carrier");
    position(j, o.x, o.y, o.z);
    j.close('}');
  }
  j.close(']');
  j.open_member("bases", '[');
  // Objectives 2 and 3 are the bases, so i - 1 gives teams 1 and 2.
  for (uint32_t i = 2; i < 4 && i < s.objective_count; i++) {
    const SnapshotObjective& o = s.objectives[i];
    j.open('{');
    j.member("team", static_cast<long long>(i - 1));
    position(j, o.x, o.y, o.z);
    j.close('}');
  }
  j.close(']');
  j.open_member("spawn_areas", '[');
  for (int t = 0; t < 2; t++) {
    const Area& a = s.spawn[t];
    j.open('{');
    j.member("team", t + 1);
    j.member("min_x", a.min_x);
    j.member("min_y", a.min_y);
    j.member("max_x", a.max_x);
    j.member("max_y", a.max_y);
    j.close('}');
  }
  j.close(']');
}

void tc_state(Json& j, const ObserveSnapshot& s) {
  j.open_member("territories", '[');
  for (uint32_t i = 0; i < s.objective_count; i++) {
    const SnapshotObjective& o = s.objectives[i];
    j.open('{');
    j.member("index", static_cast<long long>(i));
    // Here the holder is a team, not a player as in ctf_state: 0 and 1 become 1 and 2, and
    // anything else is written as null.
    if (o.holder == 0 || o.holder == 1) j.member("owner", o.holder + 1);
    else j.member_null("owner");
    if (o.capturing_team == 0 || o.capturing_team == 1) j.member("capturing_team", o.capturing_team + 1);
    else j.member_null("capturing_team");
    j.member_num("capture_progress", o.capture_progress);
    position(j, o.x, o.y, o.z);
    j.close('}');
  }
  j.close(']');
}

constexpr int CHART_SECONDS = 60;

// The last minute's figures and, per second (60 ticks), the mean and the
// longest tick work, oldest first.
void tick_figures(Json& j, const TickMetrics& m) {
  // A buffer of its own keeps this call off the static one that the other metrics_summary overload
  // shares between its callers.
  std::vector<float> scratch(METRICS_TICKS);
  const TickSummary t = metrics_summary(m, scratch.data());
  j.open_member("tick", '{');
  j.member("ticks_total", static_cast<long long>(m.ticks_total));
  j.member("late_ticks_total", static_cast<long long>(m.late_total));
  j.member("last_minute_ticks", t.ticks);
  j.member("last_minute_late", t.late_ticks);
  j.member_num("work_p50_ms", t.p50_ms);
  j.member_num("work_p99_ms", t.p99_ms);
  j.member_num("work_max_ms", t.max_ms);
  // Only whole seconds are shown: with 150 ticks recorded this is 2, and the 30 oldest ticks are
  // left out.
  const int seconds = m.count / 60 < CHART_SECONDS ? m.count / 60 : CHART_SECONDS;
  // Steps back from the next write position to the oldest tick shown. The difference can fall to
  // -3600, so two ring lengths are added before the remainder: next 150 and 2 seconds give (150 -
  // 120 + 7200) % 3600 = 30.
  const int first = (m.next - seconds * 60 + METRICS_TICKS * 2) % METRICS_TICKS;
  float mean[CHART_SECONDS], max[CHART_SECONDS];
  for (int sec = 0; sec < seconds; sec++) {
    float sum = 0.0f, top = 0.0f;
    for (int i = 0; i < 60; i++) {
      const float v = m.work_ms[(first + sec * 60 + i) % METRICS_TICKS];
      sum += v;
      if (v > top) top = v;
    }
    mean[sec] = sum / 60.0f;
    max[sec] = top;
  }
  j.open_member("work_ms_mean_per_second", '[');
  for (int i = 0; i < seconds; i++) j.sep(), j.num(mean[i]);
  j.close(']');
  j.open_member("work_ms_max_per_second", '[');
  for (int i = 0; i < seconds; i++) j.sep(), j.num(max[i]);
  j.close(']');
  j.close('}');
}

}  // namespace

std::string status_json(const ObserveSnapshot& s) {
  Json j;
  j.open('{');
  j.member("name", s.server_name);
  j.member("mode", mode_word(s.mode));
  j.member("map", s.map_name);
  j.member("version", zdr_version());
  j.member("clients", s.connected);
  j.member("player_slots", s.max_players);
  j.open_member("teams", '[');
  for (int t = 0; t < 2; t++) {
    char colour[8];
    // '#', six hex digits and the NUL fill the 8 bytes when each channel is at most 255: 0, 128,
    // 255 gives "#0080ff".
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", s.team_rgb[t][0], s.team_rgb[t][1], s.team_rgb[t][2]);
    j.open('{');
    j.member("team", t + 1);
    j.member("name", s.team_name[t]);
    j.member("colour", colour);
    j.member("score", s.team_score[t]);
    j.close('}');
  }
  j.close(']');
  j.open_member("state", '{');
  // Mode 0 alone gets the intel layout; every other value is written as territories.
  if (s.mode == 0) ctf_state(j, s);
  else tc_state(j, s);
  j.close('}');
  j.open_member("players", '[');
  for (int i = 0; i < s.player_count; i++) {
    const SnapshotPlayer& p = s.players[i];
    j.open('{');
    j.member("slot", p.slot);
    j.member("name", p.name);
    j.member("team", p.team + 1);
    j.member("score", p.score);
    j.member("rtt_ms", static_cast<long long>(p.rtt_ms));
    j.member_bool("alive", p.alive != 0);
    position(j, p.x, p.y, p.z);
    j.close('}');
  }
  j.close(']');
  tick_figures(j, s.ticks);
  j.member("map_transfers", s.map_transfers);
  // Without a picture the version is reported as 0.
  j.member("picture", s.picture != nullptr ? static_cast<long long>(s.picture->version) : 0);
  j.member("sequence", static_cast<long long>(s.sequence));
  j.close('}');
  return j.out;
}
