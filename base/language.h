// Language texts by number, loaded from "languages/ZdrLang-XX.bin".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct LanguageLetters {
  char yes_upper, yes_lower, no_upper, no_lower;
};

// Argument kinds of a text: what the server passes to its format.
enum TextKind {
  KIND_EMPTY = 0,       // nothing is formatted
  KIND_NONE = 1,        // no arguments
  KIND_INT = 2,         // int
  KIND_INT_INT = 3,     // int, int
  KIND_STR = 4,         // string
  KIND_STR_STR = 5,     // string, string
  KIND_INT3 = 6,        // int, int, int
  KIND_STR_INT = 7,     // string, int
  KIND_INT_STR = 8,     // int, string
  KIND_UNSIGNED = 9,    // unsigned int
  // Operator reports with three parts (who, what, where); numbers are
  // passed as decimal text.
  KIND_STR3 = 10,       // string, string, string
  KIND_COUNT = 11
};

constexpr uint32_t LANGUAGE_MAGIC = 0x30525453;  // "STR0"
constexpr size_t TEXT_MAX = 2048;                // longer results are cut
// Offsets are 24-bit: a file far beyond that is no language file, and is
// refused without being read.
constexpr size_t LANGUAGE_FILE_MAX = 64u << 20;

// The file of a language: languages/PREFIX-CODE.bin in the working (data)
// folder, or else the installed one under share/zdr_server/languages/ when
// there is one; the data folder's name when neither is there.
std::string language_file_path(const char* prefix, const char* code);
void load_language(const char* prefix, int index);
// Loads a language file from memory (tests, fuzzing); same rules as the loader.
void load_language_data(const uint8_t* data, size_t size);
void free_language();
bool language_loaded();
const LanguageLetters& language_letters();
// The formatted text of number, or "" when unavailable. The arguments follow
// the text's kind; the result lives in one shared buffer overwritten by the
// next call.
const char* format_text(int number, ...);
// The number of the text a format_text result was formatted from, while
// that result is still the shared buffer's; -1 for any other text.
int language_result_number(const char* text);
// True when every conversion of fmt takes, in order, an argument the kind
// passes (a format may use fewer than it is given, never other ones).
bool format_matches_kind(const char* fmt, int kind);
// The kind of the arguments the server passes when it formats text number,
// or -1 for a number it never formats. A text whose format would take other
// arguments than these formats to "" whatever kind the file claims.
int text_caller_kind(int number);
// Code of a language index (low byte): "EN", "DE", ...; nullptr beyond 5.
const char* language_code(int index);
