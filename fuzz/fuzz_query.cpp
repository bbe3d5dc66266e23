// Status query datagrams: any datagram is parsed without reading past it;
// a request's reply stays within its buffer, starts with the mark and the
// right header, echoes the challenge as its first pair (and has no
// challenge pair without one: no pair is empty), and every pair value and
// player name is free of the separators that would change the reply's
// shape. Input: the datagram; its bytes also name the players.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "observe/query.h"
#include "shell/server.h"

namespace {

Server& server() {
  static Server* s = [] {
    Server* p = new Server;
    server_init_record(*p);
    QueryView& v = p->query.view;
    std::snprintf(v.hostname, sizeof v.hostname, "%s", "fuzz \\ \"name\"\n");
    std::snprintf(v.map_name, sizeof v.map_name, "%s", "map\\x");
    v.max_players = 32;
    return p;
  }();
  return *s;
}

void fail(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> datagram(data, data + size);  // exactly size bytes
  const QueryRequest q = parse_query(datagram.data(), datagram.size());
  if (q.kind == QUERY_NONE) return 0;
  const size_t clen = std::strlen(q.challenge);
  if (clen > QUERY_CHALLENGE_MAX) fail("challenge too long");
  for (size_t i = 0; i < clen; i++)
    if (q.challenge[i] == '\\' || static_cast<unsigned char>(q.challenge[i]) <= 0x20) fail("bad challenge byte");
  Server& s = server();
  for (int i = 0; i < MAX_PLAYERS; i++) {
    QueryPlayer& p = s.query.view.players[i];
    p.team = i % 3 - 1;
    p.listed = i < static_cast<int>(size) && p.team >= 0;
    for (int k = 0; k < 15; k++) p.name[k] = static_cast<char>(size > 0 ? data[(i + k) % size] | 1 : 'a');
    p.name[15] = 0;
    p.score = -2147483647 - 1 + i;
  }
  std::vector<char> reply(QUERY_REPLY_MAX);
  const size_t n = build_query_reply(s.query.view, q, reply.data(), reply.size());
  if (n == 0 || n >= reply.size()) fail("reply empty or overlong");
  std::string head = q.kind == QUERY_INFO ? "\xff\xff\xff\xffinfoResponse\n" : "\xff\xff\xff\xffstatusResponse\n";
  head += clen > 0 ? "\\challenge\\" : "\\hostname\\";
  if (std::strncmp(reply.data(), head.c_str(), head.size()) != 0) fail("wrong header");
  if (std::strncmp(reply.data() + head.size(), q.challenge, clen) != 0) fail("challenge not echoed");
  // 10 pairs on the info line with a challenge, 9 without: a backslash
  // before each key and each value; players' lines hold none.
  const char* line_end = static_cast<const char*>(std::memchr(reply.data() + 4, '\n', n - 4));
  line_end = static_cast<const char*>(std::memchr(line_end + 1, '\n', n - static_cast<size_t>(line_end + 1 - reply.data())));
  size_t backslashes = 0;
  for (size_t i = 0; i < n; i++) backslashes += reply[i] == '\\';
  if (backslashes != (clen > 0 ? 20u : 18u)) fail("pairs changed shape");
  if (q.kind == QUERY_STATUS) {
    if (line_end == nullptr) fail("status without its line break");
    size_t quotes = 0, lines = 0;
    for (const char* p = line_end + 1; p < reply.data() + n; p++) quotes += *p == '"', lines += *p == '\n';
    if (quotes != 2 * lines) fail("a name broke its quotes");
  } else if (line_end != nullptr) {
    fail("info reply with a second line");
  }
  return 0;
}
