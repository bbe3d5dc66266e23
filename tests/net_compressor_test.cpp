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

// Which datagrams go out plain: short ones, and those that are mostly map
// chunks and world updates together; what is longer and mostly anything
// else is range coded.
TEST(NetCompressor, DatagramsMostlyOfMapChunksOrWorldUpdatesGoOutPlain) {
  uint8_t command[12] = {0x86, 0, 0, 1};
  std::vector<uint8_t> chunk(1024, 0xA5);
  chunk[0] = MSG_MAP_CHUNK;
  std::vector<uint8_t> update(LEN_WORLD_UPDATE, 0x3F);
  update[0] = MSG_WORLD_UPDATE;
  std::vector<uint8_t> short_update(64, 0);  // a world update's type on a short message
  short_update[0] = MSG_WORLD_UPDATE;
  std::vector<uint8_t> chat(600, 'a');
  chat[0] = MSG_CHAT_MESSAGE;
  const std::vector<uint8_t> empty;
  std::vector<uint8_t> relay(5, 1);  // a relayed key change or tool
  relay[0] = MSG_CHAT_MESSAGE;
  std::vector<uint8_t> line(240, 'a');
  line[0] = MSG_CHAT_MESSAGE;
  struct Case {
    const char* name;
    std::vector<const std::vector<uint8_t>*> packets;
    bool plain;
  };
  const Case cases[] = {
      {"a map chunk", {&chunk}, true},
      {"a world update", {&update}, true},
      {"a world update and a short message", {&update, &short_update}, true},
      {"a world update behind a longer chat burst", {&update, &chat, &chat}, false},
      {"short messages typed as world updates",
       {&short_update, &short_update, &short_update, &short_update}, false},
      {"chat only", {&chat}, false},
      {"an empty packet", {&empty}, true},
      {"a tick's few relays", {&relay, &relay, &relay, &relay}, true},
      {"a chat line of 240 bytes, 252 with its header", {&line}, true},
      {"a chat line and a relay, 269 bytes", {&line, &relay}, false},
  };
  for (const Case& c : cases) {
    std::vector<ENetBuffer> buffers;
    size_t total = 0;
    for (const std::vector<uint8_t>* p : c.packets) {
      buffers.push_back(buffer(command, sizeof command));
      buffers.push_back(buffer(const_cast<uint8_t*>(p->data()), p->size()));
      total += sizeof command + p->size();
    }
    EXPECT_EQ(datagram_left_plain(buffers.data(), buffers.size(), total), c.plain) << c.name;
  }
}
