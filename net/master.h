// Master-server registration over a client ENet host with one peer.
#pragma once
#include <cstdint>

struct _ENetHost;
struct _ENetPeer;

// Lifetime: the process (from the start's registration to shutdown).
struct MasterLink {
  _ENetHost* host;
  _ENetPeer* peer;
  // The byte the link's count packets point at (sent without a copy, so ENet
  // transmits whatever it holds when the packet goes out); refreshed from the
  // player count before every send and service of the link.
  uint8_t count_byte;
};

int master_connect(MasterLink& link, const char* master_host, int master_port);  // 0 on success
int master_register(MasterLink& link, uint32_t max_players, const char* server_name);  // 0 on success
void master_report_count(MasterLink& link, int player_count);
void service_master_link(MasterLink& link, int player_count);
void master_disconnect(MasterLink& link, int player_count);
// The link's socket (-1: none), for waiting until it is readable.
int master_socket(const MasterLink& link);
