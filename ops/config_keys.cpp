/*
 * Turns the text of a setting into a field of Config and back, driven by a table row that holds
 * the field's offset and width, its range, rule and default. A caller finds the row with
 * find_config_key and hands it to config_set_value, which picks a setter by type; the setter
 * stores a usable value first and then returns a diagnostic, empty when the text was fine.
 * config_set_defaults has to run before the setters, because it wipes the whole record.
 */
#include "ops/config_keys.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "game/match.h"
#include "ops/config.h"

namespace {

// Gives a row its offset and size together, so the two cannot name different fields. The null
// pointer is never followed, since sizeof does not evaluate its operand.
#define FIELD(f) offsetof(Config, f), sizeof(static_cast<Config*>(nullptr)->f)
// One byte of a colour field. The size of 1 sends it down the single byte path of store_int and
// load_int, so rfog, gfog and bfog write bytes 2, 1 and 0 of fog_colour without touching each
// other.
#define COLOUR(f, i) offsetof(Config, f) + (i), 1

// Adding a key: a field in Config and one line here (and its row in the README).
const ConfigKey KEYS[] = {
    {"name", KEY_TEXT, RULE_KEEP, 0, 31, 0, "Rurovo Diro", FIELD(server_name),
     "server name, first 31 characters"},
    {"gamemode", KEY_MODE, RULE_KEEP, 0, 1, MODE_CTF, "ctf", FIELD(mode),
     "ctf: capture the flag; tc (or any other word): territory control"},
    {"players", KEY_INT, RULE_CAPACITY, 1, 32, 32, nullptr, FIELD(max_players),
     "capacity; 0 becomes 1, above 32 (or negative) becomes 32"},
    {"caplimit", KEY_INT, RULE_CLAMP, 1, 63, 3, nullptr, FIELD(cap_limit),
     "captures that win a ctf match, clamped to 1..63"},
    {"map", KEY_TEXT, RULE_KEEP, 0, 200, 0, "", FIELD(map_name),
     "plays vxl/NAME.vxl; empty or not there: a map is generated"},
    {"register", KEY_INT, RULE_NONZERO, 0, 1, 0, nullptr, FIELD(register_master),
     "1: register with the master server"},
    {"language", KEY_INT, RULE_KEEP, 0, 5, 0, nullptr, FIELD(language_index),
     "0 EN, 1 DE, 2 FR, 3 BR_PT, 4 ES, 5 IT; other values: no texts"},
    {"interactive", KEY_INT, RULE_ONE_ON, 0, 1, 0, nullptr, FIELD(interactive),
     "1: ask map, mode, players, name and registration on the console"},
    {"logging", KEY_INT, RULE_ONE_ON, 0, 1, 0, nullptr, FIELD(logging),
     "1: append every report to the log file"},
    {"logtime", KEY_INT, RULE_ONE_ON, 0, 1, 0, nullptr, FIELD(log_time),
     "1: every log line starts with its ISO 8601 UTC time"},
    {"logfolder", KEY_TEXT, RULE_KEEP, 0, 259, 0, DEFAULT_LOG_FOLDER, FIELD(log_folder),
     "log folder; one that does not exist falls back to Zendar/ (created)"},
    {"logfilename", KEY_TEXT, RULE_KEEP, 0, 259, 0, "zdr_server_log.txt", FIELD(log_file_name),
     "log file name"},
    {"rfog", KEY_INT, RULE_LOW_BYTE, 0, 255, 127, nullptr, COLOUR(game.fog_colour, 2), "fog red"},
    {"gfog", KEY_INT, RULE_LOW_BYTE, 0, 255, 127, nullptr, COLOUR(game.fog_colour, 1), "fog green"},
    {"bfog", KEY_INT, RULE_LOW_BYTE, 0, 255, 127, nullptr, COLOUR(game.fog_colour, 0), "fog blue"},
    {"rteam1", KEY_INT, RULE_LOW_BYTE, 0, 255, 0, nullptr, COLOUR(game.teams[0].colour, 2), "team 1 red"},
    {"gteam1", KEY_INT, RULE_LOW_BYTE, 0, 255, 0, nullptr, COLOUR(game.teams[0].colour, 1), "team 1 green"},
    {"bteam1", KEY_INT, RULE_LOW_BYTE, 0, 255, 196, nullptr, COLOUR(game.teams[0].colour, 0), "team 1 blue"},
    {"rteam2", KEY_INT, RULE_LOW_BYTE, 0, 255, 0, nullptr, COLOUR(game.teams[1].colour, 2), "team 2 red"},
    {"gteam2", KEY_INT, RULE_LOW_BYTE, 0, 255, 196, nullptr, COLOUR(game.teams[1].colour, 1), "team 2 green"},
    {"bteam2", KEY_INT, RULE_LOW_BYTE, 0, 255, 0, nullptr, COLOUR(game.teams[1].colour, 0), "team 2 blue"},
    {"team1name", KEY_TEXT, RULE_KEEP, 0, 9, 0, "Team 1", FIELD(game.teams[0].name),
     "team 1 name, first 9 characters"},
    {"team2name", KEY_TEXT, RULE_KEEP, 0, 9, 0, "Team 2", FIELD(game.teams[1].name),
     "team 2 name, first 9 characters"},
    {"port", KEY_INT, RULE_DEFAULT, 1, 65535, 32887, nullptr, FIELD(port), "UDP port of the game"},
    {"masterhost", KEY_TEXT, RULE_KEEP, 0, 255, 0, "", FIELD(master_host),
     "master server host; empty: registration fails as with an unreachable master"},
    {"masterport", KEY_INT, RULE_DEFAULT, 1, 65535, 32885, nullptr, FIELD(master_port),
     "master server UDP port"},
    {"lookuphost", KEY_TEXT, RULE_KEEP, 0, 255, 0, "", FIELD(lookup_host),
     "web service answering with our public address; empty: no lookup"},
    {"lookupport", KEY_INT, RULE_DEFAULT, 1, 65535, 80, nullptr, FIELD(lookup_port),
     "its TCP port"},
    {"maxperaddress", KEY_INT, RULE_CLAMP, 0, 32, 4, nullptr, FIELD(max_per_address),
     "slots one address may hold at once; 0: no limit"},
    {"rotation", KEY_TEXT, RULE_KEEP, 0, 259, 0, "", FIELD(rotation),
     "map rotation file; empty: no rotation"},
    {"snapshot", KEY_INT, RULE_CLAMP, 0, 86400, 0, nullptr, FIELD(snapshot_seconds),
     "seconds between map snapshots to vxl/snapshot.vxl; 0: off"},
    {"jointimeout", KEY_INT, RULE_CLAMP, 0, 86400, 60, nullptr, FIELD(join_timeout),
     "seconds a connected client has to join after its first state data; 0: no limit"},
    {"statusquery", KEY_INT, RULE_NONZERO, 0, 1, 1, nullptr, FIELD(status_query),
     "1: answer getinfo/getstatus queries on the game port; 0: off"},
    {"http", KEY_TEXT, RULE_KEEP, 0, 63, 0, "", FIELD(http),
     "ADDRESS:PORT of the status page and metrics, e.g. 127.0.0.1:8080; empty: off"},
    {"agones", KEY_INT, RULE_ONE_ON, 0, 1, 0, nullptr, FIELD(agones),
     "1: speak to the Agones SDK sidecar (also on when AGONES_SDK_HTTP_PORT is set)"},
    {"agones_shutdown_after_win", KEY_INT, RULE_ONE_ON, 0, 1, 0, nullptr,
     FIELD(agones_shutdown_after_win), "1: ask Agones to shut the server down when a match is won"},
    {"agones_allocate", KEY_INT, RULE_ONE_ON, 0, 1, 1, nullptr, FIELD(agones_allocate),
     "1: under Agones, Allocated from the first join until the server is empty again"},
    {"rcon", KEY_TEXT, RULE_KEEP, 0, 63, 0, "", FIELD(rcon),
     "ADDRESS:PORT of the remote console (TCP), e.g. 127.0.0.1:32887; empty: off"},
    {"rconpassword_file", KEY_TEXT, RULE_KEEP, 0, 259, 0, "", FIELD(rcon_password_file),
     "file whose first line is the remote console password (else ZDR_RCONPASSWORD)"},
    {"stats", KEY_TEXT, RULE_KEEP, 0, 255, 0, "stats.sqlite3", FIELD(stats),
     "match history and player statistics: a SQLite file or postgresql://...; empty: off"},
    {"stats_addresses", KEY_INT, RULE_ONE_ON, 0, 1, 0, nullptr, FIELD(stats_addresses),
     "1: store players' addresses; 0: only a salted hash of them"},
};

#undef FIELD
#undef COLOUR

constexpr size_t KEY_COUNT = sizeof KEYS / sizeof KEYS[0];

uint8_t* field(Config& cfg, const ConfigKey& k) { return reinterpret_cast<uint8_t*>(&cfg) + k.offset; }
const uint8_t* field(const Config& cfg, const ConfigKey& k) {
  return reinterpret_cast<const uint8_t*>(&cfg) + k.offset;
}

// The row's size decides the width: 1 keeps the low byte, anything else writes four bytes. A new
// number key therefore needs a field of 1 or 4 bytes, or its neighbours are overwritten.
void store_int(Config& cfg, const ConfigKey& k, long v) {
  if (k.size == 1) {
    *field(cfg, k) = static_cast<uint8_t>(v & 0xFF);
  } else {
    int32_t i = static_cast<int32_t>(v);
    std::memcpy(field(cfg, k), &i, sizeof i);
  }
}

long load_int(const Config& cfg, const ConfigKey& k) {
  if (k.size == 1) return *field(cfg, k);
  int32_t i;
  std::memcpy(&i, field(cfg, k), sizeof i);
  return i;
}

void store_text(Config& cfg, const ConfigKey& k, const char* text, size_t n) {
  char* dst = reinterpret_cast<char*>(field(cfg, k));
  if (n > k.size - 1) n = k.size - 1;
  std::memcpy(dst, text, n);
  dst[n] = 0;
}

// The number as strtol reads it (the digits the text starts with, 0 when there
// are none), which is what the server has always made of a value; true when
// nothing but blanks follows it.
bool parse_number(const char* text, long& out) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 0);
  // Where long has 64 bits, 3000000000 converts without ERANGE, hence the comparison with the int
  // bounds; it ends as 2147483647, which store_int can hold.
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) v = v < 0 ? INT_MIN : INT_MAX;
  out = v;
  // No digits at all: out is already 0, and the caller decides what to do with it. For 12abc out
  // is 12 and the result is false as well, from the last line.
  if (end == text) return false;
  while (*end == ' ' || *end == '\t') end++;
  return *end == 0;
}

// What the key's rule makes of a number outside its range.
long out_of_range_value(const ConfigKey& k, long v) {
  // Called only with v outside min..max, which the rules lean on: a port of 70000 gives 32887, a
  // fog byte of 300 gives 300 - 256 = 44, and a register of 7 gives 1.
  switch (k.rule) {
    case RULE_CLAMP: return v < k.min ? k.min : k.max;
    case RULE_DEFAULT: return k.int_default;
    case RULE_LOW_BYTE: return v & 0xFF;
    case RULE_CAPACITY: return v == 0 ? k.min : k.max;
    case RULE_NONZERO: return 1;
    case RULE_ONE_ON:
    case RULE_KEEP: return v;
  }
  return v;
}

// The wording for a value that broke its range. A RULE_ONE_ON number is stored unchanged: logging
// = 2 leaves 2 in the field and counts as off because load_config_layers tests for exactly 1.
std::string used_text(const ConfigKey& k, long used) {
  if (k.rule == RULE_ONE_ON) return "taken as off";
  if (k.rule == RULE_KEEP) return "kept as it is";
  return std::to_string(used) + " used";
}

std::string set_int(Config& cfg, const ConfigKey& k, const char* text) {
  long v = 0;
  if (!parse_number(text, v)) {
    // Read as it always was, so an old file plays as before; now it is said.
    const bool in_range = v >= k.min && v <= k.max;
    // caplimit = abc reads as 0, which is below 1, so the clamp stores 1; caplimit = 12abc reads
    // as 12, which is in range and is stored as 12.
    const long used = in_range ? v : out_of_range_value(k, v);
    store_int(cfg, k, used);
    return std::string(k.name) + " = \"" + text + "\" is not a number: " +
           (in_range ? std::to_string(used) + " used" : used_text(k, used));
  }
  if (v >= k.min && v <= k.max) {
    store_int(cfg, k, v);
    return "";
  }
  const long used = out_of_range_value(k, v);
  store_int(cfg, k, used);
  return std::string(k.name) + " = " + text + " is out of range " + config_key_range(k) + ": " +
         used_text(k, used);
}

// The cut itself follows the buffer size, the diagnostic follows max. The two agree only while max
// is one less than the field's size, so change them together. The message reads the field back to
// show what was really kept.
std::string set_text(Config& cfg, const ConfigKey& k, const char* text) {
  const size_t n = std::strlen(text);
  store_text(cfg, k, text, n);
  if (n <= static_cast<size_t>(k.max)) return "";
  return std::string(k.name) + " is longer than " + std::to_string(k.max) + " characters: cut to \"" +
         reinterpret_cast<const char*>(field(cfg, k)) + "\"";
}

std::string set_mode(Config& cfg, const ConfigKey& k, const char* text) {
  // Only exactly "ctf" is capture the flag, as the server always read it.
  const bool ctf = std::strcmp(text, "ctf") == 0;
  // The comparison is case sensitive: CTF stores MODE_TC and gets the diagnostic, while tc stores
  // the same value silently.
  store_int(cfg, k, ctf ? MODE_CTF : MODE_TC);
  if (ctf || std::strcmp(text, "tc") == 0) return "";
  return std::string(k.name) + " = \"" + text +
         "\" is neither ctf nor tc: territory control (tc) is played";
}

// Edits between two names (insert, delete, replace, swap of neighbours).
size_t edit_distance(const char* a, const char* b) {
  const size_t n = std::strlen(a), m = std::strlen(b);
  // The table below has 41 rows and columns, for lengths 0 to 40. Longer names get 99, which
  // nearest_config_key treats as too far away.
  if (n > 40 || m > 40) return 99;
  size_t d[41][41];
  for (size_t i = 0; i <= n; i++) d[i][0] = i;
  for (size_t j = 0; j <= m; j++) d[0][j] = j;
  for (size_t i = 1; i <= n; i++)
    for (size_t j = 1; j <= m; j++) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      size_t best = d[i - 1][j] + 1;
      if (d[i][j - 1] + 1 < best) best = d[i][j - 1] + 1;
      if (d[i - 1][j - 1] + cost < best) best = d[i - 1][j - 1] + cost;
      // Two neighbours swapped count as one edit: prot against port costs 1 here, where two
      // replacements would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] && d[i - 2][j - 2] + 1 < best)
        best = d[i - 2][j - 2] + 1;
      d[i][j] = best;
    }
  return d[n][m];
}

std::string lower(const char* s) {
  std::string out(s);
  // tolower is defined only for unsigned char values and EOF, so a byte above 127 must not reach
  // it as a negative char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const ConfigKey* config_keys() { return KEYS; }
size_t config_key_count() { return KEY_COUNT; }

// Only the name asked for is lowered, so a key spelled with a capital in the table would never be
// found. The pointer leads into the table and stays valid for the whole run.
const ConfigKey* find_config_key(const char* name) {
  const std::string l = lower(name);
  for (const ConfigKey& k : KEYS)
    if (l == k.name) return &k;
  return nullptr;
}

const ConfigKey* nearest_config_key(const char* name) {
  const std::string l = lower(name);
  const ConfigKey* best = nullptr;
  // Starting at 3 with a strict comparison accepts distances 0 to 2. On a tie the earlier row
  // stays: teamname is one edit from team1name and team2name, and team1name is returned.
  size_t best_d = 3;
  for (const ConfigKey& k : KEYS) {
    const size_t d = edit_distance(l.c_str(), k.name);
    if (d < best_d) best = &k, best_d = d;
  }
  return best;
}

void config_set_defaults(Config& cfg) {
  // Clears fields that have no key too, such as log_path. Zeroing bytes is valid only while Config
  // stays a plain record: a member like std::string would be broken by it.
  std::memset(static_cast<void*>(&cfg), 0, sizeof cfg);
  for (const ConfigKey& k : KEYS) {
    // The mode takes the number branch, so its default is MODE_CTF from int_default and not the
    // word in text_default.
    if (k.type == KEY_TEXT) store_text(cfg, k, k.text_default, std::strlen(k.text_default));
    else store_int(cfg, k, k.int_default);
  }
}

std::string config_set_value(Config& cfg, const ConfigKey& key, const char* text) {
  switch (key.type) {
    case KEY_INT: return set_int(cfg, key, text);
    case KEY_TEXT: return set_text(cfg, key, text);
    case KEY_MODE: return set_mode(cfg, key, text);
  }
  return "";
}

// Shows the value in use and not the text it came from: a port set as 0x50 is returned as 80.
std::string config_value_text(const Config& cfg, const ConfigKey& key) {
  if (key.type == KEY_TEXT) return reinterpret_cast<const char*>(field(cfg, key));
  if (key.type == KEY_MODE) return mode_word(load_int(cfg, key));
  return std::to_string(load_int(cfg, key));
}

std::string config_key_range(const ConfigKey& key) {
  if (key.type == KEY_TEXT) return "at most " + std::to_string(key.max) + " characters";
  if (key.type == KEY_MODE) return "ctf or tc";
  return std::to_string(key.min) + ".." + std::to_string(key.max);
}
