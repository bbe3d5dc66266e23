// The status queries' own socket on the game port. The system steers every
// datagram that begins with the query mark (and any whose ENet header names
// no peer the host can have) to it, so a flood of them never passes through
// ENet's reads of one datagram a system call: they are read here in
// batches and answered or dropped by the host's datagram hook.
#pragma once
#include <cstdint>

struct Net;

// Opens the socket beside the game host's, which must be bound to the port
// already and shared (see create_game_host); false when the system cannot
// steer, and then nothing is open and every datagram stays ENet's.
bool query_port_open(Net& net, uint16_t port, uint32_t peer_limit);
void query_port_close(Net& net);
// Reads and answers what waits on the socket, until it is empty, most
// datagrams were read, or the counter reached until; returns how many.
uint32_t query_port_serve(Net& net, uint32_t most, uint64_t until);
// The socket (-1: none), for waiting until it is readable.
int query_port_socket(const Net& net);
