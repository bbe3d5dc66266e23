// The status query on the game port: connectionless datagrams that begin
// with four 0xFF bytes, answered from the game host's own socket without an
// ENet connection.
//   "\xff\xff\xff\xffgetinfo CHALLENGE"   -> "\xff\xff\xff\xffinfoResponse\n\key\value..."
//   "\xff\xff\xff\xffgetstatus CHALLENGE" -> "\xff\xff\xff\xffstatusResponse\n\key\value...\n"
//                                            then one line per joined player: SCORE PING "NAME" TEAM
#pragma once
#include <cstddef>
#include <cstdint>

#include "observe/rate_limit.h"

struct _ENetHost;

enum QueryKind { QUERY_NONE = 0, QUERY_INFO = 1, QUERY_STATUS = 2 };

constexpr size_t QUERY_CHALLENGE_MAX = 64;
constexpr size_t QUERY_REPLY_MAX = 2048;

struct QueryRequest {
  int kind;                                  // QueryKind
  char challenge[QUERY_CHALLENGE_MAX + 1];   // printable, no backslash
};

// True for any datagram the query owns (four 0xFF bytes first).
bool is_query_datagram(const uint8_t* data, size_t len);
// The request a datagram carries; kind QUERY_NONE for anything else.
QueryRequest parse_query(const uint8_t* data, size_t len);
// What a reply says: a copy of the server's state, brought up to date before
// every receive of the game host (so an answer says what the live state was
// when the request arrived) and never read elsewhere.
struct QueryPlayer {
  bool listed;  // a joined player
  int32_t score;
  uint32_t round_trip_ms;
  char name[16];
  int32_t team;
};

struct QueryView {
  char hostname[32];
  char map_name[64];
  int32_t game_mode;
  int32_t player_count;
  uint32_t max_players;
  int32_t team_score[2];
  QueryPlayer players[32];
  float clock_now;  // the tick's clock, for the rate limits
};

// Lifetime: the process. The view and the limits the answers keep to.
struct QueryDesk {
  QueryView view;
  QueryLimiter limits;  // replies to status queries, per address and in all
  uint32_t last_units[3];  // units of the last reply of each QueryKind: what the next will be like
};

// Writes the reply to a request from the view; returns its length.
size_t build_query_reply(const QueryView& v, const QueryRequest& q, char* out, size_t cap);

// The game host's answerer (context: the QueryDesk; null outside the host's
// service, when query datagrams are taken without an answer).
int query_answer(void* context, _ENetHost* host, const uint8_t* data, size_t len, uint32_t from);
// Nonzero while the limit for all addresses together has room for an
// answer now (context: the QueryDesk).
int query_room(void* context);
