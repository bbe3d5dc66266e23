// A server record with a few connected players for the chat and moderation
// tests, and a temporary working directory for the list files.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/chat.h"
#include "net/messages.h"
#include "base/language.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"

struct ChatFixture : ::testing::Test {
  TestServer ts;
  Server& s() { return ts.s(); }
  Player& player(int slot) { return s().match.players[slot]; }

  // Slot connected with the given team (-1 = not joined yet) and name.
  void connect(int slot, int team, const char* name, uint32_t address = 0) {
    Player& p = player(slot);
    p.connected = 1;
    p.team = team;
    p.id = slot;
    std::snprintf(s().slots[slot].name, sizeof s().slots[slot].name, "%s", name);
    s().slots[slot].address = address != 0 ? address : 0x0100007Fu + (static_cast<uint32_t>(slot) << 24);
    s().match.player_count++;
  }
  void connect_many(int count, int team = 0) {
    for (int i = 0; i < count; i++) connect(i, team, ("p" + std::to_string(i)).c_str());
  }

  static std::vector<uint8_t> chat(int kind, const std::string& text) {
    std::vector<uint8_t> m(4 + text.size(), 0);
    m[0] = MSG_CHAT_MESSAGE;
    m[2] = static_cast<uint8_t>(kind);
    std::memcpy(m.data() + 3, text.data(), text.size());
    return m;
  }
  void say(int slot, const std::string& text, int kind = 1) {
    const std::vector<uint8_t> m = chat(kind, text);
    handle_chat(s(), slot, m.data(), m.size());
  }
  // Text of a captured server or relayed chat message.
  static std::string text_of(const SentMessage& m) {
    return std::string(reinterpret_cast<const char*>(m.data.data() + 3));
  }
  std::vector<int> recipients(uint8_t type) const {
    std::vector<int> to;
    for (const SentMessage& m : ts.of_type(type)) to.push_back(m.to);
    return to;
  }
};

// A language loaded from memory for the test's lifetime: every text the
// chat, moderation and master link print, with a tag naming its number.
struct TestLanguage {
  explicit TestLanguage(const char* letters = "YyNn") {
    struct Text {
      int number, kind;
      std::string format;
    } texts[] = {{13, 1, "T13"},      {38, 4, "T38 %s"}, {40, 4, "T40 %s"}, {45, 2, "T45 %i"},
                 {51, 4, "T51 %s"},   {53, 4, "T53 %s"}, {54, 2, "T54 %i"}, {55, 2, "T55 %i"},
                 {56, 2, "T56 %i"},   {90, 4, "T90 %s"}, {93, 1, letters}};
    const int count = 94;
    std::vector<uint8_t> file(8 + 4 * count, 0);
    std::memcpy(file.data(), "STR0", 4);
    file[4] = count;
    for (const Text& x : texts) {
      const size_t at = file.size();
      file.insert(file.end(), x.format.begin(), x.format.end());
      file.push_back(0);
      uint8_t* e = file.data() + 8 + 4 * x.number;
      e[0] = static_cast<uint8_t>(at);
      e[1] = static_cast<uint8_t>(at >> 8);
      e[2] = static_cast<uint8_t>(at >> 16);
      e[3] = static_cast<uint8_t>(x.kind);
    }
    load_language_data(file.data(), file.size());
  }
  ~TestLanguage() { free_language(); }
  TestLanguage(const TestLanguage&) = delete;
  TestLanguage& operator=(const TestLanguage&) = delete;
};
#define SKIP_WITHOUT_LANGUAGE() \
  if (!language_loaded()) GTEST_SKIP() << "language texts not in yet"

// Runs a test inside a fresh temporary working directory.
struct TempDirFixture : ChatFixture {
  TempDir dir;
  static std::string read_file(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return "<missing>";
    std::fclose(f);
    return read_whole_file(path);
  }
};
