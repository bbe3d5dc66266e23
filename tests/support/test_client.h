// A game client on the real ENet library (range coder on, the build
// checksum as connect data) for integration tests. Works against a
// LiveServer in the same process (tests/support/test_server.h), which then
// services it from its pump, or against a server elsewhere (a real binary)
// on 127.0.0.1, in which case the client's waits service only itself.
//
//   TestClient c;
//   c.connect(live);                      // or c.connect(live, wrong_checksum)
//   c.wait_disconnect(&reason);           // refused: reason 97 / 98
//   JoinSequence js; c.collect_join(js);  // admitted: map + players + state
//   c.send(make_join(1, 0, "bob"));
//   auto m = c.wait_for(MSG_CREATE_PLAYER);   // std::optional<Message>
//   ParsedPlayer p = parse_player(*m);
//
// Every received message is kept in `received` in arrival order (count_of,
// of_type and wait_for look there).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/messages.h"

struct LiveServer;
struct _ENetHost;
struct _ENetPeer;
struct Map;

using Message = std::vector<uint8_t>;

// The join sequence as one client saw it.
struct JoinSequence {
  uint32_t announced_length = 0;        // MapStart offset 4
  std::vector<size_t> chunk_sizes;      // payload bytes of each MapChunk
  std::vector<uint8_t> compressed;      // the chunk payloads concatenated
  std::vector<uint8_t> map;             // inflated stream (empty when it failed)
  bool inflated = false;                // one complete zlib stream, nothing left over
  std::vector<Message> existing_players;
  Message state_data;
  std::vector<uint8_t> types;           // types of the whole sequence, in order
};

// ExistingPlayer (8), Join (8) or CreatePlayer (10) taken apart.
struct ParsedPlayer {
  int type = -1;
  int slot = -1, weapon = -1, tool = -1, team = -1;
  int32_t score = 0;
  uint32_t colour = 0;  // 0x00RRGGBB
  float x = 0, y = 0, z = 0;
  std::string name;
};
ParsedPlayer parse_player(const Message& m);

// A client's Join: team (signed byte 11), weapon, name (15 characters at most).
Message make_join(int team, int weapon, const char* name);
// The serialised map as the server would send it, for comparisons.
std::vector<uint8_t> serialised_map(const Map& map);
// Inflates one zlib stream; false when it is broken, truncated or followed by garbage.
bool inflate_all(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);

// The build checksum of a client program file with this content.
uint32_t client_file_checksum(const std::string& content);

struct TestClient {
  TestClient();
  // A client whose datagrams come from this loopback address (127.x.y.z),
  // for the server's per-address rules.
  explicit TestClient(const char* from_address);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // Attaches to live and waits for the ENet handshake (true when it completed).
  bool connect(LiveServer& live);
  bool connect(LiveServer& live, uint32_t checksum);
  // Attaches to live but connects through 127.0.0.1:port (a UdpRelay).
  bool connect_via(LiveServer& live, uint16_t port);
  // Starts connecting to 127.0.0.1:port without waiting (the caller pumps;
  // `connected` turns true on the handshake).
  bool begin_connect(uint16_t port, uint32_t checksum);
  // A server elsewhere: 127.0.0.1:port; waits for the handshake servicing itself.
  bool connect(uint16_t port, uint32_t checksum, double timeout_s = 20.0);

  // A real server on 127.0.0.1:port whose client.exe holds client_file:
  // connects, takes the map and joins team; true once it created the player.
  bool join_server(uint16_t port, const std::string& client_file, int team, const char* name);

  void send(const uint8_t* data, size_t len, uint32_t flags = SEND_RELIABLE);
  void send(const Message& m, uint32_t flags = SEND_RELIABLE) { send(m.data(), m.size(), flags); }
  void join(int team, int weapon, const char* name) { send(make_join(team, weapon, name)); }
  void disconnect();  // graceful; the server sees a disconnect event

  // Drains every pending ENet event of this client without waiting.
  void service();
  // Pumps the attached server (or services this client) until pred holds.
  bool wait_until(const std::function<bool()>& pred, double timeout_s = 20.0);
  // The nth (0-based) message of a type, waiting for it.
  std::optional<Message> wait_for(uint8_t type, size_t nth = 0, double timeout_s = 20.0);
  // Waits for the server's disconnect; reason = its 32-bit data.
  bool wait_disconnect(uint32_t* reason = nullptr, double timeout_s = 20.0);
  // Waits until everything sent reliably has been acknowledged (so the
  // server host has taken it in), then pumps `extra` more passes.
  bool wait_acknowledged(int extra = 5, double timeout_s = 20.0);
  // Waits for StateData and takes the sequence apart (from the first MapStart).
  bool collect_join(JoinSequence& out, double timeout_s = 60.0);

  size_t count_of(uint8_t type) const;
  std::vector<Message> of_type(uint8_t type) const;

  _ENetHost* host = nullptr;
  _ENetPeer* peer = nullptr;
  LiveServer* live = nullptr;
  bool connected = false;     // handshake completed and not yet disconnected
  bool disconnected = false;  // the connection ended
  uint32_t disconnect_reason = 0;
  std::vector<Message> received;
  // The ENet flags each message of `received` arrived with (1 reliable,
  // 2 unsequenced), index for index.
  std::vector<uint32_t> received_flags;
};

// Connects c to live, downloads the map, joins with weapon 0 and waits for
// its CreatePlayer; returns the slot, or -1 when any step failed.
int join_live(LiveServer& live, TestClient& c, int team, const char* name);
