// UDP services for the game port beyond what ENet offers: a port shared by
// two sockets, with the system steering each datagram to one of them by its
// first bytes, and datagrams read and sent in batches.
#pragma once
#include <cstddef>
#include <cstdint>

// True when nothing is bound to the UDP port (any address) right now.
bool platform_udp_port_free(uint16_t port);
// Lets further sockets of this process bind the socket's port (set before
// it is bound).
bool platform_udp_share(int fd);
// Binds fd to the port on every address; false when refused.
bool platform_udp_bind_any(int fd, uint16_t port);
// A non-blocking socket bound to the port, shared with the one already
// there, with a receive buffer of about bytes; -1 when refused.
int platform_udp_open_shared(uint16_t port, size_t receive_bytes);
// Makes the system hand every datagram for the port that begins with four
// 0xFF bytes, or whose ENet header names a peer at or past peer_limit
// (other than ENet's "no peer"), to the socket bound second; all else to
// the socket bound first. False when the system cannot do it.
bool platform_udp_steer(int fd, uint32_t peer_limit);
void platform_udp_close(int fd);
// The port a socket is bound to (0: none).
uint16_t platform_udp_local_port(int fd);

constexpr int UDP_BATCH = 64;
constexpr size_t UDP_BATCH_DATAGRAM = 1500;  // longer datagrams are cut (none of them is a query)

// Datagrams read in one go, with their senders (IPv4, network byte order).
struct UdpBatch {
  int count;
  uint32_t from_address[UDP_BATCH];
  uint16_t from_port[UDP_BATCH];  // network byte order
  uint32_t length[UDP_BATCH];
  uint8_t data[UDP_BATCH][UDP_BATCH_DATAGRAM];
};
// Reads up to UDP_BATCH datagrams waiting on fd without blocking; returns
// how many (0 when none is waiting).
int platform_udp_receive(int fd, UdpBatch& batch);
// Sends one datagram from fd to the address and port (network byte order).
void platform_udp_send(int fd, uint32_t address, uint16_t port, const void* data, size_t len);
