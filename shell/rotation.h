// Map rotation in the running server: the entries of the rotation file
// (ops/rotation_file.h) played one after the other after every won match,
// the first again after the last.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ops/rotation_file.h"

struct Server;

struct StartValues;
// A configuration-driven start with a rotation plays its first entry whose
// map opens (those that do not are reported and skipped) in the entry's mode
// and capture limit, in place of the configured map and mode.
void rotation_start_values(Server& s, StartValues& v);
// Schedules the entry after the current one (announced like the console's
// map change); entries whose map is missing are reported and skipped.
void rotation_next(Server& s);
// The entry failed at its change: reported, and the one after it scheduled.
void rotation_skip(Server& s, int entry);
// Once per tick: a match won since the last look moves the rotation on,
// unless a change is already pending.
void rotation_after_win(Server& s);
// The console's "rotation": the entries, the current one marked.
void rotation_print(const Server& s);
