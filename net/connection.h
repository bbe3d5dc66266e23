// The game host's events: admission, dispatch of client messages, removal.
#pragma once
#include <cstddef>
#include <cstdint>

struct Server;
struct _ENetPeer;
struct _ENetEvent;

// The game host's ENet peers: the 32 slots and room for handshakes that are
// never completed; one address may hold at most PEERS_PER_ADDRESS of them.
constexpr size_t GAME_HOST_PEERS = 1024;
constexpr size_t PEERS_PER_ADDRESS = 32;
// How long a handshake may wait for the client's acknowledgement.
constexpr uint32_t HANDSHAKE_TIMEOUT_MS = 3000;

// Creates game_host on the configured port with range-coder compression; false on failure.
bool create_game_host(Server& s);
// Handles the host's events, at most the tick's bound of them (the rest wait
// for the next tick); returns how many it handled.
int service_game_host(Server& s);
// Tops up map transfers, drops peers that cannot keep up, and sends
// everything the tick queued at once, one datagram per peer.
void flush_game_host(Server& s);
void handle_connect(Server& s, _ENetPeer* peer);
void dispatch_message(Server& s, _ENetEvent* event);
void handle_disconnect(Server& s, _ENetPeer* peer);
// Slot behind a peer's user data, or -1 when the peer has none.
int player_of_peer(const _ENetPeer* peer);

// Runs the handler of a client message from the given slot (the table
// dispatch without ENet; used by dispatch_message, tests and fuzzing).
void dispatch_client_message(Server& s, int slot, const uint8_t* data, size_t len);
