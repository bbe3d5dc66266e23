/*
 * Runs one job at a time on its own thread. worker_try_start stores the job under the lock and
 * wakes the thread, which runs it unlocked and then publishes result, number and idle state. The
 * single condition variable serves both the thread waiting for work and callers waiting for idle,
 * so wakeups go to all waiters.
 */
#include "shell/worker.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct Worker {
  std::mutex lock;
  std::condition_variable wake;
  std::function<bool()> job;  // set while a job waits or runs
  uint64_t started = 0;
  std::atomic<uint64_t> finished{0};
  std::atomic<bool> last_result{false};
  std::atomic<bool> busy{false};
  bool stop = false;
  std::thread thread;
};

namespace {

void run(Worker* w) {
  std::unique_lock<std::mutex> guard(w->lock);
  for (;;) {
    w->wake.wait(guard, [w] { return w->stop || w->job; });
    // A job handed over before the stop is still run; the thread ends only once none is left.
    if (!w->job) return;  // stopping with nothing to do
    std::function<bool()> job = std::move(w->job);
    const uint64_t number = w->started;
    guard.unlock();
    const bool result = job();
    guard.lock();
    // A moved-from std::function has an unspecified state; if it still counted as set, the loop
    // would run again without a new job.
    w->job = nullptr;
    // Stored before the number, so whoever reads the number first, as worker_finished does, never
    // pairs it with an older job's result.
    w->last_result = result;
    w->finished = number;
    w->busy = false;
    w->wake.notify_all();
  }
}

}  // namespace

Worker* worker_create() {
  Worker* w = new Worker;
  w->thread = std::thread(run, w);
  return w;
}

void worker_destroy(Worker* w) {
  if (w == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(w->lock);
    w->stop = true;
  }
  w->wake.notify_all();
  w->thread.join();
  delete w;
}

uint64_t worker_try_start(Worker* w, std::function<bool()> job) {
  // The tick only ever finds the lock free or held for a moment: the job
  // itself runs unlocked.
  std::lock_guard<std::mutex> guard(w->lock);
  if (w->busy) return 0;
  w->busy = true;
  w->job = std::move(job);
  const uint64_t number = ++w->started;
  w->wake.notify_all();
  return number;
}

uint64_t worker_finished(const Worker* w, bool* result) {
  const uint64_t n = w->finished.load();
  if (result != nullptr) *result = w->last_result.load();
  return n;
}

bool worker_busy(const Worker* w) { return w->busy.load(); }

void worker_wait_idle(Worker* w) {
  std::unique_lock<std::mutex> guard(w->lock);
  w->wake.wait(guard, [w] { return !w->busy; });
}
