#include "base/language.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_read.h"
#include "platform/platform.h"
#include "base/share_folder.h"

namespace {

// The loaded language is one per process: every report of every part reads it.
struct Language {
  bool loaded = false;
  uint8_t* data = nullptr;  // the whole file, allocation rounded up to 4 bytes
  size_t size = 0;          // bytes of the file
  int32_t count = 0;
  LanguageLetters letters{'Y', 'y', 'N', 'n'};
  char result[TEXT_MAX];
  int result_number = -1;  // the text number result was formatted from
};
Language lang;

const char* const codes[6] = {"EN", "DE", "FR", "BR_PT", "ES", "IT"};

uint32_t read_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

enum ArgType { ARG_INT, ARG_STR };

// The arguments each kind passes, in order.
int kind_args(int kind, ArgType out[3]) {
  switch (kind) {
    case KIND_NONE: return 0;
    case KIND_INT: case KIND_UNSIGNED: out[0] = ARG_INT; return 1;
    case KIND_INT_INT: out[0] = out[1] = ARG_INT; return 2;
    case KIND_STR: out[0] = ARG_STR; return 1;
    case KIND_STR_STR: out[0] = out[1] = ARG_STR; return 2;
    case KIND_INT3: out[0] = out[1] = out[2] = ARG_INT; return 3;
    case KIND_STR_INT: out[0] = ARG_STR; out[1] = ARG_INT; return 2;
    case KIND_INT_STR: out[0] = ARG_INT; out[1] = ARG_STR; return 2;
    case KIND_STR3: out[0] = out[1] = out[2] = ARG_STR; return 3;
    default: return -1;
  }
}

// What the server itself passes for each text it formats. A file is data
// from outside: its own kind byte may claim other arguments than the caller
// gives, so the format is checked against these, never against the file.
struct CallerKind {
  int16_t number;
  int8_t kind;
};
constexpr CallerKind CALLER_KINDS[] = {
    {0, KIND_NONE},     {9, KIND_NONE},      {11, KIND_NONE},    {13, KIND_NONE},
    {14, KIND_NONE},    {18, KIND_NONE},     {19, KIND_NONE},    {20, KIND_NONE},
    {21, KIND_NONE},    {23, KIND_INT3},     {24, KIND_NONE},    {32, KIND_NONE},
    {35, KIND_NONE},    {37, KIND_NONE},     {38, KIND_STR},     {40, KIND_STR},
    {42, KIND_STR_INT}, {44, KIND_NONE},     {45, KIND_INT},     {46, KIND_NONE},
    {47, KIND_NONE},    {48, KIND_NONE},     {51, KIND_STR},     {52, KIND_INT_STR},
    {53, KIND_STR},     {54, KIND_INT},      {55, KIND_INT},     {56, KIND_INT},
    {68, KIND_NONE},    {69, KIND_NONE},     {73, KIND_UNSIGNED}, {75, KIND_NONE},
    {76, KIND_NONE},    {83, KIND_NONE},     {90, KIND_STR},     {92, KIND_NONE},
    {93, KIND_NONE},    {94, KIND_STR_STR},  {95, KIND_STR_STR},
    {110, KIND_NONE},   {111, KIND_NONE},    {112, KIND_NONE},   {113, KIND_NONE},
    {114, KIND_NONE},   {115, KIND_NONE},    {116, KIND_NONE},   {117, KIND_NONE},
    {118, KIND_NONE},   {119, KIND_NONE},    {120, KIND_INT_INT}, {121, KIND_STR},
    // Bans, rotation, seeds and snapshots.
    {130, KIND_UNSIGNED}, {131, KIND_STR},    {132, KIND_STR},    {133, KIND_STR},
    {134, KIND_NONE},    {135, KIND_INT},     {136, KIND_STR_STR}, {137, KIND_STR_STR},
    {138, KIND_INT_STR}, {139, KIND_STR},     {140, KIND_INT_STR}, {141, KIND_STR},
    {142, KIND_INT_STR}, {143, KIND_INT_STR}, {144, KIND_NONE},   {145, KIND_STR},
    {146, KIND_STR},     {147, KIND_STR_STR}, {148, KIND_NONE},   {149, KIND_NONE},
    // The status endpoint.
    {150, KIND_STR},     {151, KIND_STR},
    // The Agones sidecar.
    {160, KIND_INT},     {161, KIND_INT},     {162, KIND_NONE},   {163, KIND_NONE},
    {170, KIND_INT_INT},   {180, KIND_INT_STR},
    // The operator's record: refusals, players, moderation, the match, the
    // start and the stop, console replies; then the parts they are made of.
    {200, KIND_STR3},    {201, KIND_STR3},    {202, KIND_STR},    {203, KIND_STR_INT},
    {204, KIND_STR},     {205, KIND_STR3},    {206, KIND_STR_STR}, {207, KIND_STR3},
    {208, KIND_STR3},    {209, KIND_STR3},    {210, KIND_STR3},   {211, KIND_STR_STR},
    {212, KIND_STR3},    {213, KIND_STR_STR}, {214, KIND_STR_STR}, {215, KIND_STR3},
    {216, KIND_STR3},    {217, KIND_STR_STR}, {218, KIND_STR_STR}, {219, KIND_INT_STR},
    {220, KIND_STR3},    {221, KIND_STR_STR}, {222, KIND_STR},    {223, KIND_STR_STR},
    {224, KIND_NONE},    {225, KIND_STR},     {226, KIND_STR},    {227, KIND_STR},
    {228, KIND_STR},     {229, KIND_STR},     {230, KIND_NONE},   {231, KIND_NONE},
    {240, KIND_STR_INT}, {241, KIND_INT},     {242, KIND_NONE},   {243, KIND_STR},
    {244, KIND_INT_INT}, {245, KIND_NONE},    {246, KIND_NONE},   {247, KIND_NONE},
    {248, KIND_NONE},    {249, KIND_NONE},    {250, KIND_NONE},   {251, KIND_NONE},
    {252, KIND_NONE},    {253, KIND_NONE},    {254, KIND_NONE},   {255, KIND_NONE},
    {256, KIND_NONE},    {257, KIND_NONE},    {258, KIND_STR},    {259, KIND_NONE},
    // The remote console.
    {260, KIND_STR},     {261, KIND_NONE},    {262, KIND_STR},    {263, KIND_STR},
    {264, KIND_STR},     {265, KIND_STR},     {266, KIND_STR},    {267, KIND_STR_INT},
    {268, KIND_STR_STR}, {269, KIND_STR},     {270, KIND_STR},    {271, KIND_STR},
    {272, KIND_STR},     {273, KIND_NONE},    {274, KIND_STR},    {275, KIND_NONE},
    {276, KIND_NONE},    {277, KIND_INT},
    // Files refused unread.
    {290, KIND_STR},     {291, KIND_STR},     {292, KIND_STR},    {293, KIND_STR},
    // Statistics.
    {300, KIND_STR},     {301, KIND_STR_STR}, {302, KIND_STR},    {303, KIND_NONE},
    {304, KIND_NONE},    {305, KIND_NONE},    {306, KIND_NONE},   {307, KIND_NONE},
    {308, KIND_NONE},    {309, KIND_NONE},    {310, KIND_STR},    {311, KIND_NONE},
    {312, KIND_NONE},    {313, KIND_INT},
    // The fleet's allocation.
    {320, KIND_NONE},    {321, KIND_NONE},    {322, KIND_NONE},
};

// Skips the digits at p; false when they give more than TEXT_MAX.
bool small_number(const char*& p) {
  size_t n = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    n = n * 10 + static_cast<size_t>(*p - '0');
    if (n > TEXT_MAX) return false;
  }
  return true;
}

void set_default_letters() { lang.letters = LanguageLetters{'Y', 'y', 'N', 'n'}; }

// The format string of a usable text, or nullptr: not loaded, beyond the
// count or the file, kind 0 or invalid, string outside the file or without
// its zero byte, or conversions other than the kind's arguments (which
// would read past what the caller passed).
const char* text_format(int number, int& kind) {
  if (!lang.loaded || number < 0 || number >= lang.count) return nullptr;
  size_t entry = 8 + 4 * static_cast<size_t>(number);
  if (entry + 4 > lang.size) return nullptr;
  uint32_t word = read_u32(lang.data + entry);
  size_t offset = word & 0xFFFFFF;
  kind = static_cast<int>(word >> 24);
  if (kind == KIND_EMPTY || kind >= KIND_COUNT || offset >= lang.size) return nullptr;
  const char* fmt = reinterpret_cast<const char*>(lang.data + offset);
  if (std::memchr(fmt, 0, lang.size - offset) == nullptr) return nullptr;
  const int caller = text_caller_kind(number);
  if (!format_matches_kind(fmt, caller >= 0 ? caller : kind)) return nullptr;
  return fmt;
}

}  // namespace

int text_caller_kind(int number) {
  for (const CallerKind& c : CALLER_KINDS)
    if (c.number == number) return c.kind;
  return -1;
}

bool format_matches_kind(const char* fmt, int kind) {
  ArgType args[3];
  int given = kind_args(kind, args);
  if (given < 0) return false;
  int used = 0;
  for (const char* p = fmt; *p != 0; p++) {
    if (*p != '%') continue;
    p++;
    if (*p == '%') continue;
    while (*p != 0 && std::strchr("-+ #0", *p) != nullptr) p++;
    // Width and precision: '*' and positions are refused below, and so is a
    // width beyond the result buffer, which would only make the formatter
    // pad for a long time (a file could stall every report with %999999999d).
    if (!small_number(p)) return false;
    if (*p == '.') {
      p++;
      if (!small_number(p)) return false;
    }
    ArgType need;
    if (*p != 0 && std::strchr("diuxXoc", *p) != nullptr) need = ARG_INT;
    else if (*p == 's') need = ARG_STR;
    else return false;  // length modifiers, '*', '$', %n, floats, pointers, a cut-off '%'
    if (used >= given || args[used] != need) return false;
    used++;
  }
  return true;
}

const char* language_code(int index) {
  index &= 0xFF;
  return index <= 5 ? codes[index] : nullptr;
}

void free_language() {
  std::free(lang.data);
  lang.data = nullptr;
  lang.size = 0;
  lang.count = 0;
  lang.loaded = false;
}

bool language_loaded() { return lang.loaded; }

const LanguageLetters& language_letters() { return lang.letters; }

void load_language_data(const uint8_t* data, size_t size) {
  free_language();
  set_default_letters();
  if (size > LANGUAGE_FILE_MAX) return;
  size_t rounded = (size + 3) & ~static_cast<size_t>(3);
  lang.data = static_cast<uint8_t*>(std::calloc(rounded == 0 ? 4 : rounded, 1));
  if (lang.data == nullptr) {
    std::fputs("Memory allocation error!\n", stdout);
    std::fflush(stdout);
    return;
  }
  if (size > 0) std::memcpy(lang.data, data, size);
  lang.size = size;
  // A file too short for its header is refused like one with the wrong magic.
  if (size < 8 || read_u32(lang.data) != LANGUAGE_MAGIC) return;
  int32_t count = static_cast<int32_t>(read_u32(lang.data + 4));
  if (count < 0) {
    std::fputs("Error in string count!\n", stdout);
    std::fflush(stdout);
    return;
  }
  lang.count = count;
  lang.loaded = true;
  int kind = KIND_EMPTY;
  const char* letters = text_format(93, kind);
  if (letters != nullptr && kind == KIND_NONE && std::strlen(letters) >= 4 &&
      std::strchr(letters, '%') == nullptr)
    lang.letters = LanguageLetters{letters[0], letters[1], letters[2], letters[3]};
}

std::string language_file_path(const char* prefix, const char* code) {
  const std::string own = std::string("languages/") + prefix + "-" + code + ".bin";
  if (platform_path_exists(own.c_str())) return own;
  const std::string share = installed_share_folder();
  if (share.empty()) return own;
  const std::string installed = share + "/" + own;
  return platform_path_exists(installed.c_str()) ? installed : own;
}

void load_language(const char* prefix, int index) {
  set_default_letters();
  free_language();
  const char* code = language_code(index);
  if (code == nullptr) return;
  const std::string name = language_file_path(prefix, code);
  // A folder (or a FIFO) of that name is a file that cannot be read; one
  // beyond the bound is refused as the loader refuses it, unread.
  std::string bytes;
  const FileRead r = read_bounded_file(name.c_str(), LANGUAGE_FILE_MAX, bytes);
  if (r == FILE_READ_MISSING || r == FILE_READ_NOT_REGULAR || r == FILE_READ_FAILED) {
    std::fputs("File not found.\n", stdout);
    std::fflush(stdout);
    return;
  }
  load_language_data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int language_result_number(const char* text) { return text == lang.result ? lang.result_number : -1; }

const char* format_text(int number, ...) {
  lang.result[0] = 0;
  lang.result_number = number;
  int kind;
  const char* fmt = text_format(number, kind);
  if (fmt == nullptr) return lang.result;
  va_list ap;
  va_start(ap, number);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(lang.result, sizeof lang.result, fmt, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  return lang.result;
}
