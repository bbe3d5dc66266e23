/*
 * Lays a byte stream out once as ready-to-send messages in a single buffer and lends parts of it
 * to ENet packets. Creation copies the pieces in, and the accessors then find each chunk by
 * arithmetic alone. The shared_ptr's deleter and the packets' free callback both end in release,
 * so whichever comes last deletes the layout.
 */
#include "net/map_chunks.h"

#include <cstring>

#include "net/messages.h"

struct MapChunks {
  // MapStart, then the chunks, each MAP_CHUNK_DATA + up to MAP_CHUNK_BYTES;
  // not zeroed first: every byte is written once.
  std::unique_ptr<uint8_t[]> bytes;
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

std::shared_ptr<MapChunks> map_chunks_create(const StreamPiece* pieces, size_t count) {
  MapChunks* c = new MapChunks;
  size_t length = 0;
  for (size_t k = 0; k < count; k++) length += pieces[k].len;
  c->stream_length = length;
  // Rounds up: a stream of MAP_CHUNK_BYTES + 1 bytes gives two chunks, the second carrying one
  // byte; an empty stream gives none.
  c->count = (length + MAP_CHUNK_BYTES - 1) / MAP_CHUNK_BYTES;
  c->bytes.reset(new uint8_t[LEN_MAP_START + c->count * MAP_CHUNK_DATA + length]);
  uint8_t* out = c->bytes.get();
  build_map_start(out, static_cast<uint32_t>(length));
  out += LEN_MAP_START;
  // The pieces, cut into chunks: a type byte before every MAP_CHUNK_BYTES.
  size_t room = 0;  // bytes the current chunk still takes
  // The room left carries over from piece to piece, so a chunk may hold the end of one piece and
  // the start of the next.
  for (size_t k = 0; k < count; k++) {
    const uint8_t* in = pieces[k].data;
    size_t left = pieces[k].len;
    while (left > 0) {
      if (room == 0) {
        *out++ = MSG_MAP_CHUNK;
        room = MAP_CHUNK_BYTES;
      }
      const size_t n = left < room ? left : room;
      std::memcpy(out, in, n);
      out += n;
      in += n;
      left -= n;
      room -= n;
    }
  }
  // With packets still out this only gives up ownership, and the last packet_freed deletes the
  // layout.
  return std::shared_ptr<MapChunks>(c, [](MapChunks* p) {
    p->owned = false;
    release(p);
  });
}

std::shared_ptr<MapChunks> map_chunks_create(const std::vector<uint8_t>& stream) {
  const StreamPiece whole{stream.data(), stream.size()};
  return map_chunks_create(&whole, 1);
}

size_t map_chunks_stream_length(const MapChunks& c) { return c.stream_length; }

std::vector<uint8_t> map_chunks_stream(const MapChunks& c) {
  std::vector<uint8_t> out;
  out.reserve(c.stream_length);
  for (size_t i = 0; i < c.count; i++) {
    size_t len = 0;
    const uint8_t* chunk = map_chunks_chunk(c, i, len);
    out.insert(out.end(), chunk + MAP_CHUNK_DATA, chunk + len);
  }
  return out;
}

size_t map_chunks_count(const MapChunks& c) { return c.count; }

const uint8_t* map_chunks_start(const MapChunks& c, size_t& len) {
  len = LEN_MAP_START;
  return c.bytes.get();
}

const uint8_t* map_chunks_chunk(const MapChunks& c, size_t i, size_t& len) {
  const size_t offset = i * MAP_CHUNK_BYTES;
  // Only the last chunk can be short. The index must be below count, or the subtraction could wrap
  // around.
  const size_t n = c.stream_length - offset < MAP_CHUNK_BYTES ? c.stream_length - offset : MAP_CHUNK_BYTES;
  len = MAP_CHUNK_DATA + n;
  return c.bytes.get() + LEN_MAP_START + i * CHUNK_STRIDE;
}

ENetPacket* map_chunks_packet(MapChunks& c, size_t i) {
  size_t len = 0;
  const uint8_t* data = map_chunks_chunk(c, i, len);
  ENetPacket* packet = enet_packet_create(data, len, ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_NO_ALLOCATE);
  if (packet == nullptr) return nullptr;
  packet->userData = &c;
  // NO_ALLOCATE leaves the bytes with the layout, so ENet's freeing of the packet must be reported
  // back here to drop its reference.
  packet->freeCallback = packet_freed;
  c.packets_out++;
  return packet;
}

size_t map_chunks_packets_out(const MapChunks& c) { return c.packets_out; }
