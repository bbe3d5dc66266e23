// The game host and its connection events: admission or refusal of a new
// peer, removal when a connection ends.
#include "net/connection.h"
#include "net/peer_queue.h"
#include "net/compressor.h"
#include "net/enet_fields.h"
#include "net/messages.h"

#include <enet/enet.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "net/address_list.h"
#include "net/ban_cache.h"
#include "net/ban_list.h"
#include "net/join.h"
#include "net/net.h"
#include "net/peer_walk.h"
#include "net/query_hook.h"
#include "net/query_port.h"
#include "platform/platform.h"
#include "platform/udp.h"
#include "base/language.h"
#include "base/log.h"

namespace {

constexpr uint16_t DEFAULT_GAME_PORT = 32887;
constexpr uint32_t REFUSE_WRONG_BUILD = 97;
constexpr uint32_t REFUSE_BANNED = 98;
constexpr const char* BAN_LIST = "banlist.txt";
constexpr int TEXT_REFUSED_WRONG_BUILD = 200;
constexpr int TEXT_REFUSED_BANNED = 201;
constexpr int TEXT_REFUSED_FULL = 202;
constexpr int TEXT_REFUSED_PER_ADDRESS = 203;
constexpr int TEXT_REFUSED_KICKED = 204;
constexpr int TEXT_NO_REASON = 246;
constexpr int REFUSALS_REPORTED_PER_SECOND = 20;
constexpr int TEXT_SMALL_RECEIVE_BUFFER = 280;

// A tick reads every datagram waiting, up to this many or until the
// delivery limits' time for each socket has gone; the rest waits for the
// next tick. 32 playing clients at 1,000 datagrams a second send 533 a
// tick, which cost ENet about a millisecond and a half; the bounds are far
// above that. The queries' own socket, read in batches, has a budget of its
// own, so a flood of queries leaves ENet's budget to the players.
constexpr uint32_t DATAGRAMS_PER_TICK = 32768;

// The counter value `seconds` from now (0: never).
uint64_t counter_after(double seconds) {
  if (seconds <= 0) return UINT64_MAX;
  return platform_counter() + static_cast<uint64_t>(seconds * static_cast<double>(platform_counter_frequency()));
}
// Every peer of the host can wait at once, twice over for records ENet
// reuses meanwhile; beyond that a connect is decided by the reading in use.
constexpr uint32_t HELD_CONNECTS = 2 * GAME_HOST_PEERS;

ENetHost* host_of(Net& s) { return reinterpret_cast<ENetHost*>(s.game_host); }

// The player capacity: 1..32.
int capacity(const Net& s) {
  const uint32_t n = s.admission.max_players;
  return n >= 1 && n <= static_cast<uint32_t>(MAX_PLAYERS) ? static_cast<int>(n) : MAX_PLAYERS;
}

bool in_use(const Net& s, int slot) { return s.seam.in_use(s.seam.game, slot); }

// The lowest slot below the capacity that nobody occupies, or -1.
int free_slot(const Net& s) {
  for (int i = 0; i < capacity(s); i++)
    if (!in_use(s, i)) return i;
  return -1;
}

// The slot a peer speaks for: its user data names a slot whose occupant is
// this very peer. A stale link (slot since freed or taken by someone else)
// leads nowhere.
int live_slot_of(const Net& s, const ENetPeer* peer) {
  const int slot = player_of_peer(peer);
  if (slot < 0) return -1;
  if (!in_use(s, slot) || s.slots[slot].peer != peer) return -1;
  return slot;
}

// A peer still in its handshake waits for the client's acknowledgement at
// most HANDSHAKE_TIMEOUT_MS instead of ENet's 30 s or so, so a forged connect
// request holds a peer for a few seconds only. An honest client answers
// within a round trip (ENet resends meanwhile).
void shorten_handshakes(ENetHost* host) {
  for (ENetPeer* p = host->peers; p < &host->peers[host->peerCount]; p++)
    if (p->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT && p->timeoutMaximum != HANDSHAKE_TIMEOUT_MS)
      enet_peer_timeout(p, 0, HANDSHAKE_TIMEOUT_MS, HANDSHAKE_TIMEOUT_MS);
}

int slots_of_address(const Net& s, uint32_t address) {
  int n = 0;
  for (int i = 0; i < MAX_PLAYERS; i++)
    if (in_use(s, i) && s.slots[i].address == address) n++;
  return n;
}

// Pacing measures the processor time the work takes: a machine busy with
// other programs must not make a chunk look dearer than it is.
double seconds_since(double start) { return platform_thread_cpu_seconds() - start; }

// The occupant of the peer's slot goes, for the reason given.
void remove_peer(Net& s, ENetPeer* peer, int how) {
  const int slot = live_slot_of(s, peer);
  peer->data = nullptr;
  if (slot < 0) return;
  s.seam.left(s.seam.game, slot, how);
  // The peer is gone for good: nothing may be sent to it any more.
  if (s.slots[slot].peer == peer) s.slots[slot].peer = nullptr;
}

double counter_seconds(uint64_t counts) {
  return static_cast<double>(counts) / static_cast<double>(platform_counter_frequency());
}

// A peer that cannot keep up with what it is sent (or does not acknowledge
// at all) would make the server hold more and more for it: it goes, as if
// it had left, and what waited for it is freed at once.
void drop_slow_peer(void* context, ENetPeer* peer) {
  Net& s = *static_cast<Net*>(context);
  remove_peer(s, peer, REMOVE_SLOW);
  peer->data = nullptr;
  enet_peer_disconnect_now(peer, 0);
}

// ENet clears a peer's record before it reports the disconnect, so when each
// slot's peer was last heard from is noted before every service call.
void note_last_heard(Net& s) {
  for (Slot& slot : s.slots) {
    if (slot.peer == nullptr) continue;
    slot.last_heard_ms = slot.peer->lastReceiveTime;
    slot.timeout_min_ms = slot.peer->timeoutMinimum;
  }
}

// ENet gives a peer up only after its shortest time-out without an answer;
// a live client's acknowledgements and pings arrive every half second. So a
// disconnect after half that time of silence is a time-out.
bool timed_out(const Net& s, int slot) {
  const ENetHost* host = reinterpret_cast<const ENetHost*>(s.game_host);
  if (slot < 0 || host == nullptr) return false;
  const Slot& o = s.slots[slot];
  return o.timeout_min_ms != 0 && host->serviceTime - o.last_heard_ms >= o.timeout_min_ms / 2;
}

// Says why a connection got no slot (at most a few lines a second) and counts it.
void report_refusal(Net& s, int why, int number, const char* text, LogFields fields) {
  s.counters.refusals[why]++;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (now != s.admission.refusal_second) s.admission.refusal_second = now, s.admission.refusals_reported = 0;
  if (s.admission.refusals_reported++ >= REFUSALS_REPORTED_PER_SECOND) return;
  print_report(number, text, fields);
}

void refuse(Net& s, int why, const ENetPeer* peer, const BanEntry* ban) {
  char dotted[16];
  format_ipv4(peer->address.host, dotted);
  const char* reason = REFUSAL_WORDS[why];
  switch (why) {
    case REFUSAL_WRONG_BUILD: {
      char sent[12], expected[12];
      std::snprintf(sent, sizeof sent, "0x%08x", peer->eventData);
      std::snprintf(expected, sizeof expected, "0x%08x", s.admission.build_checksum);
      report_refusal(s, why, TEXT_REFUSED_WRONG_BUILD,
                     format_text(TEXT_REFUSED_WRONG_BUILD, dotted, sent, expected),
                     {{"address", dotted}, {"reason", reason}, {"checksum", sent}, {"expected", expected}});
      break;
    }
    case REFUSAL_BANNED: {
      char target[20];
      format_ban_target(ban->network, ban->prefix, target);
      std::string because = ban->reason.empty() ? format_text(TEXT_NO_REASON) : ban->reason;
      report_refusal(s, why, TEXT_REFUSED_BANNED,
                     format_text(TEXT_REFUSED_BANNED, dotted, target, because.c_str()),
                     {{"address", dotted}, {"reason", reason}, {"entry", target}, {"ban_reason", ban->reason.c_str()}});
      break;
    }
    case REFUSAL_PER_ADDRESS:
      report_refusal(s, why, TEXT_REFUSED_PER_ADDRESS,
                     format_text(TEXT_REFUSED_PER_ADDRESS, dotted, static_cast<int>(s.admission.max_per_address)),
                     {{"address", dotted}, {"reason", reason}, {"limit", static_cast<int>(s.admission.max_per_address)}});
      break;
    default: {
      const int number = why == REFUSAL_FULL ? TEXT_REFUSED_FULL : TEXT_REFUSED_KICKED;
      report_refusal(s, why, number, format_text(number, dotted), {{"address", dotted}, {"reason", reason}});
      break;
    }
  }
}

// A connection that waits for the ban list's next reading; false when no
// room is left.
bool hold(Net& s, ENetPeer* peer, uint64_t ticket) {
  Admission& a = s.admission;
  if (a.held == nullptr || a.held_count >= HELD_CONNECTS) return false;
  a.held[a.held_count++] = HeldConnect{peer, peer->connectID, ticket};
  return true;
}

// The ban that covers the peer's address, found = nullptr for none; false
// when the peer now waits for a new reading of the list. Ban times are UTC
// moments in the file, so they are compared with the real clock, whatever
// clock the tick runs on.
bool find_ban(Net& s, ENetPeer* peer, bool list_read, const BanEntry*& found, BanEntry& scratch) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const uint32_t address = peer->address.host;
  found = nullptr;
  BanCache* bans = s.admission.bans;
  if (bans == nullptr) {
    if (ban_list_covers(BAN_LIST, address, now, s.admission.ban_reports, &scratch)) found = &scratch;
    return true;
  }
  uint64_t ticket = 0;
  if (list_read || ban_cache_check(*bans, address, now, &found, &ticket) == BAN_WAIT) {
    if (!list_read && hold(s, peer, ticket)) return false;
    ban_cache_lookup(*bans, address, now, &found);
  }
  return true;
}

// Admission of a connection whose handshake completed. list_read: the ban
// list's reading in use was made after the connect arrived.
void admit(Net& s, ENetPeer* peer, bool list_read) {
  // Recently kicked addresses hear nothing, whatever else holds.
  const uint32_t address = peer->address.host;
  if (address == s.admission.last_kicked_address ||
      kick_memory_holds(s.admission.recent_kicks, address, kick_memory_now_ms())) {
    refuse(s, REFUSAL_KICKED_ADDRESS, peer, nullptr);
    return;
  }

  // A wrong build and a ban are refused with their reason whether or not a
  // slot is free (a banned client with a wrong build is told it is banned).
  const BanEntry* ban = nullptr;
  BanEntry scratch;
  if (!find_ban(s, peer, list_read, ban, scratch)) return;
  uint32_t reason = 0;
  if (peer->eventData != s.admission.build_checksum) reason = REFUSE_WRONG_BUILD;
  if (ban != nullptr) reason = REFUSE_BANNED;
  if (reason != 0) {
    refuse(s, reason == REFUSE_BANNED ? REFUSAL_BANNED : REFUSAL_WRONG_BUILD, peer, ban);
    // The client acknowledges the disconnect within a round trip; one that
    // does not holds its peer a few seconds only.
    enet_peer_timeout(peer, 0, HANDSHAKE_TIMEOUT_MS, HANDSHAKE_TIMEOUT_MS);
    enet_peer_disconnect(peer, reason);
    return;
  }

  // No slot (the server is full, or the address holds its share): the
  // connection ends at once with nothing sent, as when ENet itself turned
  // the request away, and its peer is free again for the next request.
  const int slot = free_slot(s);
  const bool full = slot < 0;
  if (full || (s.admission.max_per_address > 0 &&
               slots_of_address(s, address) >= s.admission.max_per_address)) {
    refuse(s, full ? REFUSAL_FULL : REFUSAL_PER_ADDRESS, peer, nullptr);
    enet_peer_disconnect_now(peer, 0);
    return;
  }

  char dotted[16];
  format_ipv4(address, dotted);
  print_line(format_text(52, slot, dotted));

  Slot& taken = s.slots[slot];
  take_slot(taken, slot, peer, address);
  taken.last_heard_ms = peer->lastReceiveTime;
  taken.timeout_min_ms = peer->timeoutMinimum;
  peer->data = &taken.id;

  s.seam.entered(s.seam.game, slot);
  send_map(s, slot);
  s.seam.introduce(s.seam.game, slot);
}

// Takes a new reading of the ban list when the reader has one, and decides
// the connections it answers, in the order they arrived. A connection that
// ended meanwhile (or whose peer record ENet handed to another) is gone.
void admit_held_connects(Net& s) {
  Admission& a = s.admission;
  if (a.bans == nullptr) return;
  ban_cache_take(*a.bans, a.ban_reports);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < a.held_count; i++) {
    const HeldConnect h = a.held[i];
    if (!ban_cache_answers(*a.bans, h.ticket)) {
      a.held[kept++] = h;
      continue;
    }
    ENetPeer* peer = h.peer;
    if (peer->state == ENET_PEER_STATE_CONNECTED && peer->connectID == h.connect_id && peer->data == nullptr)
      admit(s, peer, true);
  }
  a.held_count = kept;
}

}  // namespace

bool create_game_host(Net& s) {
  ENetAddress address;
  address.host = ENET_HOST_ANY;
  address.port = s.port != 0 ? static_cast<uint16_t>(s.port) : DEFAULT_GAME_PORT;
  // Status queries get a socket of their own on the game port, which the
  // host's socket shares: so ENet's socket is made unbound and bound here,
  // once nothing else holds the port (a sharing socket would not be refused
  // by another server's).
  const bool queries = s.status_query != 0 && s.datagrams.answer != nullptr;
  if (queries && !platform_udp_port_free(address.port)) return false;
  // Far more peers than slots: a handshake that is never completed (a forged
  // connect request needs no real source address) holds a peer, and with no
  // more peers than slots a burst of them would lock every player out. The
  // capacity is enforced at the connect event instead.
  ENetHost* host = enet_host_create(queries ? nullptr : &address, GAME_HOST_PEERS, 1, 0, 0);
  if (host == nullptr) return false;
  if (queries && !(platform_udp_share(static_cast<int>(host->socket)) &&
                   platform_udp_bind_any(static_cast<int>(host->socket), address.port))) {
    enet_host_destroy(host);
    return false;
  }
  host->address = address;
  host->duplicatePeers = PEERS_PER_ADDRESS;
  // ENet would let one peer make the server buffer 32 MiB. No message of this
  // protocol is longer than a map chunk (1024 bytes), but a packet ENet
  // refuses is never acknowledged and stalls the sender's reliable stream
  // until the link drops; so ENet takes packets up to 64 KiB, and dispatch
  // drops whatever is longer than its type allows.
  host_set_receive_limits(host, MAX_CLIENT_PACKET, MAX_PEER_WAITING_DATA);
  enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, GAME_SOCKET_RECEIVE_BUFFER);
  const size_t granted = platform_socket_receive_buffer(static_cast<int>(host->socket));
  if (granted > 0 && granted < 2 * static_cast<size_t>(GAME_SOCKET_RECEIVE_BUFFER))
    print_line(format_text(TEXT_SMALL_RECEIVE_BUFFER, static_cast<int>(granted / 1024),
                           2 * GAME_SOCKET_RECEIVE_BUFFER / 1024, GAME_SOCKET_RECEIVE_BUFFER));
  // Without the compressor (it could not be allocated) the host still
  // serves: ENet marks every datagram as compressed or not, so clients with
  // a range coder read plain ones as well.
  install_game_compressor(host);
  // Status queries share the game port; ENet never sees them.
  if (queries) {
    datagram_hook_register(reinterpret_cast<_ENetHost*>(host), s.datagrams);
    // Where the system cannot steer them, the queries reach ENet's socket
    // and the intercept takes them there.
    query_port_open(s, address.port, GAME_HOST_PEERS);
    // ENet's walks skip the free peers past the highest one in use. The walk
    // sees connect requests through the same intercept; with status queries
    // off the host has none, and ENet walks every peer as it always did.
    peer_walk_install(reinterpret_cast<_ENetHost*>(host));
  }
  s.game_host = reinterpret_cast<_ENetHost*>(host);
  // The ban list is read here, at start, and after that only on the reader.
  s.admission.bans = ban_cache_create(BAN_LIST, s.admission.ban_reports);
  s.admission.held = new HeldConnect[HELD_CONNECTS];
  s.admission.held_count = 0;
  peer_queues_destroy(s.peer_queues);
  s.peer_queues = peer_queues_create(host_peer_count(host), s.delivery);
  return true;
}

void destroy_game_host(Net& s) {
  if (s.game_host == nullptr) return;
  query_port_close(s);
  ban_cache_destroy(s.admission.bans);
  s.admission.bans = nullptr;
  delete[] s.admission.held;
  s.admission.held = nullptr;
  s.admission.held_count = 0;
  peer_walk_uninstall(s.game_host);
  datagram_hook_unregister(s.game_host);
  enet_host_destroy(host_of(s));
  s.game_host = nullptr;
}

int service_game_host(Net& s) {
  ENetHost* host = host_of(s);
  if (host == nullptr) {
    dispatch_held_messages(s);  // messages handed in without ENet (tests, fuzzing)
    return 0;
  }
  admit_held_connects(s);
  ENetEvent event;
  int handled = 0;
  // One of the tick's two readings of the processor clock (the other is the
  // pump's); ENet's own share is timed on the monotonic counter, which costs
  // no system call.
  s.tick_net_start = platform_thread_cpu_seconds();
  const int most = s.delivery.events_per_tick;
  uint64_t enet_counts = 0;
  // Every service call also sends what is queued, one datagram per peer, each
  // compressed on its own. Draining the events a service call has already
  // received before calling it again keeps that to a couple of datagrams per
  // peer per tick instead of one per event handled. Events past the tick's
  // bound stay with ENet (received, not yet handed out) for the next tick.
  // A call without an event may still have stopped at ENet's own bound on
  // datagrams read: the socket is read on until it is empty (or the tick's
  // bounds are reached), or datagrams beyond that bound would wait, pile up
  // in the system's buffer and be dropped there, players' among them.
  // The queries' own socket first, in batches.
  if (s.has_query_socket) {
    datagram_hook_refresh(s.game_host);
    query_port_serve(s, DATAGRAMS_PER_TICK, counter_after(s.delivery.query_socket_seconds));
  }
  const uint32_t read_at_start = host_datagrams_read(host);
  const uint64_t drain_until = counter_after(s.delivery.enet_socket_seconds);
  while (handled < most) {
    uint64_t t0 = platform_counter();
    note_last_heard(s);
    datagram_hook_refresh(s.game_host);
    const uint32_t read_before = host_datagrams_read(host);
    int got = enet_host_service(host, &event, 0);
    const uint64_t t1 = platform_counter();
    enet_counts += t1 - t0;
    if (got < 0) break;
    if (got == 0) {
      const uint32_t read = host_datagrams_read(host);
      if (read - read_before < ENET_DATAGRAMS_PER_SERVICE) break;  // the socket is empty
      if (read - read_at_start >= DATAGRAMS_PER_TICK || t1 >= drain_until) break;
      continue;
    }
    do {
      handled++;
      switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT: handle_connect(s, event.peer); break;
        case ENET_EVENT_TYPE_RECEIVE: dispatch_message(s, &event); break;
        case ENET_EVENT_TYPE_DISCONNECT:
          peer_queue_clear(s.peer_queues, host, event.peer);
          handle_disconnect(s, event.peer);
          break;
        default: break;
      }
      if (handled >= most) break;
      t0 = platform_counter();
      got = enet_host_check_events(host, &event);
      enet_counts += platform_counter() - t0;
    } while (got > 0);
  }
  dispatch_held_messages(s);
  datagram_hook_idle(s.game_host);
  shorten_handshakes(host);
  peer_queues_account(s.peer_queues, counter_seconds(enet_counts), true);
  return handled;
}

void flush_game_host(Net& s) {
  // Map transfers are topped up here, at the end of the tick, so that a
  // join or map change starts in the tick that made it and whatever waited
  // behind a finished map goes out in the same datagrams.
  // The bands joins took are compressed first, a little per tick (with
  // nobody joining nothing is compressed at all), so a map whose bands are
  // all done goes out in this very tick.
  work_map_transfers(s);
  ENetHost* host = host_of(s);
  if (host == nullptr) return;
  const uint64_t t0 = platform_counter();
  const double elapsed = s.tick_net_start > 0 ? seconds_since(s.tick_net_start) : 0.0;
  peer_queues_pump(s.peer_queues, host, elapsed, drop_slow_peer, &s);
  enet_host_flush(host);
  const size_t before = peer_walk_shrink(s.game_host);
  for (size_t i = host_peer_count(host); i < before; i++)
    peer_queue_clear(s.peer_queues, host, host_peer_at(host, i));  // free peers: nothing can reach them
  peer_queues_account(s.peer_queues, counter_seconds(platform_counter() - t0), false);
}

bool game_host_in_use(const Net& s) {
  const ENetHost* host = reinterpret_cast<const ENetHost*>(s.game_host);
  if (host == nullptr) return false;
  for (size_t i = 0; i < host->peerCount; i++)
    if (host->peers[i].state != ENET_PEER_STATE_DISCONNECTED) return true;
  return false;
}

int game_host_socket(const Net& s) {
  const ENetHost* host = reinterpret_cast<const ENetHost*>(s.game_host);
  return host != nullptr ? static_cast<int>(host->socket) : -1;
}

void handle_connect(Net& s, ENetPeer* peer) {
  // ENet reuses its peer records; whatever a previous connection left in the
  // user data must not make this one look admitted.
  peer->data = nullptr;
  // A completed handshake has the ordinary time-outs again.
  enet_peer_timeout(peer, 0, 0, 0);
  admit(s, peer, false);
}

void dispatch_message(Net& s, ENetEvent* event) {
  ENetPacket* packet = event->packet;
  const int slot = live_slot_of(s, event->peer);
  if (slot >= 0 && packet != nullptr && packet->data != nullptr && packet->dataLength > 0)
    dispatch_client_message(s, slot, packet->data, packet->dataLength);
  if (packet != nullptr) enet_packet_destroy(packet);
  event->packet = nullptr;
}

void handle_disconnect(Net& s, ENetPeer* peer) {
  remove_peer(s, peer, timed_out(s, live_slot_of(s, peer)) ? REMOVE_TIMEOUT : REMOVE_LEFT);
}

int net_map_transfers(const Net& s) {
  const ENetHost* host = reinterpret_cast<const ENetHost*>(s.game_host);
  if (host == nullptr) return 0;
  int n = 0;
  for (const ENetPeer* p = host->peers; p < &host->peers[host->peerCount]; p++)
    if (peer_queue_busy(s.peer_queues, host, p)) n++;
  return n;
}

uint32_t net_total_sent(const Net& s) {
  const ENetHost* host = reinterpret_cast<const ENetHost*>(s.game_host);
  return host != nullptr ? host->totalSentData : 0;
}

HostTotals net_host_totals(const Net& s) {
  const ENetHost* host = reinterpret_cast<const ENetHost*>(s.game_host);
  if (host == nullptr) return HostTotals{};
  return HostTotals{host->totalSentData, host->totalSentPackets, host->totalReceivedData,
                    host->totalReceivedPackets};
}

int player_of_peer(const ENetPeer* peer) {
  if (peer == nullptr || peer->data == nullptr) return -1;
  const int32_t slot = *static_cast<const int32_t*>(peer->data);
  return slot >= 0 && slot < MAX_PLAYERS ? slot : -1;
}
