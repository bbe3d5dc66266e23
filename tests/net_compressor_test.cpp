#include <gtest/gtest.h>
#include <enet/enet.h>

#include <vector>

#include "net/compressor.h"
#include "net/messages.h"

namespace {
// Field order of ENetBuffer differs between platforms.
ENetBuffer buffer(void* data, size_t len) {
  ENetBuffer b;
  b.data = data;
  b.dataLength = len;
  return b;
}
}  // namespace

TEST(NetCompressor, MapChunkDatagramsAreLeftUncompressedOthersAreNot) {
  uint8_t command[12] = {0x86, 0, 0, 1};
  std::vector<uint8_t> chunk(1024, 0xA5);
  chunk[0] = MSG_MAP_CHUNK;
  std::vector<uint8_t> update(LEN_WORLD_UPDATE, 0);
  update[0] = MSG_WORLD_UPDATE;
  ENetBuffer map_datagram[2] = {buffer(command, sizeof command), buffer(chunk.data(), chunk.size())};
  EXPECT_TRUE(datagram_is_map_data(map_datagram, 2, sizeof command + chunk.size()));
  ENetBuffer game_datagram[2] = {buffer(command, sizeof command), buffer(update.data(), update.size())};
  EXPECT_FALSE(datagram_is_map_data(game_datagram, 2, sizeof command + update.size()));
  // A small message that happens to start with the chunk's type is not map data.
  uint8_t tiny[8] = {MSG_MAP_CHUNK, 1, 2, 3};
  ENetBuffer small[2] = {buffer(command, sizeof command), buffer(tiny, sizeof tiny)};
  EXPECT_FALSE(datagram_is_map_data(small, 2, sizeof command + sizeof tiny));
}
