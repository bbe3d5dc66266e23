#include "ops/rcon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "ops/rcon_guard.h"
#include "ops/rcon_ring.h"
#include "platform/platform.h"

namespace {

// Commands at the tick at once, all connections together. Neither ring can
// fill: a command goes in only while fewer than this many wait for answers.
constexpr size_t IN_FLIGHT = 8;
constexpr size_t EVENT_SLOTS = 64;
// With this much of its answers unsent, a connection's further packets wait
// (a client that sends but never reads cannot make the server buffer more).
constexpr size_t OUTPUT_PAUSE = 64 * 1024;
constexpr double STOP_FLUSH_SECONDS = 0.5;
constexpr int POLL_MS = 100;  // timers are looked at this often while connections are open
// The login verdict follows the empty value packet this much later, in a
// segment of its own: some clients read one packet per buffered read and
// would lose a verdict that arrived together with the packet before it.
constexpr double VERDICT_GAP = 0.02;
constexpr int VERDICT_POLL_MS = 5;

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Answer {
  uint32_t ticket;
  std::string text;
};

struct Connection {
  int fd = -1;
  RconAddress address{};
  char address_text[RCON_ADDRESS_TEXT] = {};
  RconReader in;
  std::string out;
  size_t sent = 0;
  bool logged_in = false;
  bool waiting = false;  // its command is at the tick
  bool eof = false;      // the client sent all it will
  bool closing = false;  // closes once out is sent
  bool close_after_verdict = false;
  double verdict_at = -1.0;  // a login verdict waits to be sent until then
  int32_t verdict_id = 0;
  uint32_t ticket = 0;
  int32_t command_id = 0;
  double opened = 0.0;
  double last_received = 0.0;
  double packet_began = -1.0;  // an unfinished packet's first bytes came then
  RconBudget budget{};
};

// The address of a peer as 16 bytes and as text (IPv4, also when it came
// mapped over an IPv6 socket, as dotted decimal).
void describe_peer(const sockaddr_storage& ss, RconAddress& a, char* text) {
  std::memset(a.bytes, 0, sizeof a.bytes);
  text[0] = 0;
  if (ss.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(ss);
    a.bytes[10] = a.bytes[11] = 0xFF;
    std::memcpy(a.bytes + 12, &v4.sin_addr, 4);
    inet_ntop(AF_INET, &v4.sin_addr, text, RCON_ADDRESS_TEXT);
  } else if (ss.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(ss);
    std::memcpy(a.bytes, &v6.sin6_addr, 16);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
      inet_ntop(AF_INET, a.bytes + 12, text, RCON_ADDRESS_TEXT);
    else
      inet_ntop(AF_INET6, &v6.sin6_addr, text, RCON_ADDRESS_TEXT);
  }
}

}  // namespace

struct RconServer {
  RconSettings settings;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  uint16_t port = 0;
  std::thread thread;
  std::atomic<bool> stopping{false};

  std::mutex password_lock;  // the tick never takes it; SIGHUP and the network thread do
  std::string password;
  std::atomic<uint64_t> password_version{0};

  SpscRing<RconCommand, IN_FLIGHT> commands;  // network thread -> tick
  SpscRing<Answer, IN_FLIGHT> answers;        // tick -> network thread
  SpscRing<RconEvent, EVENT_SLOTS> events;    // network thread -> tick

  // The network thread's own.
  Connection conns[RCON_CONNECTIONS_MAX];
  RconGuard guard;
  std::string known_password;
  uint64_t known_version = ~0ull;
  uint32_t next_ticket = 1;
  size_t in_flight = 0;

  std::atomic<uint64_t> accepted{0}, refused{0}, logins{0}, failed_logins{0}, commands_given{0},
      dropped{0}, idle_closed{0}, events_lost{0};
  std::atomic<int> open{0};
};

namespace {

void push_event(RconServer& r, RconEventKind kind, RconDropReason reason, const char* address) {
  RconEvent* e = r.events.free_slot();
  if (e == nullptr) {
    r.events_lost.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  e->kind = kind;
  e->reason = reason;
  std::snprintf(e->address, sizeof e->address, "%s", address);
  r.events.publish();
}

void close_connection(RconServer& r, Connection& c) {
  if (c.fd < 0) return;
  r.open.fetch_sub(1, std::memory_order_relaxed);
  ::close(c.fd);
  c.fd = -1;
  // An answer still at the tick finds no connection and is dropped (it
  // still counts as in flight until then); the ticket is spent, so it can
  // never reach a later connection in this slot.
  c.waiting = false;
}

void drop(RconServer& r, Connection& c, RconDropReason why) {
  r.dropped.fetch_add(1, std::memory_order_relaxed);
  push_event(r, RCON_EVENT_DROPPED, why, c.address_text);
  close_connection(r, c);
}

const std::string& current_password(RconServer& r) {
  const uint64_t v = r.password_version.load(std::memory_order_acquire);
  if (v != r.known_version) {
    std::lock_guard<std::mutex> hold(r.password_lock);
    r.known_password = r.password;
    r.known_version = r.password_version.load(std::memory_order_relaxed);
  }
  return r.known_password;
}

void log_in(RconServer& r, Connection& c, const RconPacket& p, double now) {
  // A connection opened before its address was refused gets no more tries.
  const bool refused = rcon_guard_refused(r.guard, c.address, now);
  const std::string& want = current_password(r);
  const bool ok = !refused && rcon_password_equal(p.body, p.body_len, want.data(), want.size());
  // The empty value packet first, then the verdict: clients wait for the
  // verdict and skip what comes before it.
  rcon_append_packet(c.out, p.id, RCON_RESPONSE_VALUE, "", 0);
  c.verdict_id = ok ? p.id : RCON_WRONG_PASSWORD_ID;
  c.verdict_at = now + VERDICT_GAP;
  c.logged_in = ok;
  if (ok) {
    rcon_guard_success(r.guard, c.address);
    r.logins.fetch_add(1, std::memory_order_relaxed);
    push_event(r, RCON_EVENT_LOGIN, RCON_DROP_NONE, c.address_text);
    return;
  }
  r.failed_logins.fetch_add(1, std::memory_order_relaxed);
  push_event(r, RCON_EVENT_LOGIN_FAILED, RCON_DROP_NONE, c.address_text);
  if (refused) {
    c.close_after_verdict = true;
  } else if (rcon_guard_failure(r.guard, c.address, now, r.settings.failures_before_refusal,
                                r.settings.refusal_seconds)) {
    push_event(r, RCON_EVENT_REFUSING, RCON_DROP_NONE, c.address_text);
    c.close_after_verdict = true;
  }
}

void give_command(RconServer& r, Connection& c, const RconPacket& p) {
  RconCommand* cmd = r.commands.free_slot();  // never full: in_flight is below its size
  c.ticket = r.next_ticket++;
  if (r.next_ticket == 0) r.next_ticket = 1;
  c.command_id = p.id;
  c.waiting = true;
  r.in_flight++;
  cmd->ticket = c.ticket;
  std::snprintf(cmd->address, sizeof cmd->address, "%s", c.address_text);
  std::memcpy(cmd->text, p.body, p.body_len);
  cmd->text[p.body_len] = 0;
  cmd->len = p.body_len;
  r.commands.publish();
  r.commands_given.fetch_add(1, std::memory_order_relaxed);
}

// Whole packets in order, as long as nothing holds the connection back: its
// command at the tick, its budget spent, the tick's slots taken, or its
// answers unread.
void take_packets(RconServer& r, Connection& c, double now) {
  const RconSettings& st = r.settings;
  while (c.fd >= 0 && !c.closing) {
    const bool held = c.waiting || c.verdict_at >= 0.0 || c.out.size() - c.sent >= OUTPUT_PAUSE ||
                      (c.logged_in && (r.in_flight >= IN_FLIGHT ||
                                       rcon_budget_wait(c.budget, st.commands_per_second, now) > 0.0));
    if (held) {
      c.packet_began = -1.0;  // the client is not the one keeping the packet unfinished
      return;
    }
    RconPacket p;
    const RconRead got = rcon_reader_next(c.in, RCON_REQUEST_SIZE_MAX, p);
    if (got == RCON_READ_TOO_LARGE) return drop(r, c, RCON_DROP_TOO_LARGE);
    if (got == RCON_READ_MALFORMED) return drop(r, c, RCON_DROP_MALFORMED);
    if (got == RCON_READ_MORE) {
      if (!rcon_reader_partial(c.in)) c.packet_began = -1.0;
      else if (c.packet_began < 0.0) c.packet_began = now;
      if (c.eof) c.closing = true;  // nothing more will come: finish what is sent
      return;
    }
    c.packet_began = -1.0;
    if (!c.logged_in) {
      if (p.type != RCON_AUTH) return drop(r, c, RCON_DROP_NOT_LOGGED_IN);
      log_in(r, c, p, now);
    } else if (p.type == RCON_AUTH) {
      log_in(r, c, p, now);
    } else if (p.type == RCON_EXEC_COMMAND && p.body_len > 0) {
      rcon_budget_take(c.budget, st.commands_per_second, now);
      give_command(r, c, p);
    } else {
      // An empty command, or any other type (clients send an empty value
      // packet after a command to find where its answer ends): an empty
      // answer with its id, after every answer before it.
      rcon_append_packet(c.out, p.id, RCON_RESPONSE_VALUE, "", 0);
    }
  }
}

void send_verdict(Connection& c, double now) {
  if (c.verdict_at < 0.0 || now < c.verdict_at || c.sent < c.out.size()) return;
  rcon_append_packet(c.out, c.verdict_id, RCON_AUTH_RESPONSE, "", 0);
  c.verdict_at = -1.0;
  if (c.close_after_verdict) c.closing = true;
}

void check_timers(RconServer& r, Connection& c, double now) {
  if (c.fd < 0 || c.closing) return;
  const RconSettings& st = r.settings;
  if (c.packet_began >= 0.0 && now - c.packet_began > st.packet_seconds) return drop(r, c, RCON_DROP_SLOW);
  if (!c.logged_in && now - c.opened > st.login_seconds) return drop(r, c, RCON_DROP_SLOW);
  if (!c.waiting && now - c.last_received > st.idle_seconds) {
    r.idle_closed.fetch_add(1, std::memory_order_relaxed);
    close_connection(r, c);
  }
}

void take_answers(RconServer& r, double now) {
  while (Answer* a = r.answers.next()) {
    for (Connection& c : r.conns) {
      if (c.fd < 0 || !c.waiting || c.ticket != a->ticket) continue;
      rcon_append_answer(c.out, c.command_id, a->text.data(), a->text.size());
      c.waiting = false;
      break;
    }
    r.in_flight--;
    r.answers.release();
  }
}

void accept_one(RconServer& r, double now) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  const int fd = accept4(r.listen_fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  // Answers are small and each goes out in one write: no waiting to fill segments.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  RconAddress a;
  char text[RCON_ADDRESS_TEXT];
  describe_peer(ss, a, text);
  int open = 0, from_address = 0;
  Connection* slot = nullptr;
  for (Connection& c : r.conns) {
    if (c.fd < 0) {
      if (slot == nullptr) slot = &c;
      continue;
    }
    open++;
    if (c.address == a) from_address++;
  }
  // Closed at once rather than left in the backlog: a refused client learns
  // it now, and a flood of connections holds nothing.
  if (slot == nullptr || open >= r.settings.max_connections || from_address >= r.settings.per_address ||
      rcon_guard_refused(r.guard, a, now)) {
    r.refused.fetch_add(1, std::memory_order_relaxed);  // counted first: tests see it once closed
    ::close(fd);
    return;
  }
  Connection& c = *slot;
  c.fd = fd;
  c.address = a;
  std::snprintf(c.address_text, sizeof c.address_text, "%s", text);
  rcon_reader_clear(c.in);
  c.out.clear();
  c.sent = 0;
  c.logged_in = c.waiting = c.eof = c.closing = c.close_after_verdict = false;
  c.verdict_at = -1.0;
  c.opened = c.last_received = now;
  c.packet_began = -1.0;
  rcon_budget_start(c.budget, r.settings.commands_per_second, now);
  r.accepted.fetch_add(1, std::memory_order_relaxed);
  r.open.fetch_add(1, std::memory_order_relaxed);
}

void receive(RconServer& r, Connection& c, double now) {
  size_t room = 0;
  uint8_t* at = rcon_reader_space(c.in, room);
  if (room == 0) return;
  const ssize_t n = ::recv(c.fd, at, room, 0);
  if (n > 0) {
    rcon_reader_wrote(c.in, static_cast<size_t>(n));
    c.last_received = now;
  } else if (n == 0) {
    c.eof = true;
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    close_connection(r, c);
  }
}

void transmit(RconServer& r, Connection& c) {
  while (c.sent < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n > 0) {
      c.sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    close_connection(r, c);
    return;
  }
  c.out.clear();  // keeps its capacity for the next answers
  c.sent = 0;
  if (c.closing) close_connection(r, c);
}

bool wants_input(const Connection& c) { return !c.eof && !c.closing && rcon_reader_room(c.in) > 0; }

void drain_wake(RconServer& r) {
  char buf[64];
  while (::read(r.wake[0], buf, sizeof buf) > 0) {
  }
}

void serve(RconServer& r) {
  pollfd fds[2 + RCON_CONNECTIONS_MAX];
  int owner[2 + RCON_CONNECTIONS_MAX];
  while (!r.stopping.load(std::memory_order_acquire)) {
    int n = 0;
    fds[n++] = pollfd{r.wake[0], POLLIN, 0};
    fds[n++] = pollfd{r.listen_fd, POLLIN, 0};
    for (int i = 0; i < RCON_CONNECTIONS_MAX; i++) {
      const Connection& c = r.conns[i];
      if (c.fd < 0) continue;
      short ev = 0;
      if (wants_input(c)) ev |= POLLIN;
      if (c.sent < c.out.size()) ev |= POLLOUT;
      // A closed side reports itself on every poll: left out while there is
      // nothing to do with it, so the thread does not spin.
      if (ev == 0 && c.eof) continue;
      owner[n] = i;
      fds[n++] = pollfd{c.fd, ev, 0};
    }
    bool verdicts = false;
    for (const Connection& c : r.conns) verdicts = verdicts || (c.fd >= 0 && c.verdict_at >= 0.0);
    ::poll(fds, static_cast<nfds_t>(n),
           verdicts ? VERDICT_POLL_MS : r.open.load(std::memory_order_relaxed) > 0 ? POLL_MS : -1);
    const double now = now_seconds();
    if (fds[0].revents != 0) drain_wake(r);
    take_answers(r, now);
    for (int k = 2; k < n; k++) {
      Connection& c = r.conns[owner[k]];
      if (c.fd < 0) continue;
      if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && wants_input(c)) receive(r, c, now);
      else if ((fds[k].revents & (POLLERR | POLLNVAL)) != 0) close_connection(r, c);
      else if ((fds[k].revents & POLLHUP) != 0) c.eof = true;  // nothing more can come; not polled again
    }
    if ((fds[1].revents & POLLIN) != 0) accept_one(r, now);
    for (Connection& c : r.conns) {
      if (c.fd < 0) continue;
      send_verdict(c, now);
      take_packets(r, c, now);
      check_timers(r, c, now);
      if (c.fd >= 0) transmit(r, c);
    }
  }
  // Stopping: the answers the tick gave last (a "quit" answered) still go
  // out, with the end marks sent after them, for a short while at most.
  take_answers(r, now_seconds());
  for (Connection& c : r.conns) {
    if (c.fd < 0) continue;
    if (wants_input(c)) receive(r, c, now_seconds());
    if (c.fd >= 0) take_packets(r, c, now_seconds());
  }
  const double until = now_seconds() + STOP_FLUSH_SECONDS;
  for (;;) {
    int n = 0;
    for (Connection& c : r.conns) {
      if (c.fd >= 0 && c.sent < c.out.size()) fds[n++] = pollfd{c.fd, POLLOUT, 0};
    }
    const double left = until - now_seconds();
    if (n == 0 || left <= 0.0) break;
    ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left * 1000.0) + 1);
    for (Connection& c : r.conns)
      if (c.fd >= 0 && c.sent < c.out.size()) transmit(r, c);
  }
  for (Connection& c : r.conns) close_connection(r, c);
}

int open_listener(const char* address, uint16_t& port, RconStartError& error) {
  sockaddr_storage ss{};
  const size_t len = platform_parse_socket_address(address, &ss, sizeof ss);
  if (len == 0) {
    error = RCON_BAD_ADDRESS;
    return -1;
  }
  const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = RCON_NO_LISTEN;
    return -1;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&ss), static_cast<socklen_t>(len)) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    error = RCON_NO_LISTEN;
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                           : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  return fd;
}

void release(RconServer* r) {
  if (r->listen_fd >= 0) ::close(r->listen_fd);
  for (int fd : r->wake)
    if (fd >= 0) ::close(fd);
  delete r;
}

}  // namespace

RconServer* rcon_start(const RconSettings& settings, RconStartError* error) {
  RconStartError why = RCON_STARTED;
  auto* r = new RconServer;
  r->settings = settings;
  if (r->settings.max_connections > RCON_CONNECTIONS_MAX) r->settings.max_connections = RCON_CONNECTIONS_MAX;
  r->password = settings.password;
  rcon_guard_clear(r->guard);
  for (Answer& a : r->answers.slots) a.text.reserve(RCON_ANSWER_MAX);
  for (Connection& c : r->conns) c.out.reserve(2 * RCON_PACKET_MAX);
  r->listen_fd = open_listener(settings.address.c_str(), r->port, why);
  if (r->listen_fd >= 0 && ::pipe2(r->wake, O_NONBLOCK | O_CLOEXEC) != 0) why = RCON_NO_THREAD;
  if (why == RCON_STARTED) {
    try {
      r->thread = std::thread(serve, std::ref(*r));
    } catch (const std::system_error&) {
      why = RCON_NO_THREAD;
    }
  }
  if (error != nullptr) *error = why;
  if (why != RCON_STARTED) {
    release(r);
    return nullptr;
  }
  return r;
}

void rcon_stop(RconServer* r) {
  if (r == nullptr) return;
  r->stopping.store(true, std::memory_order_release);
  const char b = 's';
  if (::write(r->wake[1], &b, 1) < 0) {
    // A full pipe already holds a wake-up.
  }
  r->thread.join();
  release(r);
}

void rcon_set_password(RconServer& r, const std::string& password) {
  std::lock_guard<std::mutex> hold(r.password_lock);
  r.password = password;
  r.password_version.fetch_add(1, std::memory_order_release);
}

uint16_t rcon_port(const RconServer& r) { return r.port; }

bool rcon_next_event(RconServer& r, RconEvent& out) {
  RconEvent* e = r.events.next();
  if (e == nullptr) return false;
  out = *e;
  r.events.release();
  return true;
}

bool rcon_next_command(RconServer& r, RconCommand& out) {
  RconCommand* c = r.commands.next();
  if (c == nullptr) return false;
  out.ticket = c->ticket;
  std::memcpy(out.address, c->address, sizeof out.address);
  std::memcpy(out.text, c->text, c->len + 1);
  out.len = c->len;
  r.commands.release();
  return true;
}

void rcon_answer(RconServer& r, uint32_t ticket, const char* text, size_t len) {
  Answer* a = r.answers.free_slot();
  if (a == nullptr) return;  // cannot be: one answer per command taken, and those are bounded
  a->ticket = ticket;
  a->text.assign(text, len < RCON_ANSWER_MAX ? len : RCON_ANSWER_MAX);
  r.answers.publish();
  const char b = 'a';
  if (::write(r.wake[1], &b, 1) < 0) {
    // A full pipe already holds a wake-up; the thread takes every answer.
  }
}

RconStats rcon_stats(const RconServer& r) {
  RconStats s{};
  s.accepted = r.accepted.load(std::memory_order_relaxed);
  s.refused = r.refused.load(std::memory_order_relaxed);
  s.logins = r.logins.load(std::memory_order_relaxed);
  s.failed_logins = r.failed_logins.load(std::memory_order_relaxed);
  s.commands = r.commands_given.load(std::memory_order_relaxed);
  s.dropped = r.dropped.load(std::memory_order_relaxed);
  s.idle_closed = r.idle_closed.load(std::memory_order_relaxed);
  s.events_lost = r.events_lost.load(std::memory_order_relaxed);
  s.open = r.open.load(std::memory_order_relaxed);
  return s;
}
