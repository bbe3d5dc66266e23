/*
 * Plays a game client over real ENet: it connects, sends, and keeps what it receives for a test to
 * look up. The waits go through wait_until, which pumps the attached server if there is one and
 * otherwise services this client alone; in both cases service turns ENet events into stored
 * messages and connection flags. Lookups scan received from its start and nothing here removes
 * messages, so counts cover the client's whole life. The usual order is connect, collect_join,
 * then join, since the join sequence tells the client its slot.
 */
#include "tests/support/test_client.h"

#include <enet/enet.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "net/enet_fields.h"
#include "tests/support/test_server.h"
#include "world/map.h"

// Another type, or a message too short for its fixed part, keeps the defaults apart from type, so
// a slot of -1 shows that nothing was decoded.
ParsedPlayer parse_player(const Message& m) {
  ParsedPlayer p;
  if (m.empty()) return p;
  p.type = m[0];
  auto name_at = [&](size_t off) {
    std::string n;
    // Stops at the zero byte or at the end of the message, so a name without a terminator is not
    // read past the buffer.
    for (size_t i = off; i < m.size() && m[i] != 0; i++) n.push_back(static_cast<char>(m[i]));
    return n;
  };
  if (p.type == MSG_EXISTING_PLAYER && m.size() >= 12) {
    p.slot = m[1];
    p.weapon = m[2];
    p.tool = m[3];
    p.score = get_i32(m.data(), 4);
    // Blue comes first on the wire: bytes 0x30, 0x20, 0x10 become 0x102030.
    p.colour = m[8] | (m[9] << 8) | (m[10] << 16);
    // The signed cast turns byte 255 into team -1.
    p.team = static_cast<int8_t>(m[11]);
    p.name = name_at(12);
  } else if (p.type == MSG_CREATE_PLAYER && m.size() >= 16) {
    p.slot = m[1];
    p.weapon = m[2];
    p.team = m[3];
    p.x = get_f32(m.data(), 4);
    p.y = get_f32(m.data(), 8);
    p.z = get_f32(m.data(), 12);
    p.name = name_at(16);
  }
  return p;
}

Message make_join(int team, int weapon, const char* name) {
  // The fixed part is 12 bytes, with those not set below left at zero; the name and its terminator
  // follow. "bob" gives 12 + 3 + 1 = 16 bytes, and the longest name gives 28.
  Message m(12, 0);
  m[0] = MSG_JOIN;
  m[2] = static_cast<uint8_t>(weapon);
  m[11] = static_cast<uint8_t>(team);
  for (size_t i = 0; i < 15 && name[i] != 0; i++) m.push_back(static_cast<uint8_t>(name[i]));
  m.push_back(0);
  return m;
}

std::vector<uint8_t> serialised_map(const Map& map) {
  // A 16 MiB scratch buffer, cut down afterwards to the length map_serialise returns.
  std::vector<uint8_t> out(16u * 1024u * 1024u);
  out.resize(map_serialise(map, out.data(), out.size()));
  return out;
}

bool inflate_all(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  out.clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  uint8_t buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Only the part of buf that inflate filled is appended: its size less the room still left in
    // avail_out.
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated
  }
  // Z_STREAM_END with input left over means extra bytes after the stream, which counts as a
  // failure. Partial output is then cleared, so out holds either the whole result or nothing.
  const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!ok) out.clear();
  return ok;
}

namespace {

// A client host with the range coder; from = nullptr: any local address.
_ENetHost* client_host(const char* from) {
  // A client may be created before any LiveServer, so ENet is initialised from here too.
  ensure_enet();
  ENetAddress self;
  if (from != nullptr) {
    enet_address_set_host(&self, from);
    // Port 0 lets the system pick a free port on the given address.
    self.port = 0;
  }
  ENetHost* h = enet_host_create(from != nullptr ? &self : nullptr, 1, 1, 0, 0);
  // Both ends need the same compressor, or the compressed datagrams cannot be read.
  if (h != nullptr) enet_host_compress_with_range_coder(h);
  return reinterpret_cast<_ENetHost*>(h);
}

}  // namespace

TestClient::TestClient() { host = client_host(nullptr); }

TestClient::TestClient(const char* from_address) { host = client_host(from_address); }

TestClient::~TestClient() {
  // Leaves the server's list first, otherwise its next pump would service a destroyed client. live
  // is already null if the server went first.
  if (live != nullptr) live->detach(this);
  if (host != nullptr) enet_host_destroy(reinterpret_cast<ENetHost*>(host));
}

bool TestClient::connect(LiveServer& l) { return connect(l, l.checksum); }

bool TestClient::connect(LiveServer& l, uint32_t checksum) {
  // Attaching comes before connecting because the handshake needs the server to run, and the wait
  // pumps it only when live is set.
  l.attach(this);
  return connect(l.port, checksum);
}

bool TestClient::connect_via(LiveServer& l, uint16_t port) {
  l.attach(this);
  return connect(port, l.checksum);
}

bool TestClient::begin_connect(uint16_t port, uint32_t checksum) {
  if (host == nullptr) return false;
  ENetAddress address;
  enet_address_set_host(&address, "127.0.0.1");
  address.port = port;
  // This only starts the handshake, with checksum as the connect data; connected changes later,
  // when service sees the event.
  ENetPeer* p = enet_host_connect(reinterpret_cast<ENetHost*>(host), &address, 1, checksum);
  peer = reinterpret_cast<_ENetPeer*>(p);
  return p != nullptr;
}

bool TestClient::connect(uint16_t port, uint32_t checksum, double timeout_s) {
  if (!begin_connect(port, checksum)) return false;
  // A refusal ends the wait early through disconnected, and the last test then turns it into
  // false.
  return wait_until([&] { return connected || disconnected; }, timeout_s) && connected;
}

void TestClient::send(const uint8_t* data, size_t len, uint32_t flags) {
  if (peer == nullptr) return;
  ENetPacket* packet = enet_packet_create(data, len, flags);
  // ENet takes over the packet only when the send succeeds, so a failed one is destroyed here. A
  // successful send merely queues it until the host is next serviced or flushed.
  if (enet_peer_send(reinterpret_cast<ENetPeer*>(peer), 0, packet) < 0) enet_packet_destroy(packet);
}

void TestClient::disconnect() {
  // The request still needs further pumps or service calls to go out, and connected stays true
  // until the disconnect event arrives.
  if (peer != nullptr && connected) enet_peer_disconnect(reinterpret_cast<ENetPeer*>(peer), 0);
}

void TestClient::service() {
  if (host == nullptr) return;
  ENetEvent event;
  while (enet_host_service(reinterpret_cast<ENetHost*>(host), &event, 0) > 0) {
    switch (event.type) {
      case ENET_EVENT_TYPE_CONNECT: connected = true; break;
      case ENET_EVENT_TYPE_RECEIVE:
        // The bytes are copied before the packet is destroyed, and the flags are pushed along with
        // them to keep both vectors the same length.
        received.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
        received_flags.push_back(event.packet->flags);
        enet_packet_destroy(event.packet);
        break;
      case ENET_EVENT_TYPE_DISCONNECT:
        connected = false;
        disconnected = true;
        disconnect_reason = event.data;
        break;
      default: break;
    }
  }
}

bool TestClient::wait_until(const std::function<bool()>& pred, double timeout_s) {
  if (live != nullptr) return live->pump_until(pred, timeout_s);
  return poll_until(pred, [this] { service(); }, timeout_s);
}

std::optional<Message> TestClient::wait_for(uint8_t type, size_t nth, double timeout_s) {
  // nth counts from 0, so nth = 1 waits until two messages of the type are there, counting those
  // received before the call.
  if (!wait_until([&] { return count_of(type) > nth; }, timeout_s)) return std::nullopt;
  return of_type(type)[nth];
}

bool TestClient::wait_disconnect(uint32_t* reason, double timeout_s) {
  if (!wait_until([&] { return disconnected; }, timeout_s)) return false;
  if (reason != nullptr) *reason = disconnect_reason;
  return true;
}

bool TestClient::wait_acknowledged(int extra, double timeout_s) {
  ENetPeer* p = reinterpret_cast<ENetPeer*>(peer);
  if (p == nullptr) return false;
  const bool ok = wait_until(
      [&] {
        return peer_held_bytes(p, SIZE_MAX) == 0;  // nothing queued, nothing unacknowledged
      },
      timeout_s);
  // The extra passes run even after a timeout; the result still reports the acknowledgement alone.
  if (live != nullptr) {
    live->pump_times(extra);
  } else {
    for (int i = 0; i < extra; i++) {
      service();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return ok;
}

bool TestClient::collect_join(JoinSequence& out, double timeout_s) {
  out = JoinSequence{};
  if (!wait_until([&] { return count_of(MSG_STATE_DATA) > 0 || disconnected; }, timeout_s))
    return false;
  // A disconnect may have ended the wait, but a StateData that came before it is still used.
  if (count_of(MSG_STATE_DATA) == 0) return false;
  size_t i = 0;
  while (i < received.size() && (received[i].empty() || received[i][0] != MSG_MAP_START)) i++;
  if (i == received.size()) return false;
  // Reads from the first MapStart up to the first StateData after it, so a later sequence in
  // received is not taken in.
  for (; i < received.size(); i++) {
    const Message& m = received[i];
    if (m.empty()) continue;
    out.types.push_back(m[0]);
    if (m[0] == MSG_MAP_START && m.size() >= 8) {
      out.announced_length = get_u32(m.data(), 4);
    } else if (m[0] == MSG_MAP_CHUNK) {
      // The type byte is not payload: a message of 1025 bytes counts as 1024.
      out.chunk_sizes.push_back(m.size() - 1);
      out.compressed.insert(out.compressed.end(), m.begin() + 1, m.end());
    } else if (m[0] == MSG_EXISTING_PLAYER) {
      out.existing_players.push_back(m);
    } else if (m[0] == MSG_STATE_DATA) {
      out.state_data = m;
      break;
    }
  }
  // The result is true even when the map does not inflate; callers who need the map have to check
  // out.inflated.
  out.inflated = inflate_all(out.compressed, out.map);
  return true;
}

size_t TestClient::count_of(uint8_t type) const {
  size_t n = 0;
  for (const Message& m : received)
    if (!m.empty() && m[0] == type) n++;
  return n;
}

std::vector<Message> TestClient::of_type(uint8_t type) const {
  std::vector<Message> out;
  for (const Message& m : received)
    if (!m.empty() && m[0] == type) out.push_back(m);
  return out;
}

int join_live(LiveServer& live, TestClient& c, int team, const char* name) {
  if (!c.connect(live)) return -1;
  JoinSequence js;
  if (!c.collect_join(js)) return -1;
  // Byte 1 of StateData is this client's own slot.
  const int slot = js.state_data.at(1);
  c.join(team, 0, name);
  // Compares slots because received may also hold a CreatePlayer for somebody else.
  const bool joined = live.pump_until([&] {
    for (const Message& m : c.of_type(MSG_CREATE_PLAYER))
      if (m[1] == slot) return true;
    return false;
  });
  return joined ? slot : -1;
}

uint32_t client_file_checksum(const std::string& content) {
  // ENetBuffer takes a non-const pointer, hence the cast; enet_crc32 only reads the data. It
  // returns the CRC in network byte order, so on a little-endian machine the bytes are swapped
  // compared with the usual CRC-32 value.
  ENetBuffer b;
  b.data = const_cast<char*>(content.data());
  b.dataLength = content.size();
  return enet_crc32(&b, 1);
}

bool TestClient::join_server(uint16_t port, const std::string& client_file, int team, const char* name) {
  if (!connect(port, client_file_checksum(client_file))) return false;
  JoinSequence js;
  if (!collect_join(js)) return false;
  join(team, 0, name);
  return wait_until([&] { return count_of(MSG_CREATE_PLAYER) > 0; });
}
