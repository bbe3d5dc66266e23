/*
 * Gives each reported language text its log event name and level through one constant table,
 * searched by text number. The relation runs one way: several numbers may share a name, and rows
 * sharing a name may differ in level, so a name alone does not identify a text. Numbers outside
 * the table fall back to the general report event. Events for lines that have no text number are
 * defined as separate constants after the table.
 */
#include "base/log_events.h"

namespace {

// Short names keep each table row on one line. They must be constexpr because the constexpr table
// is initialized from them.
constexpr LogLevel I = LEVEL_INFO, W = LEVEL_WARN, E = LEVEL_ERROR;

// Adding a report: its text number, its event name and level here, and the
// name in the README's list of log events.
constexpr TextEvent EVENTS[] = {
    // Start, master server, public address.
    {121, {"server_version", I}},
    {290, {"config_refused", E}},
    {291, {"config_refused", E}},
    {9, {"master_connecting", I}},
    {68, {"master_connected", I}},
    {69, {"master_registered", I}},
    {13, {"master_closed", W}},
    {14, {"master_step_done", I}},
    {18, {"master_unreachable", W}},
    {21, {"master_register_failed", E}},
    {48, {"start_continues", I}},
    {76, {"lookup_started", I}},
    {47, {"lookup_failed", W}},
    {73, {"public_address", I}},
    {224, {"lookup_off", I}},
    {11, {"client_file_unreadable", E}},
    {92, {"client_file_missing", E}},
    {19, {"game_host_failed", E}},
    {83, {"game_host_listening", I}},
    {150, {"http_listening", I}},
    {151, {"http_failed", E}},
    {222, {"server_stopped", I}},
    // Maps.
    {24, {"map_generating", I}},
    {223, {"map_unopenable", W}},
    {94, {"map_refused", W}},
    {130, {"map_seed", I}},
    {20, {"map_change_retry", W}},
    {95, {"map_change_refused", W}},
    {46, {"map_changed", I}},
    {221, {"map_changed", I}},
    {139, {"rotation_map_missing", W}},
    {140, {"rotation_line_unreadable", W}},
    {141, {"rotation_empty", W}},
    {292, {"rotation_refused", W}},
    {293, {"rotation_refused", W}},
    {145, {"snapshot_write_failed", E}},
    {146, {"snapshot_resumed", I}},
    {147, {"snapshot_unusable", W}},
    // Connections and players.
    {52, {"player_connected", I}},
    {200, {"refused_wrong_build", W}},
    {201, {"refused_banned", I}},
    {202, {"refused_full", I}},
    {203, {"refused_per_address", I}},
    {204, {"refused_kicked_address", I}},
    {205, {"player_joined", I}},
    {206, {"player_team_changed", I}},
    {207, {"player_left", I}},
    {53, {"player_left", I}},
    {55, {"player_left", I}},
    {170, {"player_join_timeout", I}},
    {180, {"player_too_slow", W}},
    {214, {"chat", I}},
    {215, {"chat", I}},
    {216, {"kill", I}},
    {217, {"kill", I}},
    {218, {"intel_captured", I}},
    {219, {"territory_captured", I}},
    {220, {"match_won", I}},
    // Moderation.
    {208, {"player_kicked", I}},
    {211, {"player_kicked", I}},
    {212, {"player_kicked", W}},
    {40, {"player_kicked", I}},
    {56, {"player_kicked", I}},
    {209, {"player_banned", I}},
    {210, {"player_banned", I}},
    {51, {"player_banned", I}},
    {54, {"player_banned", I}},
    {213, {"admin_granted", I}},
    {38, {"admin_granted", I}},
    {131, {"ban_added", I}},
    {132, {"ban_removed", I}},
    {134, {"ban_list_rewrite_failed", E}},
    {138, {"ban_list_line_unreadable", W}},
    {120, {"lists_reloaded", I}},
    // The remote console.
    {260, {"rcon_listening", I}},
    {261, {"rcon_off", W}},
    {262, {"rcon_off", E}},
    {263, {"rcon_off", E}},
    {264, {"rcon_off", E}},
    {265, {"rcon_login", I}},
    {266, {"rcon_wrong_password", W}},
    {267, {"rcon_locked_out", W}},
    {268, {"rcon_command", I}},
    {269, {"rcon_dropped", W}},
    {270, {"rcon_dropped", W}},
    {271, {"rcon_dropped", W}},
    {272, {"rcon_dropped", W}},
    {273, {"rcon_password_read", I}},
    {274, {"rcon_password_kept", W}},
    {276, {"rcon_password_empty", W}},
    {277, {"rcon_reports_lost", W}},
    // Statistics.
    {300, {"stats_on", I}},
    {301, {"stats_store_failed", E}},
    {302, {"stats_store_back", I}},
    {303, {"stats_dropping", W}},
    // The fleet.
    {160, {"agones_on", I}},
    {161, {"agones_sidecar_down", W}},
    {162, {"agones_sidecar_back", I}},
    {163, {"agones_shutdown_after_win", I}},
    {320, {"agones_allocated", I}},
    {321, {"agones_ready_again", I}},
    {322, {"agones_shutdown_empty", I}},
};

}  // namespace

// A const at namespace scope is normally private to its source file; the extern declarations in
// the included header are what make these four visible to others.
const LogEvent EVENT_REPORT{"report", LEVEL_INFO};
const LogEvent EVENT_CONFIG_PROBLEM{"config_problem", LEVEL_WARN};
const LogEvent EVENT_READY{"ready", LEVEL_INFO};
// Shares its name with text 222, which logs at information level, so only the level tells a failed
// start from an ordinary stop.
const LogEvent EVENT_STOP_FAILED{"server_stopped", LEVEL_ERROR};

// Scans from the top and returns the first match, so rows need no numeric order and a repeated
// number would never reach its second row. For example, 261 gives "rcon_off" as a warning and 262
// the same name as an error.
const LogEvent& text_event(int number) {
  // The loop variable has to stay a reference: the function returns a reference into the element,
  // which would dangle if each row were copied.
  for (const TextEvent& e : EVENTS)
    if (e.number == number) return e.event;
  // An unlisted number such as 5 ends here, so callers always get a usable event.
  return EVENT_REPORT;
}

// Hands out the static table itself, valid for the whole run and not to be freed; count carries
// the length that the pointer loses.
const TextEvent* text_events(size_t& count) {
  count = sizeof EVENTS / sizeof EVENTS[0];
  return EVENTS;
}
