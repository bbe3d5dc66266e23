// The status query on the game port: connectionless datagrams that begin
// with four 0xFF bytes, answered from the game host's own socket without an
// ENet connection.
//   "\xff\xff\xff\xffgetinfo CHALLENGE"   -> "\xff\xff\xff\xffinfoResponse\n\key\value..."
//   "\xff\xff\xff\xffgetstatus CHALLENGE" -> "\xff\xff\xff\xffstatusResponse\n\key\value...\n"
//                                            then one line per joined player: SCORE PING "NAME" TEAM
#pragma once
#include <cstddef>
#include <cstdint>

struct Server;
struct _ENetHost;
struct _ENetEvent;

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
// Writes the reply to a request from the live server; returns its length.
size_t build_query_reply(const Server& s, const QueryRequest& q, char* out, size_t cap);

// The game host's intercept: set by create_game_host when the query is on.
int query_intercept(_ENetHost* host, _ENetEvent* event);

// The server whose game host is being serviced on this thread; the
// intercept answers from it (ENet gives the callback no context of its own).
struct QueryServing {
  explicit QueryServing(Server& s);
  ~QueryServing();
  Server* previous;
};
