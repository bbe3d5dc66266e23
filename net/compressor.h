// The game host's datagram compressor: ENet's range-coder compression, coded
// by our faster encoder (net/range_coder.h), whose output is ENet's byte for
// byte, and decoded by ENet's own decoder. Datagrams that mostly carry map
// chunks hold zlib output already; the range coder cannot shrink them and
// would spend most of the server's time trying. World updates (32 entries
// of position and view direction, sent to every joined player ten times a
// second) shrink to about 0.87 of their size and each copy, one per peer,
// would be coded on its own: coding them costs far more than the few bytes
// it saves. Short datagrams (a tick's few relayed messages under their
// command headers) shrink by a few bytes for a cost out of all proportion.
// Datagrams that are short or mostly carry either go out uncompressed, exactly
// as ENet sends any datagram that compression does not make smaller, so
// clients read them with the range coder enabled as always and decode the
// same bytes.
#pragma once
#include <enet/enet.h>

#include <cstddef>

// Installs it on the host (in place of any compressor it had); false when
// there is no memory for it.
bool install_game_compressor(ENetHost* host);
// True when the datagram made of these buffers is mostly map chunks.
bool datagram_is_map_data(const ENetBuffer* buffers, size_t count, size_t total);
// True when the datagram is short (under 256 bytes) or mostly map chunks and
// world updates together: it goes out uncompressed.
bool datagram_left_plain(const ENetBuffer* buffers, size_t count, size_t total);
