/*
 * A worker thread compares two records, the wish set by the main loop and its own account of what
 * has been delivered, and makes one HTTP call at a time until they agree. The wish is copied under
 * the lock and the lock is released during the call, so handing over a new wish never waits for
 * the network. Results return through atomics. sidecar_start creates the link and its thread, and
 * sidecar_stop ends both, so the pointer must not be used afterwards.
 */
#include "fleet/sidecar.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

using Clock = std::chrono::steady_clock;

// lock guards wish, stop and stop_by. port, timeout_ms and retry are written before the thread
// starts and only read after that, so they need no lock.
struct SidecarLink {
  std::mutex lock;
  std::condition_variable wake;
  SidecarWish wish{false, 0, -1, false, false};
  bool stop = false;
  Clock::time_point stop_by;
  int port = 0;
  long timeout_ms = 1000;
  std::chrono::milliseconds retry{500};
  // Starts true so that a failing first call already counts as an outage.
  std::atomic<bool> answering{true};
  std::atomic<uint32_t> outages{0};
  std::atomic<uint32_t> calls_ok{0};
  std::atomic<bool> shutdown_sent{false};
  std::thread thread;
};

namespace {

// libcurl takes a smaller return value as a write error, and without a callback it would print the
// reply to stdout.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// One REST call; true when the sidecar answered with a 2xx status.
bool call(CURL* curl, const SidecarLink& link, const char* method, const char* path,
          const char* body) {
  char url[96];
  std::snprintf(url, sizeof url, "http://127.0.0.1:%d%s", link.port, path);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  // libcurl keeps only the pointer, so body must live until the transfer ends. The custom method
  // above replaces just the verb, which lets PUT carry this body too.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, link.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, link.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");  // the sidecar is local, whatever the pod's proxy
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  long status = 0;
  const bool sent = curl_easy_perform(curl) == CURLE_OK;
  if (sent) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  return sent && status >= 200 && status < 300;
}

// Counts outages, not failures: fail, fail, success, fail adds two, because exchange returns true
// only for the first failure after a success.
void note_result(SidecarLink& link, bool ok) {
  if (ok) {
    link.calls_ok++;
    link.answering = true;
  } else if (link.answering.exchange(false)) {
    link.outages++;
  }
}

// The next call towards want from done, or NONE when none is due now
// (retry_due: a failed ready, label or shutdown may be tried again).
enum Step { NONE, READY, ALLOCATE, LABEL, HEALTH, SHUTDOWN };

// Health is the one step that ignores retry_due, so pings go on while a failed label waits. With
// ready done and allocated wished false but done true, the result is READY, which takes the
// allocation back.
Step next_step(const SidecarWish& want, const SidecarWish& done, bool retry_due) {
  if (done.shutdown) return NONE;
  // Once the match is over nothing else is worth saying first.
  if (want.shutdown) return retry_due ? SHUTDOWN : NONE;
  if (want.ready && !done.ready && retry_due) return READY;
  // Ready comes first; then the state follows the wish either way.
  if (done.ready && want.allocated != done.allocated && retry_due) return want.allocated ? ALLOCATE : READY;
  if (want.players != done.players && retry_due) return LABEL;
  if (want.health != done.health) return HEALTH;
  return NONE;
}

void run(SidecarLink* link) {
  CURL* curl = curl_easy_init();
  SidecarWish done{false, 0, -1, false, false};
  Clock::time_point retry_at = Clock::now();
  std::unique_lock<std::mutex> guard(link->lock);
  for (;;) {
    const bool retry_due = Clock::now() >= retry_at;
    const SidecarWish want = link->wish;
    const Step step = curl != nullptr ? next_step(want, done, retry_due) : NONE;
    if (step == NONE) {
      // Asking again as if the retry were due tells work that is waiting for its time from no work
      // at all.
      const bool pending = curl != nullptr && !done.shutdown &&
                           next_step(want, done, true) != NONE;
      if (link->stop && (!pending || Clock::now() >= link->stop_by)) break;
      // Something pending waits for its retry; otherwise for a new wish.
      if (pending) link->wake.wait_until(guard, link->stop ? std::min(retry_at, link->stop_by) : retry_at);
      else link->wake.wait(guard);
      continue;
    }
    // Once the deadline has passed no further call is started, even if one is due.
    if (link->stop && Clock::now() >= link->stop_by) break;
    guard.unlock();
    bool ok = false;
    char body[64];
    switch (step) {
      case READY: ok = call(curl, *link, "POST", "/ready", "{}"); break;
      case ALLOCATE: ok = call(curl, *link, "POST", "/allocate", "{}"); break;
      case LABEL:
        std::snprintf(body, sizeof body, "{\"key\": \"players\", \"value\": \"%d\"}", want.players);
        ok = call(curl, *link, "PUT", "/metadata/label", body);
        break;
      case HEALTH: ok = call(curl, *link, "POST", "/health", "{}"); break;
      case SHUTDOWN: ok = call(curl, *link, "POST", "/shutdown", "{}"); break;
      case NONE: break;
    }
    note_result(*link, ok);
    guard.lock();
    // Pings that piled up during a slow call are settled by one: with 7 wished and 4 done, a
    // single POST sets done to 7.
    if (step == HEALTH) done.health = want.health;  // a missed ping stays missed
    if (ok) {
      // A successful ready also ends an allocation, so both flags change together.
      if (step == READY) done.ready = true, done.allocated = false;
      if (step == ALLOCATE) done.allocated = true;
      if (step == LABEL) done.players = want.players;
      if (step == SHUTDOWN) done.shutdown = true, link->shutdown_sent = true;
    } else if (step != HEALTH) {
      // One retry time serves every step but health, so a failed label also holds back a ready or
      // a shutdown until then.
      retry_at = Clock::now() + link->retry;
    }
  }
  guard.unlock();
  if (curl != nullptr) curl_easy_cleanup(curl);
}

}  // namespace

SidecarLink* sidecar_start(int port, int timeout_ms, int retry_ms) {
  static std::once_flag curl_ready;
  // curl_global_init has to finish before the thread uses curl, and call_once keeps several links
  // from repeating it.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  SidecarLink* link = new SidecarLink;
  link->port = port;
  link->timeout_ms = timeout_ms;
  link->retry = std::chrono::milliseconds(retry_ms);
  link->thread = std::thread(run, link);
  return link;
}

void sidecar_hand_over(SidecarLink* link, const SidecarWish& wish) {
  {
    std::lock_guard<std::mutex> guard(link->lock);
    // Only the latest wish counts: if the players go from 3 to 4 to 5 during one call, the next
    // label says 5.
    link->wish = wish;
  }
  link->wake.notify_all();
}

// Each value is read on its own without the lock, so the four need not belong to the same moment.
SidecarNews sidecar_news(const SidecarLink* link) {
  return SidecarNews{link->answering.load(), link->outages.load(), link->calls_ok.load(),
                     link->shutdown_sent.load()};
}

void sidecar_stop(SidecarLink* link, int wait_ms) {
  if (link == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(link->lock);
    link->stop = true;
    link->stop_by = Clock::now() + std::chrono::milliseconds(wait_ms);
  }
  link->wake.notify_all();
  // The thread uses the link until it returns, so it must be joined before the delete.
  link->thread.join();
  delete link;
}
