// The texts the HTTP endpoint serves, made from one snapshot: pure
// functions, so tests check them without a server.
#pragma once
#include <cstdint>
#include <string>

struct ObserveSnapshot;
struct StatsReport;

// The Prometheus text format (version 0.0.4).
std::string metrics_text(const ObserveSnapshot& s, uint64_t resident_bytes);
// The status as one JSON object.
std::string status_json(const ObserveSnapshot& s);
// /stats.json: {"players": [{"name", "kills", "deaths", "captures", "wins",
// "matches", "seconds_played"}...], "matches": [{"server", "map", "mode",
// "winner" (1, 2 or null), "scores" [1, 2], "started", "ended" (UTC),
// "players"}...]}
std::string stats_json(const StatsReport& r);
// The status page: HTML, CSS and a little script reading /status.json and /map.png.
const char* status_page_html();
// Name of a client message type for labels ("PositionData"), or nullptr for
// a type clients do not send.
const char* client_message_name(int type);
