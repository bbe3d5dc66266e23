// The texts the HTTP endpoint serves, made from one snapshot: pure
// functions, so tests check them without a server.
#pragma once
#include <cstdint>
#include <string>

struct ObserveSnapshot;

// The Prometheus text format (version 0.0.4).
std::string metrics_text(const ObserveSnapshot& s, uint64_t resident_bytes);
// The status as one JSON object.
std::string status_json(const ObserveSnapshot& s);
// The status page: HTML, CSS and a little script reading /status.json and /map.png.
const char* status_page_html();
// Name of a client message type for labels ("PositionData"), or nullptr for
// a type clients do not send.
const char* client_message_name(int type);
