// The version the server reports to the outside (query, metrics, status).
#pragma once

// One place to change when the build starts stamping its own version.
constexpr const char* ZDR_VERSION_TEXT = "0.3.0";
