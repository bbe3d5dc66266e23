// Hostile input that once crashed or stalled the server: language files
// whose kinds lie about the arguments or whose widths are enormous, and
// client messages of types no handler takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/client_messages.h"
#include "game/player.h"
#include "net/connection.h"
#include "net/messages.h"
#include "base/language.h"
#include "base/language_source.h"
#include "tests/support/test_util.h"

namespace {

struct HardeningLanguage : ::testing::Test {
  void TearDown() override { free_language(); }
  void load(const std::string& source) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(language_compile(source, bytes, error)) << error;
    load_language_data(bytes.data(), bytes.size());
    ASSERT_TRUE(language_loaded());
  }
};

// The file's kind byte is data: a file may claim that text 52 takes two
// strings while the server passes a slot number and an address. Formatting
// it as the file says would read the number as a pointer.
TEST_F(HardeningLanguage, AFileKindCannotChangeWhatTheServerPasses) {
  load("52 5 %s from %s\n38 2 number %d\n40 9 %u\n53 4 %s left\n55 2 slot %d\n");
  EXPECT_STREQ(format_text(52, 3, "1.2.3.4"), "");
  EXPECT_STREQ(format_text(38, "alice"), "");
  EXPECT_STREQ(format_text(40, "bob"), "");
  // Texts whose conversions fit the server's arguments format as usual.
  EXPECT_STREQ(format_text(53, "carol"), "carol left");
  EXPECT_STREQ(format_text(55, 7), "slot 7");
  EXPECT_EQ(text_caller_kind(52), KIND_INT_STR);
  EXPECT_EQ(text_caller_kind(27), -1);  // only sent as a number
}

// A file of texts 0..45 where only text 45 (kind 2) is set; the compiler
// refuses such formats, so the bytes are made by hand.
std::vector<uint8_t> file_with_text45(const char* format) {
  std::vector<uint8_t> f = {'S', 'T', 'R', '0', 46, 0, 0, 0};
  const size_t at = 8 + 4 * 46;
  f.resize(at, 0);
  f[8 + 4 * 45] = static_cast<uint8_t>(at);
  f[8 + 4 * 45 + 1] = static_cast<uint8_t>(at >> 8);
  f[8 + 4 * 45 + 3] = KIND_INT;
  f.insert(f.end(), format, format + std::strlen(format) + 1);
  return f;
}

// "%999999999d" would make every report pad for seconds.
TEST_F(HardeningLanguage, WidthsBeyondTheResultAreRefused) {
  struct Case {
    const char* format;
    bool shown;
  } cases[] = {
      {"%999999999d", false}, {"%.999999999d", false}, {"%2049d", false},
      {"%99999999999999999999d", false}, {"%2048d", true}, {"%-5d|", true}, {"%.3d", true},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> f = file_with_text45(c.format);
    load_language_data(f.data(), f.size());
    ASSERT_TRUE(language_loaded());
    const char* t = format_text(45, 7);
    EXPECT_EQ(t[0] != 0, c.shown) << c.format;
  }
  load("45 2 %-5d|\n");
  EXPECT_STREQ(format_text(45, 7), "7    |");
}

// Every message type outside the client table goes nowhere: nothing is
// sent and the sender's record does not change, whatever the length.
TEST(HardeningDispatch, TypesWithoutAHandlerChangeNothing) {
  TestServer t;
  Server& s = t.s();
  Player& p = s.match.players[5];
  p.connected = 1;
  p.team = 0;
  p.alive = 1;
  p.health = 100;
  s.match.player_count = 1;
  Player before;
  std::memcpy(static_cast<void*>(&before), &p, sizeof p);
  std::vector<uint8_t> msg(1200, 0xFF);
  for (int type = 0; type < 256; type++) {
    if (client_max_length(static_cast<uint8_t>(type)) != 0) continue;
    msg[0] = static_cast<uint8_t>(type);
    for (size_t len : {size_t{1}, size_t{2}, size_t{113}, msg.size()})
      dispatch_client_message(s.net, 5, msg.data(), len);
  }
  EXPECT_TRUE(t.sent.empty());
  EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
}

}  // namespace
