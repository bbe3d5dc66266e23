// A thread of its own for work the tick must never wait for (generating a
// map, writing a snapshot): one job at a time, handed over and looked at
// without blocking.
#pragma once
#include <cstdint>
#include <functional>

struct Worker;

Worker* worker_create();
// Waits for a running job to finish, then ends the thread.
void worker_destroy(Worker* w);
// Starts job unless one runs; returns its number (from 1), or 0 when busy.
uint64_t worker_try_start(Worker* w, std::function<bool()> job);
// The number of the last job that finished, and what it returned.
uint64_t worker_finished(const Worker* w, bool* result = nullptr);
bool worker_busy(const Worker* w);
// Tests and shutdown: waits until no job runs.
void worker_wait_idle(Worker* w);
