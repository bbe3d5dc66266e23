/*
 * Serves a status page, metrics, JSON and a map picture through libmicrohttpd, which runs its own
 * thread. An ordinary request enters answer at least twice: the first call only marks the request
 * state, a later one replies, mostly from the latest snapshot. A statistics request is suspended
 * instead; the reader's callback fills a StatsPending and resumes the connection, and answer is
 * entered again to send the result. Along the way connection_event, answer and completed tell the
 * connection guard when a connection opens, is being answered, waits or closes.
 */
#include "observe/http.h"

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "observe/http_guard.h"
#include "observe/observe.h"
#include "observe/render_text.h"
#include "platform/platform.h"
#include "stats/reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// One rendering of /map.png, redrawn from a newer snapshot at most once a second.
struct PngCache {
  bool valid = false;
  uint64_t sequence = 0;
  Clock::time_point at;
  // Working copy of the snapshot's picture: the overlay is drawn here because the snapshot is
  // shared and const. It is kept between redraws so its memory is reused.
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> png;
};

}  // namespace

// Handed to the library's callbacks as their context. Its address also marks an ordinary request's
// state, so it must neither move nor go away while the daemon runs.
struct HttpEndpoint {
  Observe* observe = nullptr;
  MHD_Daemon* daemon = nullptr;
  HttpGuard* guard = nullptr;
  // Atomic so that http_requests can read it from another thread while the HTTP thread counts.
  std::atomic<uint64_t> requests{0};
  PngCache maps[2];  // [0] without the players' dots, [1] with them
};

namespace {

// The library copies the body, so callers may pass a temporary string or the cached picture, which
// a later request may redraw. Destroying the response drops only this function's reference; a
// queued response lives until it is sent.
MHD_Result reply(MHD_Connection* c, unsigned status, const char* type, const void* data, size_t len) {
  MHD_Response* r = MHD_create_response_from_buffer(len, const_cast<void*>(data), MHD_RESPMEM_MUST_COPY);
  if (r == nullptr) return MHD_NO;
  MHD_add_response_header(r, "Content-Type", type);
  MHD_add_response_header(r, "Cache-Control", "no-store");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  const MHD_Result ok = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return ok;
}

MHD_Result reply_text(MHD_Connection* c, unsigned status, const char* type, const std::string& body) {
  return reply(c, status, type, body.data(), body.size());
}

// The result points into the endpoint's cache and holds only until the next redraw of the same
// variant. It is null without a picture or when encoding fails.
const std::vector<uint8_t>* map_png(HttpEndpoint& h, const ObserveSnapshot& s, bool players) {
  if (s.picture == nullptr) return nullptr;
  PngCache& cache = h.maps[players ? 1 : 0];
  const Clock::time_point now = Clock::now();
  // A picture drawn from sequence 7 is still served 0.9 seconds later although the snapshot is at
  // 9, and is redrawn from one second on. While the sequence stays 7 it is reused however old it
  // is.
  const bool fresh = cache.valid && (cache.sequence == s.sequence || now - cache.at < std::chrono::seconds(1));
  if (fresh) return &cache.png;
  cache.rgb.assign(s.picture->rgb, s.picture->rgb + MAP_IMAGE_BYTES);
  MapOverlay overlay = s.overlay;
  if (!players) overlay.player_count = 0;
  map_draw_overlay(cache.rgb.data(), overlay);
  if (!png_encode_rgb(cache.rgb.data(), 512, 512, cache.png, 1)) return nullptr;
  cache.valid = true;
  cache.sequence = s.sequence;
  cache.at = now;
  return &cache.png;
}

// A /stats.json request while the statistics reader works on it: the
// connection is suspended meanwhile, so the HTTP thread serves others.
struct StatsPending {
  // Taken by the reader's callback to write and by the resumed request to read, as the two may run
  // on different threads.
  std::mutex lock;
  unsigned status = MHD_HTTP_OK;
  std::string body;
};

// ?days=N (0: all) and ?limit=N (1..100, default 10); false for other values.
bool stats_arguments(MHD_Connection* c, StatsQuery& q) {
  const char* names[] = {"days", "limit"};
  int* fields[] = {&q.days, &q.limit};
  const long bounds[][2] = {{0, 100000}, {1, STATS_READ_LIMIT}};
  for (int i = 0; i < 2; i++) {
    const char* v = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, names[i]);
    if (v == nullptr) continue;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    // An empty value is caught by its first character, since strtol would yield 0 for it, and "7x"
    // by the character left at end. An absent argument keeps the query's default.
    if (*v == 0 || *end != 0 || n < bounds[i][0] || n > bounds[i][1]) return false;
    *fields[i] = static_cast<int>(n);
  }
  return true;
}

MHD_Result stats_request(HttpEndpoint& h, MHD_Connection* c, void** state) {
  if (*state != &h) {  // resumed: the report is there
    StatsPending* p = static_cast<StatsPending*>(*state);
    std::lock_guard<std::mutex> g(p->lock);
    return reply_text(c, p->status, p->status == MHD_HTTP_OK ? "application/json" : "text/plain; charset=utf-8",
                      p->body);
  }
  StatsReader* reader = h.observe->stats_reader;
  if (reader == nullptr) return reply_text(c, MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8", "statistics are off\n");
  StatsQuery q;
  q.now = static_cast<int64_t>(std::time(nullptr));
  if (!stats_arguments(c, q))
    return reply_text(c, MHD_HTTP_BAD_REQUEST, "text/plain; charset=utf-8",
                      "days: 0..100000, limit: 1..100\n");
  StatsPending* p = new StatsPending;
  *state = p;  // freed when the request completes
  // Suspended before the reader is asked, because the callback may run before stats_reader_ask
  // returns and its resume must find the connection suspended.
  MHD_suspend_connection(c);
  const bool asked = stats_reader_ask(reader, q, STATS_WANT_PLAYERS | STATS_WANT_MATCHES, [p, c](StatsReport& r) {
    {
      std::lock_guard<std::mutex> g(p->lock);
      if (r.ok) p->body = stats_json(r);
      else p->status = MHD_HTTP_SERVICE_UNAVAILABLE, p->body = r.error + "\n";
    }
    // Comes after the block above has released the lock: from here on the HTTP thread may send the
    // reply and completed may delete p, mutex included.
    MHD_resume_connection(c);
  });
  if (!asked) {
    p->status = MHD_HTTP_SERVICE_UNAVAILABLE;
    p->body = "the statistics store is busy\n";
    MHD_resume_connection(c);
  }
  // No response is queued yet; the library calls answer again once the connection is resumed.
  return MHD_YES;
}

// Reads back what connection_event stored for the connection. Unlike the request state, it lasts
// across several requests on one connection.
void* guard_slot(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? info->socket_context : nullptr;
}

// The state is null, the endpoint's own address or a StatsPending, and only the last was allocated
// for the request. The connection may stay open for another request, so the guard is told that it
// waits again.
void completed(void* cls, MHD_Connection* c, void** state, MHD_RequestTerminationCode) {
  if (*state != nullptr && *state != cls) delete static_cast<StatsPending*>(*state);
  *state = nullptr;
  http_guard_waiting(*static_cast<HttpEndpoint*>(cls)->guard, guard_slot(c));
}

void connection_event(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode e) {
  HttpGuard& g = *static_cast<HttpEndpoint*>(cls)->guard;
  if (e == MHD_CONNECTION_NOTIFY_CLOSED) {
    http_guard_closed(g, *socket_context);
    *socket_context = nullptr;
    return;
  }
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  *socket_context = info != nullptr ? http_guard_opened(g, static_cast<intptr_t>(info->connect_fd)) : nullptr;
}

// The path as libmicrohttpd hands it on is a C string: "%00" decoded would
// cut "/metrics%00x" to "/metrics". A path or argument that names a zero
// byte is left as it came, which names nothing served.
size_t unescape(void*, MHD_Connection*, char* s) {
  if (std::strstr(s, "%00") != nullptr) return std::strlen(s);
  return MHD_http_unescape(s);
}

MHD_Result answer(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                  const char*, size_t* upload_size, void** state) {
  HttpEndpoint& h = *static_cast<HttpEndpoint*>(cls);
  if (*state == nullptr) {  // headers complete: answer on the next call
    *state = &h;
    return MHD_YES;
  }
  // Zeroing the size tells the library that the data was consumed. It calls again until a call
  // brings no data, and that one gets the reply.
  if (*upload_size != 0) {  // a body nobody asked for is read and forgotten
    *upload_size = 0;
    return MHD_YES;
  }
  // Tested before the guard call and the counter, so a statistics request is counted once despite
  // its second pass.
  if (*state != &h) return stats_request(h, c, state);  // a /stats.json request resumed
  http_guard_answering(*h.guard, guard_slot(c));
  h.requests++;
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
    return reply_text(c, MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8", "GET only\n");
  if (std::strcmp(url, "/stats.json") == 0) return stats_request(h, c, state);
  // The shared pointer keeps this snapshot alive until the reply is built, even if a newer one is
  // published meanwhile.
  const std::shared_ptr<const ObserveSnapshot> snap = observe_latest(*h.observe);
  // Answered before the null check below, so the page loads even before the first snapshot exists.
  if (std::strcmp(url, "/") == 0) {
    const char* page = status_page_html();
    return reply(c, MHD_HTTP_OK, "text/html; charset=utf-8", page, std::strlen(page));
  }
  if (snap == nullptr)
    return reply_text(c, MHD_HTTP_SERVICE_UNAVAILABLE, "text/plain; charset=utf-8", "starting\n");
  if (std::strcmp(url, "/metrics") == 0)
    return reply_text(c, MHD_HTTP_OK, "text/plain; version=0.0.4; charset=utf-8",
                      metrics_text(*snap, platform_process_figures()));
  if (std::strcmp(url, "/status.json") == 0)
    return reply_text(c, MHD_HTTP_OK, "application/json", status_json(*snap));
  if (std::strcmp(url, "/map.png") == 0) {
    h.observe->picture_requests.fetch_add(1, std::memory_order_relaxed);
    const char* players = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "players");
    // Only the exact value 0 leaves the players out; without the argument, or with another value,
    // they are drawn.
    const std::vector<uint8_t>* png = map_png(h, *snap, players == nullptr || std::strcmp(players, "0") != 0);
    if (png == nullptr)
      return reply_text(c, MHD_HTTP_SERVICE_UNAVAILABLE, "text/plain; charset=utf-8", "no picture yet\n");
    return reply(c, MHD_HTTP_OK, "image/png", png->data(), png->size());
  }
  return reply_text(c, MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8", "not found\n");
}

}  // namespace

// Returns null when the address can't be parsed or the daemon doesn't start. Otherwise the caller
// ends the endpoint with http_stop, and the Observe must outlive it.
HttpEndpoint* http_start(Observe& o, const char* address) {
  alignas(8) unsigned char sa[128];
  const size_t sa_len = platform_parse_socket_address(address, sa, sizeof sa);
  if (sa_len == 0) return nullptr;
  // An IPv4 socket address takes 16 bytes and an IPv6 one 28, so the length tells the family.
  const bool v6 = sa_len > 16;
  HttpEndpoint* h = new HttpEndpoint;
  h->observe = &o;
  h->guard = http_guard_start(HTTP_CONNECTIONS);
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (v6) flags |= MHD_USE_IPv6;
  // The library's own limit leaves room above HTTP_CONNECTIONS: a newcomer
  // is always taken in, and the guard ends another to make room for it
  // (at its own limit the library turns newcomers away).
  h->daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, answer, h,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<const struct sockaddr*>(sa),
      MHD_OPTION_CONNECTION_LIMIT, http_guard_capacity(*h->guard),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, HTTP_CONNECTIONS_PER_ADDRESS,
      MHD_OPTION_CONNECTION_TIMEOUT, HTTP_TIMEOUT_SECONDS,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(32 * 1024),
      MHD_OPTION_NOTIFY_COMPLETED, completed, h,
      MHD_OPTION_NOTIFY_CONNECTION, connection_event, h,
      MHD_OPTION_UNESCAPE_CALLBACK, unescape, h,
      MHD_OPTION_END);
  if (h->daemon == nullptr) {
    http_guard_stop(h->guard);
    delete h;
    return nullptr;
  }
  return h;
}

// The daemon stops first because its callbacks, including the close notices during the stop, still
// use the guard and the endpoint.
void http_stop(HttpEndpoint* h) {
  if (h == nullptr) return;
  MHD_stop_daemon(h->daemon);
  http_guard_stop(h->guard);
  delete h;
}

uint64_t http_requests(const HttpEndpoint* h) { return h != nullptr ? h->requests.load() : 0; }
