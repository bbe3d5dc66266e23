// One map stream laid out as the messages that carry it, MapStart and then
// every MapChunk one after another, so that ENet packets can point into it
// instead of each chunk allocating and copying a packet of its own.
//
// A packet made here holds a reference on the layout until ENet frees the
// packet (acknowledged, or the peer reset), so the bytes outlive every
// transfer and every peer that still needs them. References are counted on
// the thread that runs ENet; a layout may be made on another thread before
// it is handed over.
#pragma once
#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct MapChunks;

// The layout of a whole stream, owned by the returned pointer (and by the
// packets made from it).
std::shared_ptr<MapChunks> map_chunks_create(const std::vector<uint8_t>& stream);
// The same for a stream given in pieces (written straight into the layout).
struct StreamPiece {
  const uint8_t* data;
  size_t len;
};
std::shared_ptr<MapChunks> map_chunks_create(const StreamPiece* pieces, size_t count);
// The stream's length and its bytes again, in one piece (for checks).
size_t map_chunks_stream_length(const MapChunks& c);
std::vector<uint8_t> map_chunks_stream(const MapChunks& c);
size_t map_chunks_count(const MapChunks& c);
// The MapStart message (with the stream's length) and chunk i (0-based).
const uint8_t* map_chunks_start(const MapChunks& c, size_t& len);
const uint8_t* map_chunks_chunk(const MapChunks& c, size_t i, size_t& len);
// A reliable packet holding chunk i's bytes without a copy; null when ENet
// cannot allocate the packet record.
ENetPacket* map_chunks_packet(MapChunks& c, size_t i);
// Packets made from the layout that ENet has not freed yet (tests).
size_t map_chunks_packets_out(const MapChunks& c);
