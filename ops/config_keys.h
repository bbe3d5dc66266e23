// The one table of configuration keys. Defaults, the file, the ZDR_
// environment variables, --set, the diagnostics, --check and the README's key
// list all go through it, so none of them can name a key or a range the
// others do not know.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct Config;

enum KeyType : uint8_t {
  KEY_INT,   // a number as strtol reads it (decimal, 0x hex, 0 octal)
  KEY_TEXT,  // a text, cut to max characters
  KEY_MODE,  // a game mode word: exactly "ctf" or anything else (tc)
  KEY_WORD,  // one of the words of choices, stored as its index
};

// What an integer outside min..max becomes. Every rule keeps the value the
// server has always made of it; the table only adds the diagnostic.
enum IntRule : uint8_t {
  RULE_CLAMP,     // the nearer bound
  RULE_DEFAULT,   // the default
  RULE_LOW_BYTE,  // its low 8 bits (colours)
  RULE_CAPACITY,  // 0 gives min, above max or negative gives max
  RULE_ONE_ON,    // kept as it is; only exactly 1 switches on
  RULE_NONZERO,   // becomes 1: anything but 0 switches on
  RULE_KEEP,      // kept as it is (with a diagnostic)
};

struct ConfigKey {
  const char* name;  // the key after "server:", lower case
  KeyType type;
  IntRule rule;
  int32_t min, max;  // KEY_INT: the range; KEY_TEXT: max = characters kept
  int32_t int_default;
  const char* text_default;
  size_t offset;  // the field in Config
  size_t size;    // its width: 1 or 4 bytes for numbers, the buffer for texts
  const char* meaning;
  const char* choices = nullptr;  // KEY_WORD: the words, separated by blanks
};

// Every key, in the order the README lists them.
const ConfigKey* config_keys();
size_t config_key_count();
// The key of a name (any case), or nullptr.
const ConfigKey* find_config_key(const char* name);
// The known key nearest to an unknown name (at most two edits away), or nullptr.
const ConfigKey* nearest_config_key(const char* name);

// Every key's default into cfg (the whole record is reset first).
void config_set_defaults(Config& cfg);

// Sets one key from its text. Returns "" when the text is taken as it
// stands, else a diagnostic saying what was wrong and what value is used
// (which is already stored), for example
//   caplimit = 100 is out of range 1..63: 63 used
std::string config_set_value(Config& cfg, const ConfigKey& key, const char* text);

// The value a key has in cfg, as text (for --check and tests).
std::string config_value_text(const Config& cfg, const ConfigKey& key);
// "1..63", "at most 31 characters", "ctf or tc": what the key accepts.
std::string config_key_range(const ConfigKey& key);
