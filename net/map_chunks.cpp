#include "net/map_chunks.h"

#include <cstring>

#include "net/messages.h"

struct MapChunks {
  std::vector<uint8_t> bytes;  // MapStart, then the chunks, each MAP_CHUNK_DATA + up to MAP_CHUNK_BYTES
  size_t stream_length = 0;
  size_t count = 0;
  // The owners' reference (shared_ptr) and one per packet ENet holds; the
  // layout goes when both are gone.
  size_t packets_out = 0;
  bool owned = true;
};

namespace {

constexpr size_t CHUNK_STRIDE = MAP_CHUNK_DATA + MAP_CHUNK_BYTES;

void release(MapChunks* c) {
  if (!c->owned && c->packets_out == 0) delete c;
}

void ENET_CALLBACK packet_freed(ENetPacket* packet) {
  MapChunks* c = static_cast<MapChunks*>(packet->userData);
  c->packets_out--;
  release(c);
}

}  // namespace

std::shared_ptr<MapChunks> map_chunks_create(const std::vector<uint8_t>& stream) {
  MapChunks* c = new MapChunks;
  c->stream_length = stream.size();
  c->count = (stream.size() + MAP_CHUNK_BYTES - 1) / MAP_CHUNK_BYTES;
  c->bytes.resize(LEN_MAP_START + c->count * MAP_CHUNK_DATA + stream.size());
  uint8_t* out = c->bytes.data();
  build_map_start(out, static_cast<uint32_t>(stream.size()));
  out += LEN_MAP_START;
  for (size_t offset = 0; offset < stream.size(); offset += MAP_CHUNK_BYTES)
    out += build_map_chunk(out, stream.data() + offset, stream.size() - offset);
  return std::shared_ptr<MapChunks>(c, [](MapChunks* p) {
    p->owned = false;
    release(p);
  });
}

size_t map_chunks_count(const MapChunks& c) { return c.count; }

const uint8_t* map_chunks_start(const MapChunks& c, size_t& len) {
  len = LEN_MAP_START;
  return c.bytes.data();
}

const uint8_t* map_chunks_chunk(const MapChunks& c, size_t i, size_t& len) {
  const size_t offset = i * MAP_CHUNK_BYTES;
  const size_t n = c.stream_length - offset < MAP_CHUNK_BYTES ? c.stream_length - offset : MAP_CHUNK_BYTES;
  len = MAP_CHUNK_DATA + n;
  return c.bytes.data() + LEN_MAP_START + i * CHUNK_STRIDE;
}

ENetPacket* map_chunks_packet(MapChunks& c, size_t i) {
  size_t len = 0;
  const uint8_t* data = map_chunks_chunk(c, i, len);
  ENetPacket* packet = enet_packet_create(data, len, ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_NO_ALLOCATE);
  if (packet == nullptr) return nullptr;
  packet->userData = &c;
  packet->freeCallback = packet_freed;
  c.packets_out++;
  return packet;
}

size_t map_chunks_packets_out(const MapChunks& c) { return c.packets_out; }
