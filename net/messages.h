// The message catalogue: every game message's type, length, delivery and
// field offsets in one place. Builders write exactly the listed bytes; the
// reader takes a client message into a zeroed fixed-size record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/wire.h"

enum MessageType : uint8_t {
  MSG_POSITION_DATA = 0,
  MSG_ORIENTATION_DATA = 1,
  MSG_WORLD_UPDATE = 2,
  MSG_INPUT_DATA = 3,
  MSG_HIT = 4,  // c2s Hit, s2c Damage
  MSG_DAMAGE = 4,
  MSG_GRENADE_THROWN = 5,
  MSG_TOOL_CHANGE = 6,
  MSG_BLOCK_COLOUR = 7,
  MSG_JOIN = 8,  // c2s Join, s2c ExistingPlayer
  MSG_EXISTING_PLAYER = 8,
  MSG_OBJECTIVE_POSITION = 9,
  MSG_CREATE_PLAYER = 10,
  MSG_BLOCK_ACTION = 11,
  MSG_STATE_DATA = 12,
  MSG_KILL = 13,
  MSG_CHAT_MESSAGE = 14,
  MSG_MAP_START = 15,
  MSG_MAP_CHUNK = 16,
  MSG_PLAYER_LEFT = 17,
  MSG_TERRITORY_CAPTURE = 18,
  MSG_CAPTURE_PROGRESS = 19,
  MSG_INTEL_CAPTURE = 20,
  MSG_INTEL_PICKUP = 21,
  MSG_INTEL_DROP = 22,
  MSG_RESTOCK = 23,
  MSG_FOG_COLOUR = 24,
  MSG_WEAPON_RELOAD = 25,
  MSG_CHANGE_TEAM = 26,
  MSG_CHANGE_WEAPON = 27,
  MSG_SERVER_NOTICE = 28,
  MSG_PLAYER_NOTICE = 29,
  MSG_MAP_CHANGE = 30,
};

// ENet delivery flags as the wire uses them (ENET_PACKET_FLAG_RELIABLE = 1,
// ENET_PACKET_FLAG_UNSEQUENCED = 2).
constexpr uint32_t SEND_RELIABLE = 1;
constexpr uint32_t SEND_UNSEQUENCED = 2;

constexpr uint8_t NO_PLAYER = 255;

// The longest message of the protocol (a map chunk), and what one peer may
// have waiting in the game host at once.
constexpr size_t MAX_WIRE_MESSAGE = 1024;
constexpr size_t MAX_PEER_WAITING_DATA = 64 * 1024;
// The longest packet the game host takes from a client. Anything longer than
// its type allows is dropped by dispatch; ENet itself must not refuse it, or
// the client's reliable stream stalls behind it. With the waiting limit above
// (checked before each packet is added) a peer's received data never passes
// MAX_PEER_WAITING_DATA + MAX_CLIENT_PACKET = 128 KiB.
constexpr size_t MAX_CLIENT_PACKET = 64 * 1024;

// Fixed lengths of the messages the server builds.
constexpr size_t LEN_POSITION_DATA = 16;
constexpr size_t LEN_ORIENTATION_DATA = 16;
constexpr size_t LEN_WORLD_UPDATE = 772;
constexpr size_t LEN_INPUT_DATA = 8;
constexpr size_t LEN_HIT = 3;
constexpr size_t LEN_DAMAGE = 16;
constexpr size_t LEN_GRENADE_THROWN = 32;
constexpr size_t LEN_TOOL_CHANGE = 3;
constexpr size_t LEN_BLOCK_COLOUR = 5;
constexpr size_t LEN_JOIN_MAX = 28;
constexpr size_t LEN_CREATE_PLAYER_MAX = 32;
constexpr size_t LEN_OBJECTIVE_POSITION = 16;
constexpr size_t LEN_BLOCK_ACTION = 16;
constexpr size_t LEN_STATE_DATA = 292;
constexpr size_t LEN_KILL = 5;
constexpr size_t LEN_CHAT_MAX = 113;
constexpr size_t LEN_MAP_START = 8;
constexpr size_t MAP_CHUNK_BYTES = 1023;
constexpr size_t LEN_PLAYER_LEFT = 2;
constexpr size_t LEN_TERRITORY_CAPTURE = 4;
constexpr size_t LEN_CAPTURE_PROGRESS = 8;
constexpr size_t LEN_INTEL_CAPTURE = 3;
constexpr size_t LEN_INTEL_PICKUP = 2;
constexpr size_t LEN_INTEL_DROP = 16;
constexpr size_t LEN_RESTOCK = 2;
constexpr size_t LEN_FOG_COLOUR = 5;
constexpr size_t LEN_WEAPON_RELOAD = 4;
constexpr size_t LEN_CHANGE_TEAM = 3;
constexpr size_t LEN_CHANGE_WEAPON = 3;
constexpr size_t LEN_SERVER_NOTICE = 3;
constexpr size_t LEN_PLAYER_NOTICE = 3;

// StateData layout: recipient, colours, mode, the mode block, team names.
constexpr int STATE_RECIPIENT = 1;
constexpr int STATE_FOG_COLOUR = 2;
constexpr int STATE_TEAM0_COLOUR = 5;
constexpr int STATE_TEAM1_COLOUR = 8;
constexpr int STATE_MODE = 11;
constexpr int STATE_MODE_BLOCK = 12;
constexpr int STATE_TEAM0_NAME = 272;
constexpr int STATE_TEAM1_NAME = 282;
constexpr int TEAM_NAME_FIELD = 10;  // 9 characters and a zero
// Where the name or text of a variable-length message starts, and how long
// its field may be. Each such message ends after the zero that closes it.
constexpr size_t PLAYER_NAME_FIELD = 16;  // 15 characters and a zero
constexpr int EXISTING_PLAYER_NAME = 12;  // Join and ExistingPlayer
constexpr int CREATE_PLAYER_NAME = 16;
constexpr int CHAT_TEXT = 3;
constexpr size_t CHAT_TEXT_MAX = 109;  // characters before the zero
constexpr int MAP_CHUNK_DATA = 1;
constexpr int MAP_CHANGE_NAME = 3;

static_assert(STATE_TEAM0_NAME - STATE_MODE_BLOCK == 260, "mode block is 260 bytes");
static_assert(STATE_TEAM1_NAME + TEAM_NAME_FIELD == LEN_STATE_DATA, "StateData ends after team 1");
static_assert(LEN_WORLD_UPDATE == 4 + 32 * 24, "one 24-byte entry per slot");
static_assert(LEN_JOIN_MAX == EXISTING_PLAYER_NAME + PLAYER_NAME_FIELD,
              "Join ends with a 16-byte name field");
static_assert(LEN_CREATE_PLAYER_MAX == CREATE_PLAYER_NAME + PLAYER_NAME_FIELD,
              "CreatePlayer ends with a 16-byte name field");
static_assert(LEN_CHAT_MAX == CHAT_TEXT + CHAT_TEXT_MAX + 1,
              "109 characters and a zero after the header");
static_assert(MAP_CHUNK_DATA + MAP_CHUNK_BYTES == MAX_WIRE_MESSAGE, "a full chunk is the longest");

// The first byte of a message of at least 2 bytes, else 255 (no message).
inline uint8_t message_type(const uint8_t* data, size_t len) {
  if (data == nullptr || len < 2) return 255;
  return data[0];
}

// Copies a client message into a caller's record, which is zeroed first so a
// message shorter than its layout leaves its missing fields at zero.
// 0 = copied; -1 no data; -2 longer than max_length (nothing copied);
// -3 no record.
inline int read_message(const uint8_t* data, size_t len, uint8_t* record, size_t record_size,
                        size_t max_length) {
  if (record == nullptr) return -3;
  if (data == nullptr || len == 0) return -1;
  if (len > max_length || len > record_size) return -2;
  std::memset(record, 0, record_size);
  std::memcpy(record, data, len);
  return 0;
}

// ---- Builders for server messages. Each returns the message length. ----

inline size_t build_position_correction(uint8_t* m, const uint8_t first4[4], float x, float y,
                                        float z) {
  std::memcpy(m, first4, 4);
  put_f32(m, 4, x);
  put_f32(m, 8, y);
  put_f32(m, 12, z);
  return LEN_POSITION_DATA;
}

inline size_t build_damage(uint8_t* m, int health, bool has_source, float sx, float sy) {
  std::memset(m, 0, LEN_DAMAGE);
  m[0] = MSG_DAMAGE;
  m[1] = static_cast<uint8_t>(health);
  m[2] = has_source ? 1 : 0;
  if (has_source) {
    put_f32(m, 4, sx);
    put_f32(m, 8, sy);
  }
  return LEN_DAMAGE;
}

inline size_t build_objective_position(uint8_t* m, int index, int owner, float x, float y,
                                       float z) {
  std::memset(m, 0, LEN_OBJECTIVE_POSITION);
  m[0] = MSG_OBJECTIVE_POSITION;
  m[1] = static_cast<uint8_t>(index);
  m[2] = static_cast<uint8_t>(owner);
  put_f32(m, 4, x);
  put_f32(m, 8, y);
  put_f32(m, 12, z);
  return LEN_OBJECTIVE_POSITION;
}

// Name is at most 15 characters; the message ends after its zero byte.
inline size_t copy_name_field(uint8_t* m, int off, const char* name) {
  size_t n = 0;
  while (n < PLAYER_NAME_FIELD - 1 && name[n] != 0) {
    m[off + n] = static_cast<uint8_t>(name[n]);
    n++;
  }
  m[off + n] = 0;
  return n;
}

inline size_t build_existing_player(uint8_t* m, int slot, int weapon, int tool, int32_t score,
                                    uint32_t colour, int team, const char* name) {
  std::memset(m, 0, LEN_JOIN_MAX);
  m[0] = MSG_EXISTING_PLAYER;
  m[1] = static_cast<uint8_t>(slot);
  m[2] = static_cast<uint8_t>(weapon);
  m[3] = static_cast<uint8_t>(tool);
  put_i32(m, 4, score);
  m[8] = static_cast<uint8_t>(colour);        // blue
  m[9] = static_cast<uint8_t>(colour >> 8);   // green
  m[10] = static_cast<uint8_t>(colour >> 16); // red
  m[11] = static_cast<uint8_t>(team);
  size_t n = copy_name_field(m, EXISTING_PLAYER_NAME, name);
  return EXISTING_PLAYER_NAME + n + 1;
}

inline size_t build_create_player(uint8_t* m, int slot, int weapon, int team, float x, float y,
                                  float z, const char* name) {
  std::memset(m, 0, LEN_CREATE_PLAYER_MAX);
  m[0] = MSG_CREATE_PLAYER;
  m[1] = static_cast<uint8_t>(slot);
  m[2] = static_cast<uint8_t>(weapon);
  m[3] = team != 0 ? 1 : 0;
  put_f32(m, 4, x);
  put_f32(m, 8, y);
  put_f32(m, 12, z);
  size_t n = copy_name_field(m, CREATE_PLAYER_NAME, name);
  return CREATE_PLAYER_NAME + n + 1;
}

inline size_t build_block_action(uint8_t* m, int player, int action, int32_t x, int32_t y,
                                 int32_t z) {
  std::memset(m, 0, LEN_BLOCK_ACTION);
  m[0] = MSG_BLOCK_ACTION;
  m[1] = static_cast<uint8_t>(player);
  m[2] = static_cast<uint8_t>(action);
  put_i32(m, 4, x);
  put_i32(m, 8, y);
  put_i32(m, 12, z);
  return LEN_BLOCK_ACTION;
}

inline size_t build_kill(uint8_t* m, int victim, int killer, int cause, int respawn_delay) {
  m[0] = MSG_KILL;
  m[1] = static_cast<uint8_t>(victim);
  m[2] = static_cast<uint8_t>(killer);
  m[3] = static_cast<uint8_t>(cause);
  m[4] = static_cast<uint8_t>(respawn_delay);
  return LEN_KILL;
}

// Server chat or a relayed chat line: the header, the text and its zero.
inline size_t build_chat(uint8_t* m, int player, int kind, const char* text) {
  m[0] = MSG_CHAT_MESSAGE;
  m[1] = static_cast<uint8_t>(player);
  m[2] = static_cast<uint8_t>(kind);
  size_t n = 0;
  while (n < CHAT_TEXT_MAX && text[n] != 0) {
    m[CHAT_TEXT + n] = static_cast<uint8_t>(text[n]);
    n++;
  }
  m[CHAT_TEXT + n] = 0;
  return CHAT_TEXT + n + 1;
}

inline size_t build_map_start(uint8_t* m, uint32_t compressed_size) {
  std::memset(m, 0, LEN_MAP_START);
  m[0] = MSG_MAP_START;
  put_u32(m, 4, compressed_size);
  return LEN_MAP_START;
}

// The next piece of the compressed map: up to MAP_CHUNK_BYTES of the remaining bytes.
inline size_t build_map_chunk(uint8_t* m, const uint8_t* bytes, size_t remaining) {
  const size_t n = remaining < MAP_CHUNK_BYTES ? remaining : MAP_CHUNK_BYTES;
  m[0] = MSG_MAP_CHUNK;
  std::memcpy(m + MAP_CHUNK_DATA, bytes, n);
  return MAP_CHUNK_DATA + n;
}

inline size_t build_player_left(uint8_t* m, int player) {
  m[0] = MSG_PLAYER_LEFT;
  m[1] = static_cast<uint8_t>(player);
  return LEN_PLAYER_LEFT;
}

inline size_t build_territory_capture(uint8_t* m, int index, int won, int owner) {
  m[0] = MSG_TERRITORY_CAPTURE;
  m[1] = static_cast<uint8_t>(index);
  m[2] = static_cast<uint8_t>(won);
  m[3] = static_cast<uint8_t>(owner);
  return LEN_TERRITORY_CAPTURE;
}

inline size_t build_capture_progress(uint8_t* m, int index, int team, int rate, float progress) {
  m[0] = MSG_CAPTURE_PROGRESS;
  m[1] = static_cast<uint8_t>(index);
  m[2] = static_cast<uint8_t>(team);
  m[3] = static_cast<uint8_t>(rate);
  put_f32(m, 4, progress);
  return LEN_CAPTURE_PROGRESS;
}

inline size_t build_intel_capture(uint8_t* m, int player, int won) {
  m[0] = MSG_INTEL_CAPTURE;
  m[1] = static_cast<uint8_t>(player);
  m[2] = static_cast<uint8_t>(won);
  return LEN_INTEL_CAPTURE;
}

inline size_t build_intel_pickup(uint8_t* m, int player) {
  m[0] = MSG_INTEL_PICKUP;
  m[1] = static_cast<uint8_t>(player);
  return LEN_INTEL_PICKUP;
}

inline size_t build_intel_drop(uint8_t* m, int player, float x, float y, float z) {
  std::memset(m, 0, LEN_INTEL_DROP);
  m[0] = MSG_INTEL_DROP;
  m[1] = static_cast<uint8_t>(player);
  put_f32(m, 4, x);
  put_f32(m, 8, y);
  put_f32(m, 12, z);
  return LEN_INTEL_DROP;
}

inline size_t build_restock(uint8_t* m, int player) {
  m[0] = MSG_RESTOCK;
  m[1] = static_cast<uint8_t>(player);
  return LEN_RESTOCK;
}

// Fog colour bytes are blue, green, red.
inline size_t build_fog_colour(uint8_t* m, int player, const uint8_t bgr[3]) {
  m[0] = MSG_FOG_COLOUR;
  m[1] = static_cast<uint8_t>(player);
  m[2] = bgr[0];
  m[3] = bgr[1];
  m[4] = bgr[2];
  return LEN_FOG_COLOUR;
}

inline size_t build_weapon_reload(uint8_t* m, int player, int clip, int reserve) {
  m[0] = MSG_WEAPON_RELOAD;
  m[1] = static_cast<uint8_t>(player);
  m[2] = static_cast<uint8_t>(clip);
  m[3] = static_cast<uint8_t>(reserve);
  return LEN_WEAPON_RELOAD;
}

inline size_t build_server_notice(uint8_t* m, int text) {
  m[0] = MSG_SERVER_NOTICE;
  m[1] = NO_PLAYER;
  m[2] = static_cast<uint8_t>(text);
  return LEN_SERVER_NOTICE;
}

inline size_t build_player_notice(uint8_t* m, int player, int text) {
  m[0] = MSG_PLAYER_NOTICE;
  m[1] = static_cast<uint8_t>(player);
  m[2] = static_cast<uint8_t>(text);
  return LEN_PLAYER_NOTICE;
}

// The header, the name and its zero; byte 2 carries nothing and is sent as 0.
inline size_t build_map_change(uint8_t* m, int seconds, const char* name, size_t cap) {
  m[0] = MSG_MAP_CHANGE;
  m[1] = static_cast<uint8_t>(seconds);
  m[2] = 0;
  size_t n = 0;
  while (name[n] != 0 && MAP_CHANGE_NAME + n + 1 < cap) {
    m[MAP_CHANGE_NAME + n] = static_cast<uint8_t>(name[n]);
    n++;
  }
  m[MAP_CHANGE_NAME + n] = 0;
  return MAP_CHANGE_NAME + n + 1;
}
