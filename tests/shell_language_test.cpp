// Language files: loader, formatter, the shipped languages and the source format.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/language.h"
#include "base/language_source.h"
#include "tests/support/server_process.h"
#include "tests/support/test_server.h"

namespace {

// A raw language file: entries given as (offset, kind), strings appended.
struct RawFile {
  // Image of the whole file: an 8-byte header (magic, then count), the 4-byte entries, then the
  // strings. Offsets count from the start of this vector, header included.
  std::vector<uint8_t> bytes;
  // The count is written as given and reserves no table, so a test can claim -1 or 1000 entries
  // whatever follows.
  explicit RawFile(int32_t count, uint32_t magic = LANGUAGE_MAGIC) {
    put(magic);
    put(static_cast<uint32_t>(count));
  }
  void put(uint32_t v) {
    // Low byte first: the byte order is fixed here rather than taken from the host.
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // The offset fills the low 24 bits and the kind the top byte, so an offset must stay below
  // 0x1000000. Entries are appended, so they all have to go in before the first text.
  void entry(uint32_t offset, int kind) { put(offset | static_cast<uint32_t>(kind) << 24); }
  // Returns the offset an entry needs to point at this string. Without the zero byte the string
  // runs into whatever is appended next, so it is only unterminated if it comes last.
  uint32_t text(const char* s, bool zero = true) {
    uint32_t at = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), s, s + std::strlen(s));
    if (zero) bytes.push_back(0);
    return at;
  }
  // Overwrites an entry already put in, for strings whose offset is known only after the table is
  // laid down. Entry 8, for instance, is bytes 40 to 43; there is no bounds check.
  void set_entry(int n, uint32_t offset, int kind) {
    uint32_t v = offset | static_cast<uint32_t>(kind) << 24;
    for (int i = 0; i < 4; i++) bytes[8 + 4 * n + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void load() const { load_language_data(bytes.data(), bytes.size()); }
};

// A failed compile is recorded but does not stop the test, which carries on with whatever is in
// the output.
std::vector<uint8_t> compile(const std::string& source) {
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(language_compile(source, out, error)) << error;
  return out;
}

// The loaded language is global state, so it is dropped after each test and cannot reach the next
// one.
struct ShellLanguage : ::testing::Test {
  void TearDown() override { free_language(); }
};

TEST_F(ShellLanguage, GoodFileFormatsEveryKind) {
  // Each source line is number, kind, text. Text 23 has kind 6, three integers, but uses only the
  // first: a text may take fewer arguments than its kind passes.
  std::vector<uint8_t> f = compile(
      "1 1 plain\n2 2 n=%d\n3 3 %d-%d\n4 4 <%s>\n5 5 %s/%s\n6 6 %d,%d,%d\n"
      "7 7 %s:%i\n8 8 %d:%s\n73 9 %u\n10 0 not shown\n23 6 only %d\n93 1 JjNn\n");
  load_language_data(f.data(), f.size());
  ASSERT_TRUE(language_loaded());
  EXPECT_STREQ(format_text(1), "plain");
  EXPECT_STREQ(format_text(2, 7), "n=7");
  EXPECT_STREQ(format_text(3, 1, -2), "1--2");
  EXPECT_STREQ(format_text(4, "a%b"), "<a%b>");
  EXPECT_STREQ(format_text(5, "x", "y"), "x/y");
  EXPECT_STREQ(format_text(6, 300, 0, 0), "300,0,0");
  EXPECT_STREQ(format_text(7, "map", 10), "map:10");
  EXPECT_STREQ(format_text(8, 3, "1.2.3.4"), "3:1.2.3.4");
  EXPECT_STREQ(format_text(73, 0xFFFFFFFFu), "4294967295");
  EXPECT_STREQ(format_text(10), "");  // kind 0 is empty whatever its string
  EXPECT_STREQ(format_text(23, 4, 5, 6), "only 4");
  EXPECT_STREQ(format_text(0), "");    // missing from the source
  EXPECT_STREQ(format_text(94), "");   // at or beyond the count
  EXPECT_STREQ(format_text(-1), "");
  const LanguageLetters& l = language_letters();
  EXPECT_EQ(std::string({l.yes_upper, l.yes_lower, l.no_upper, l.no_lower}), "JjNn");
}

TEST_F(ShellLanguage, LongResultsAreCut) {
  std::vector<uint8_t> f = compile("1 5 %s%s\n");
  load_language_data(f.data(), f.size());
  std::string big(TEXT_MAX, 'z');
  // Either string alone would fill the buffer; the result stops one short of TEXT_MAX to leave
  // room for the zero byte.
  EXPECT_EQ(std::strlen(format_text(1, big.c_str(), big.c_str())), TEXT_MAX - 1);
}

TEST_F(ShellLanguage, WrongMagicOrShortFileLoadsNothingSilently) {
  RawFile bad(1, 0x31525453);  // "STR1"
  // Offset 12 is just past the header and this single entry, so the file is well formed apart from
  // its magic.
  bad.entry(12, 1);
  bad.text("hello");
  for (const std::vector<uint8_t>& bytes :
       {bad.bytes, std::vector<uint8_t>{'S', 'T', 'R', '0'}, std::vector<uint8_t>{}}) {
    testing::internal::CaptureStdout();
    load_language_data(bytes.data(), bytes.size());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(language_loaded());
    EXPECT_STREQ(format_text(0), "");
    EXPECT_STREQ(format_text(93), "");
    // With nothing loaded the answer letters still have their defaults, though text 93 is empty.
    EXPECT_EQ(language_letters().yes_lower, 'y');
  }
}

TEST_F(ShellLanguage, NegativeCountIsReported) {
  RawFile f(-1);
  testing::internal::CaptureStdout();
  f.load();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in string count!\n");
  EXPECT_FALSE(language_loaded());
}

TEST_F(ShellLanguage, MalformedEntriesAreEmptyAndNeverReadOutside) {
  RawFile f(1000);  // a count far larger than the table in the file
  // Placeholders that fix the table at bytes 8 to 43, so the first string starts at 44. The real
  // entries are patched in below.
  for (int i = 0; i < 9; i++) f.entry(0, 1);
  uint32_t ok = f.text("fine %d");
  f.set_entry(8, ok, 2);  // text 0 is one the server formats without arguments
  f.set_entry(1, 0xFFFFFF, 1);  // offset outside the file
  f.set_entry(2, ok, 10);       // kind out of range
  f.set_entry(3, ok, 4);        // %d where a string is passed
  f.set_entry(4, f.text("%s %s %s"), 5);  // three strings, two given
  // %n would write through a pointer that no kind passes.
  f.set_entry(5, f.text("%n"), 1);
  // The star takes its width from the arguments, so two integers would be used up by one
  // directive.
  f.set_entry(6, f.text("%*d"), 3);
  // %ld reads a long where kind 2 passes an int.
  f.set_entry(7, f.text("%ld"), 2);
  f.set_entry(0, f.text("no end", false), 1);  // last string without its zero byte
  f.load();
  ASSERT_TRUE(language_loaded());
  // Bad neighbours do not spoil a good entry: each text is judged by itself.
  EXPECT_STREQ(format_text(8, 1), "fine 1");
  EXPECT_STREQ(format_text(1), "");
  EXPECT_STREQ(format_text(2, 1), "");
  EXPECT_STREQ(format_text(3, "s"), "");
  EXPECT_STREQ(format_text(4, "a", "b"), "");
  EXPECT_STREQ(format_text(5), "");
  EXPECT_STREQ(format_text(6, 1, 2), "");
  EXPECT_STREQ(format_text(7, 1), "");
  EXPECT_STREQ(format_text(0), "");
  EXPECT_STREQ(format_text(9), "");    // entry inside the table but holds string bytes
  EXPECT_STREQ(format_text(999), "");  // entry beyond the file
  // Entry 93 would start at byte 380, far past the end of this file, so the default letters apply.
  EXPECT_EQ(language_letters().yes_upper, 'Y');
}

TEST_F(ShellLanguage, AnswerLettersNeedFourPlainCharacters) {
  // In turn: too few characters, a directive among the characters, and a kind that makes the text
  // empty. Each falls back to the default letters.
  for (const char* src : {"93 1 Ja\n", "93 2 %dabc\n", "93 0 JjNn\n"}) {
    std::vector<uint8_t> f = compile(src);
    load_language_data(f.data(), f.size());
    const LanguageLetters& l = language_letters();
    EXPECT_EQ(std::string({l.yes_upper, l.yes_lower, l.no_upper, l.no_lower}), "YyNn") << src;
  }
}

TEST_F(ShellLanguage, IndexPicksTheFileByItsLowByte) {
  TempDir dir;
  std::filesystem::create_directory("languages");
  std::filesystem::copy_file(std::string(ZDR_BINARY_DIR) + "/languages/ZdrLang-EN.bin",
                             "languages/ZdrLang-EN.bin");
  testing::internal::CaptureStdout();
  load_language("ZdrLang", 6);
  EXPECT_FALSE(language_loaded());
  // 262 has low byte 6, so it behaves like 6: nothing loaded and nothing printed. 256 below has
  // low byte 0 and picks English.
  load_language("ZdrLang", 256 + 6);
  EXPECT_FALSE(language_loaded());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  load_language("ZdrLang", 256);
  EXPECT_TRUE(language_loaded());
  EXPECT_STRNE(format_text(35), "");
  testing::internal::CaptureStdout();
  load_language("ZdrLang", 1);  // no German file here
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File not found.\n");
  // The failed load also drops the English texts that were loaded just before.
  EXPECT_FALSE(language_loaded());
}

// Every text number the server uses, with the kind it passes.
const std::pair<int, int> TEXT_TABLE[] = {
    {0, 1},  {9, 1},  {11, 1}, {13, 1}, {14, 1}, {18, 1}, {19, 1}, {20, 1}, {21, 1},
    {23, 6}, {24, 1}, {27, 1}, {32, 1}, {35, 1}, {37, 1}, {38, 4}, {40, 4}, {42, 7},
    {44, 1}, {45, 2}, {46, 1}, {47, 1}, {48, 1}, {51, 4}, {52, 8}, {53, 4}, {54, 2},
    {55, 2}, {56, 2}, {68, 1}, {69, 1}, {73, 9}, {75, 1}, {76, 1}, {83, 1}, {90, 4},
    {91, 1}, {92, 1}, {93, 1}, {94, 5}, {95, 5},
    {110, 1}, {111, 1}, {112, 1}, {113, 1}, {114, 1}, {115, 1}, {116, 1}, {117, 1}, {118, 1},
    {119, 1}, {120, 3}, {121, 4}};

TEST_F(ShellLanguage, ShippedLanguagesCoverEveryTextWithItsKind) {
  for (const char* code : {"EN", "DE", "FR", "BR_PT", "ES", "IT"}) {
    std::ifstream in(std::string(ZDR_BINARY_DIR) + "/languages/ZdrLang-" + code + ".bin",
                     std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and stops here, before the entries are indexed.
    ASSERT_GT(f.size(), 8u) << code;
    load_language_data(f.data(), f.size());
    ASSERT_TRUE(language_loaded()) << code;
    for (auto [number, kind] : TEXT_TABLE) {
      ASSERT_LT(8 + 4 * static_cast<size_t>(number) + 3, f.size());
      // The kind is the last of an entry's four bytes: for text 35 that is byte 8 + 140 + 3 = 151.
      EXPECT_EQ(f[8 + 4 * number + 3], kind) << code << " text " << number;
      // The arguments must have the types the kind promises, as they pass through varargs. Kinds
      // without strings share the last call, where surplus integers are ignored.
      const char* t = kind == 4 ? format_text(number, "x")
                      : kind == 5 ? format_text(number, "x", "y")
                      : kind == 7 ? format_text(number, "x", 1)
                      : kind == 8 ? format_text(number, 1, "x")
                                  : format_text(number, 1, 2, 3);
      EXPECT_STRNE(t, "") << code << " text " << number;
    }
    const LanguageLetters& l = language_letters();
    // Equal letters would make yes and no impossible to tell apart.
    EXPECT_NE(l.yes_lower, l.no_lower) << code;
  }
}

TEST(ShellLanguageSource, CompileAndDumpRoundTrip) {
  // Already in the form the dump writes, with ascending numbers and escapes kept, so the text can
  // be compared exactly. The comment and blank line added for compiling must not come back, nor
  // the unused numbers between.
  const std::string src = "0 1 Question?\\n\n5 4 tab\\there \\\\ %s\n7 2 \\x01%d\n";
  std::vector<uint8_t> bin = compile("# comment\n\n" + src);
  std::string back, error;
  ASSERT_TRUE(language_dump(bin, back, error)) << error;
  EXPECT_EQ(back, src);
  EXPECT_EQ(compile(back), bin);
}

TEST(ShellLanguageSource, BadSourcesAreRefusedWithTheirLine) {
  // In turn: a directive that does not fit its kind, a bad number, a kind out of range, a
  // duplicate, an unknown escape, trailing characters after the kind, and a number too large.
  for (const char* src : {"1 4 %d\n", "x 1 text\n", "1 10 text\n", "1 1 a\n1 1 b\n",
                          "1 1 bad \\q escape\n", "1 2x text\n", "5000 1 big\n"}) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(language_compile(src, out, error)) << src;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind("line ", 0), 0u) << src;
  }
  std::string source, error;
  // Three bytes cannot hold even the magic.
  EXPECT_FALSE(language_dump({1, 2, 3}, source, error));
}

}  // namespace
