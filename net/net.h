// Lifetime: the process. The network side's record: the game host and its
// send queues, the connection slots, the admission rules and the seam
// through which it calls the game. Created with the process, the host made
// by create_game_host; the slots come and go with connections.
#pragma once
#include <cstdint>

#include "net/ban_list.h"
#include "net/counters.h"
#include "net/delivery.h"
#include "net/kick_memory.h"
#include "net/outbox.h"
#include "net/query_hook.h"
#include "net/seam.h"
#include "net/slot.h"

struct _ENetHost;
struct _ENetPeer;
struct BanCache;
struct Map;
struct PeerQueues;

// A connection whose admission waits for a new reading of the ban list.
struct HeldConnect {
  _ENetPeer* peer;
  uint32_t connect_id;  // the peer's connection then: a record ENet reused is another
  uint64_t ticket;      // the reading that decides it
};

// Who may take a slot, checked when a connection completes.
struct Admission {
  uint32_t build_checksum;       // what a client must present
  uint32_t max_players;          // the capacity (1..32; other values count as 32)
  int32_t max_per_address;       // slots one address may hold (0: no limit)
  int32_t join_timeout;          // seconds to join after the state data (0: no limit)
  uint32_t last_kicked_address;  // network byte order, 0 = none
  KickMemory recent_kicks;       // every kick of the last ten minutes
  BanReports ban_reports;        // unreadable ban-list lines already reported
  // The ban list read into an index (with the game host; nullptr without
  // one: the file is then read at every connect) and the connections
  // waiting for its next reading.
  BanCache* bans;
  HeldConnect* held;
  uint32_t held_count;
  // Refusals reported in the current second: a client retrying in a loop
  // is counted, never allowed to fill the log.
  int64_t refusal_second;
  int32_t refusals_reported;
};

struct Net {
  _ENetHost* game_host;
  PeerQueues* peer_queues;  // messages waiting behind map transfers, per game-host peer
  DeliveryLimits delivery;  // read when the game host is created
  double tick_net_start;    // thread processor time when this tick began servicing the game host
  Slot slots[MAX_PLAYERS];
  Map* map;                 // the map being played, lent for transfers to joining peers
  Admission admission;
  ObserveCounters counters;  // for monitoring: messages and joins
  Outbox out;                // what the game sends through
  GameSeam seam;             // what the network side calls of the game
  int32_t status_query;      // 1: status queries on the game port are answered
  DatagramHook datagrams;    // who answers them (set by the process before the host is made)
  int32_t port;              // the game port (0: the default)
  bool has_query_socket;     // the status queries' own socket on the game port is open
  int32_t query_socket;
};

// A fresh network side: no host, empty slots, the default delivery limits.
void net_init(Net& net);
