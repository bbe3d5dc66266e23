// Crash-safe snapshots of the live map: every snapshot_seconds the tick
// copies the map's column data into a buffer of its own, and a worker thread
// writes that to vxl/snapshot.vxl through a temporary file. A start with
// resume plays the snapshot when it is a valid map.
#pragma once
#include <cstddef>
#include <cstdint>

struct Server;

constexpr const char* SNAPSHOT_MAP = "vxl/snapshot.vxl";

struct SnapshotState {
  int64_t next_second;  // wall-clock second of the next snapshot, 0 = not yet planned
  uint8_t* buffer;      // the copy being written (one map's worth, allocated once)
  size_t size;
  uint64_t job;         // the writer's job for the copy in buffer, 0 = none
  int32_t reported_job;  // a failed write is reported once
};

// Once per wall-clock second from the tick: takes a snapshot when one is due
// and the writer has finished the last one (otherwise it tries next second).
void snapshot_tick(Server& s, int64_t now);
// Copies the live map into the snapshot buffer and hands it to the writer;
// false when the writer is still busy. Tests and the benchmark call it.
bool snapshot_take(Server& s);
// Waits for the writer (tests, shutdown).
void snapshot_wait(Server& s);
// At start: loads the snapshot at path into the map when it is a valid map
// and reports it (text 146); otherwise reports why not (147) and leaves the
// map as it was.
bool snapshot_resume(Server& s, const char* path);
void snapshot_free(Server& s);
