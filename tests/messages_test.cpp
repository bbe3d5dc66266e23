/*
 * Pins down the exact bytes and lengths of network messages. The builders write into a buffer the
 * caller supplies and return the number of bytes to send, while read_message copies a client's
 * message into a fixed record and answers 0 or a negative code.
 */
#include <gtest/gtest.h>

#include "game/client_messages.h"
#include "net/messages.h"

TEST(Messages, NamedPlayerMessagesEndAfterTheNamesZero) {
  uint8_t m[64];
  // The fixed part is 12 bytes here and 16 in the create message. With 15 characters and the zero
  // that makes 28 and 32; with 5 characters, 18 and 22.
  EXPECT_EQ(build_existing_player(m, 3, 1, 2, 7, 0x112233, 1, "abcdefghijklmno"), 28u);
  EXPECT_EQ(m[27], 0);
  EXPECT_EQ(build_create_player(m, 3, 1, 1, 1, 2, 3, "abcdefghijklmno"), 32u);
  EXPECT_EQ(m[31], 0);
  EXPECT_EQ(build_existing_player(m, 3, 1, 2, 7, 0x112233, 1, "abcde"), 18u);
  EXPECT_EQ(m[8], 0x33);  // blue first
  EXPECT_EQ(m[10], 0x11);
  EXPECT_EQ(build_create_player(m, 3, 1, 5, 1, 2, 3, "abcde"), 22u);
  EXPECT_EQ(m[3], 1);  // any team other than 0 is sent as 1
  // A longer name is cut to 15 characters.
  EXPECT_EQ(build_create_player(m, 3, 1, 0, 1, 2, 3, "abcdefghijklmnopqrstu"), 32u);
}

TEST(Messages, ReaderLimitsAndZeroFill) {
  uint8_t record[16];
  const uint8_t short_msg[5] = {0, 1, 2, 3, 4};
  std::memset(record, 0xAA, sizeof record);
  // The 0xAA filler shows that the missing tail is really written as zero, not just left alone.
  EXPECT_EQ(read_message(short_msg, 5, record, sizeof record, 16), 0);
  EXPECT_EQ(record[4], 4);
  EXPECT_EQ(record[5], 0);  // missing bytes read as zero
  uint8_t long_msg[17] = {};
  // One byte over the limit of 16 is refused rather than cut.
  EXPECT_EQ(read_message(long_msg, 17, record, sizeof record, 16), -2);
  EXPECT_EQ(read_message(nullptr, 0, record, sizeof record, 16), -1);
  EXPECT_EQ(read_message(long_msg, 3, nullptr, 0, 16), -3);
  EXPECT_EQ(message_type(long_msg, 1), 255);
  EXPECT_EQ(client_max_length(2), 0u);
  EXPECT_EQ(client_max_length(14), 113u);
}

TEST(Messages, ChatIsCutAt109Characters) {
  uint8_t m[LEN_CHAT_MAX + 8];
  std::string text(200, 'x');
  // Three bytes of header, 109 characters and the closing zero.
  EXPECT_EQ(build_chat(m, 255, 3, text.c_str()), 113u);
  EXPECT_EQ(m[112], 0);
}

TEST(Messages, MapChunksHoldAtMost1023Bytes) {
  static uint8_t stream[3000];
  for (size_t i = 0; i < sizeof stream; i++) stream[i] = static_cast<uint8_t>(i * 7);
  uint8_t m[1 + MAP_CHUNK_BYTES];
  // Pairs of bytes remaining and message length, which includes the type byte. With 1024
  // remaining, one byte is left for the next chunk.
  const size_t cases[][2] = {{1023, 1024}, {1024, 1024}, {3000, 1024}, {1, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(build_map_chunk(m, stream, c[0]), c[1]);
    EXPECT_EQ(m[0], MSG_MAP_CHUNK);
    EXPECT_EQ(std::memcmp(m + 1, stream, c[1] - 1), 0);
  }
}
