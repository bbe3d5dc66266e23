// A delaying UDP relay on loopback that stands in for a far-away player:
// the client talks to 127.0.0.1:port(), the relay passes every datagram on
// to the server (and the server's answers back) after delay_ms, each way.
//
//   UdpRelay relay(33810, server_port, 120);   // 240 ms round trip
//   ASSERT_TRUE(relay.ok());
//   client.connect_via(live, relay.port());
//
// It runs on a thread of its own until destroyed; one client at a time.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

struct UdpRelay {
  UdpRelay(uint16_t listen_port, uint16_t server_port, int delay_ms);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;
  bool ok() const { return front_fd >= 0 && back_fd >= 0; }
  uint16_t port() const { return listen_port; }

 private:
  void run();
  uint16_t listen_port;
  uint16_t server_port;
  int delay_ms;
  int front_fd = -1;  // the client's side
  int back_fd = -1;   // the server's side
  std::atomic<bool> stop{false};
  std::thread worker;
};
