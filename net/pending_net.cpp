// Temporary: stand-ins until the connection layer and the join sequence land.
#include "net/connection.h"
#include "net/join.h"

bool create_game_host(Server&) { return false; }
void service_game_host(Server&) {}
void handle_connect(Server&, _ENetPeer*) {}
void dispatch_message(Server&, _ENetEvent*) {}
void handle_disconnect(Server&, _ENetPeer*) {}
int player_of_peer(const _ENetPeer*) { return -1; }
void dispatch_client_message(Server&, int, const uint8_t*, size_t) {}
void send_map(Server&, int) {}
void send_existing_players(Server&, int) {}
void send_state_data(Server&, int) {}
