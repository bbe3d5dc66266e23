// The game host and its events: admission or refusal of a new peer, the
// table check of every client message, removal when a connection ends. The
// game is reached only through the seam (net/seam.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/counters.h"

struct Net;
struct _ENetPeer;
struct _ENetEvent;

// The game host's ENet peers: the 32 slots and room for handshakes that are
// never completed; one address may hold at most PEERS_PER_ADDRESS of them.
constexpr size_t GAME_HOST_PEERS = 1024;
constexpr size_t PEERS_PER_ADDRESS = 32;
// How long a handshake may wait for the client's acknowledgement.
constexpr uint32_t HANDSHAKE_TIMEOUT_MS = 3000;
// The game socket is read once a tick, and whatever arrives meanwhile waits
// in the system's receive buffer; what does not fit there is dropped
// whoever sent it. Asked for: 4 MiB, which the system books as 8 MiB with
// its overhead (some 830 bytes a small datagram), about 10,000 small
// datagrams: more than two ticks of a flood of 250,000 a second, a third of
// a second of 32 clients that each send 1,000 datagrams a second, or one
// such client's link delivering 8 s at once.
constexpr int GAME_SOCKET_RECEIVE_BUFFER = 4 << 20;

// Creates game_host on the configured port with range-coder compression; false on failure.
bool create_game_host(Net& net);
// Destroys the game host (its status-query hook with it); none: nothing.
void destroy_game_host(Net& net);
// Handles the host's events, at most the tick's bound of them (the rest wait
// for the next tick); returns how many it handled.
int service_game_host(Net& net);
// Tops up map transfers, drops peers that cannot keep up, and sends
// everything the tick queued at once, one datagram per peer.
void flush_game_host(Net& net);
// True while any peer of the game host is in use (connecting, connected or
// disconnecting): then ENet must be serviced every tick.
bool game_host_in_use(const Net& net);
// The game host's socket (-1: no host), for waiting until it is readable.
int game_host_socket(const Net& net);
void handle_connect(Net& net, _ENetPeer* peer);
void dispatch_message(Net& net, _ENetEvent* event);
void handle_disconnect(Net& net, _ENetPeer* peer);
// For monitoring: peers receiving their map now, and ENet's 32-bit count
// of bytes the game host sent.
int net_map_transfers(const Net& net);
uint32_t net_total_sent(const Net& net);
// ENet's counts of the game host's traffic (zeros without a host).
HostTotals net_host_totals(const Net& net);
// Slot behind a peer's user data, or -1 when the peer has none.
int player_of_peer(const _ENetPeer* peer);

// Checks a client message from the given slot against the message table
// (its type's length and the sender's budget) and hands it to the game (the
// dispatch without ENet; used by dispatch_message, tests and fuzzing).
void dispatch_client_message(Net& net, int slot, const uint8_t* data, size_t len);
// Hands the game the newest held message of every type where only the newest
// counts, per sender, once the tick's events are through (service_game_host
// does it; the bound per tick starts again).
void dispatch_held_messages(Net& net);
