// The game host's datagram compressor: ENet's range coder, except for
// datagrams that mostly carry map chunks. Those hold zlib output already; the
// range coder cannot shrink them and would spend most of the server's time
// trying. Such datagrams go out uncompressed, exactly as ENet sends any
// datagram that compression does not make smaller, so clients read them with
// the range coder enabled as always.
#pragma once
#include <enet/enet.h>

#include <cstddef>

// Filters the host's range coder (already enabled) as described above.
void install_map_aware_compressor(ENetHost* host);
// True when the datagram made of these buffers is mostly map chunks.
bool datagram_is_map_data(const ENetBuffer* buffers, size_t count, size_t total);
