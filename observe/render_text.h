// The texts the HTTP endpoint serves, made from one snapshot: pure
// functions, so tests check them without a server.
#pragma once
#include <cstdint>
#include <string>

#include "platform/platform.h"

struct ObserveSnapshot;

// The Prometheus text format (version 0.0.4), with the process's own
// figures read when it is asked for.
std::string metrics_text(const ObserveSnapshot& s, const ProcessFigures& process);
// The status as one JSON object.
std::string status_json(const ObserveSnapshot& s);
// The status page: HTML, CSS and a little script reading /status.json and /map.png.
const char* status_page_html();

