#include "net/compressor.h"

#include <enet/enet.h>

#include <new>

#include "net/messages.h"
#include "net/range_coder.h"

namespace {

// The host's compressor context: our encoder for what the server sends, and
// ENet's own range coder for what clients send.
struct GameCompressor {
  void* enet = nullptr;
  RangeEncoder encoder;
};

size_t ENET_CALLBACK game_compress(void* context, const ENetBuffer* in, size_t count, size_t limit,
                                   enet_uint8* out, size_t out_limit) {
  if (datagram_left_plain(in, count, limit)) return 0;  // 0: ENet sends it as it is
  return range_encode(static_cast<GameCompressor*>(context)->encoder, in, count, limit, out, out_limit);
}

size_t ENET_CALLBACK game_decompress(void* context, const enet_uint8* in, size_t in_limit,
                                     enet_uint8* out, size_t out_limit) {
  return enet_range_coder_decompress(static_cast<GameCompressor*>(context)->enet, in, in_limit, out,
                                     out_limit);
}

void ENET_CALLBACK game_destroy(void* context) {
  GameCompressor* c = static_cast<GameCompressor*>(context);
  enet_range_coder_destroy(c->enet);
  delete c;
}

}  // namespace

namespace {

// ENet hands the compressor each command's header and each packet's data as
// buffers of their own; a packet buffer starts with its message type.
// Command headers are far shorter than a chunk or a world update, so only
// packet data counts.
size_t bytes_of(const ENetBuffer* buffers, size_t count, bool world_updates) {
  size_t n = 0;
  for (size_t i = 0; i < count; i++) {
    const ENetBuffer& b = buffers[i];
    const enet_uint8 type = b.dataLength > 0 ? static_cast<const enet_uint8*>(b.data)[0] : 0xFF;
    if ((b.dataLength >= 256 && type == MSG_MAP_CHUNK) ||
        (world_updates && b.dataLength == LEN_WORLD_UPDATE && type == MSG_WORLD_UPDATE))
      n += b.dataLength;
  }
  return n;
}

// A tick's datagram to a player is mostly ENet's command headers and a few
// relayed messages of a few bytes each (keys, tools, block actions,
// acknowledgements): coded, it shrinks by a few bytes, and coding every one
// of them cost an eighth of a full match's server time (measured: 32 playing
// bots, 3.4 % of a core coded against 2.9 % plain, for 2 % more bytes on the
// wire). Longer datagrams (chat, the burst of a join) are still coded.
constexpr size_t CODED_FROM_BYTES = 256;

}  // namespace

bool datagram_is_map_data(const ENetBuffer* buffers, size_t count, size_t total) {
  return bytes_of(buffers, count, false) * 2 > total;
}

bool datagram_left_plain(const ENetBuffer* buffers, size_t count, size_t total) {
  return total < CODED_FROM_BYTES || bytes_of(buffers, count, true) * 2 > total;
}

bool install_game_compressor(ENetHost* host) {
  GameCompressor* c = new (std::nothrow) GameCompressor;
  if (c == nullptr) return false;
  c->enet = enet_range_coder_create();
  if (c->enet == nullptr) {
    delete c;
    return false;
  }
  ENetCompressor compressor;
  compressor.context = c;
  compressor.compress = game_compress;
  compressor.decompress = game_decompress;
  compressor.destroy = game_destroy;
  enet_host_compress(host, &compressor);  // the host owns it from here and destroys it with itself
  return true;
}
