#include "net/compressor.h"

#include <enet/enet.h>

#include "net/messages.h"

namespace {

size_t ENET_CALLBACK filtered_compress(void* context, const ENetBuffer* in, size_t count,
                                       size_t limit, enet_uint8* out, size_t out_limit) {
  if (datagram_is_map_data(in, count, limit)) return 0;  // 0: ENet sends it as it is
  return enet_range_coder_compress(context, in, count, limit, out, out_limit);
}

}  // namespace

bool datagram_is_map_data(const ENetBuffer* buffers, size_t count, size_t total) {
  // ENet hands the compressor each command's header and each packet's data as
  // buffers of their own; a packet buffer of a map chunk starts with its type.
  // Command headers are far shorter than a chunk, so only packet data counts.
  size_t map_bytes = 0;
  for (size_t i = 0; i < count; i++) {
    const ENetBuffer& b = buffers[i];
    if (b.dataLength >= 256 && static_cast<const enet_uint8*>(b.data)[0] == MSG_MAP_CHUNK)
      map_bytes += b.dataLength;
  }
  return map_bytes * 2 > total;
}

void install_map_aware_compressor(ENetHost* host) {
  if (host->compressor.context == nullptr) return;  // no range coder to filter
  // Only the compress callback changes; the range coder's context, its
  // decompressor and its destructor stay as enet_host_compress_with_range_coder
  // set them (enet_host_compress would destroy the context).
  host->compressor.compress = filtered_compress;
}
