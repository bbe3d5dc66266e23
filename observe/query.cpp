#include "observe/query.h"

#include <charconv>
#include <cstring>

#include "game/match.h"
#include "net/query_hook.h"
#include "observe/rate_limit.h"
#include "ops/version.h"

namespace {

constexpr char QUERY_MARK[4] = {'\xff', '\xff', '\xff', '\xff'};

// The command word, then the end, a space, a line break or a zero byte.
bool command_is(const uint8_t* text, size_t len, const char* word) {
  const size_t n = std::strlen(word);
  if (len < n || std::memcmp(text, word, n) != 0) return false;
  return len == n || text[n] == ' ' || text[n] == '\n' || text[n] == 0;
}

// A challenge or a value keeps its meaning in the reply only without
// backslashes (the pair separator), quotes (around names) and control bytes.
bool challenge_char(uint8_t c) { return c > 0x20 && c < 0x7F && c != '\\'; }
char value_char(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F || c == '\\' || c == '"' ? '_' : c;
}

struct Out {
  char* p;
  size_t cap, len;
  void raw(const char* s, size_t n) {
    for (size_t i = 0; i < n && len + 1 < cap; i++) p[len++] = s[i];
    p[len] = 0;
  }
  void text(const char* s) { raw(s, std::strlen(s)); }
  void value(const char* s) {
    for (; *s != 0 && len + 1 < cap; s++) p[len++] = value_char(*s);
    p[len] = 0;
  }
  void number(long long v) {
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    raw(b, static_cast<size_t>(r.ptr - b));
  }
  // Browsers list every pair as a rule, so a pair without a value is left out.
  void pair(const char* key, const char* v) {
    if (v[0] == 0) return;
    text("\\");
    text(key);
    text("\\");
    value(v);
  }
  void pair(const char* key, long long v) {
    text("\\");
    text(key);
    text("\\");
    number(v);
  }
};

void info_pairs(const QueryView& m, const QueryRequest& q, Out& o) {
  // Echoed as sent (parse_query kept only printable bytes without
  // backslashes), and like any pair only when there is one.
  if (q.challenge[0] != 0) {
    o.text("\\challenge\\");
    o.text(q.challenge);
  }
  o.pair("hostname", m.hostname);
  o.pair("mapname", m.map_name);
  o.pair("gametype", mode_word(m.game_mode));
  // The key server browsers read the game type from.
  o.pair("g_gametype", mode_word(m.game_mode));
  o.pair("clients", m.player_count);
  o.pair("sv_maxclients", static_cast<long long>(m.max_players));
  o.pair("score1", m.team_score[0]);
  o.pair("score2", m.team_score[1]);
  o.pair("version", zdr_version());
}

}  // namespace

bool is_query_datagram(const uint8_t* data, size_t len) {
  return data != nullptr && len >= 4 && std::memcmp(data, QUERY_MARK, 4) == 0;
}

QueryRequest parse_query(const uint8_t* data, size_t len) {
  QueryRequest q{};
  if (!is_query_datagram(data, len)) return q;
  const uint8_t* text = data + 4;
  size_t n = len - 4;
  size_t skip = 0;
  if (command_is(text, n, "getinfo")) q.kind = QUERY_INFO, skip = 7;
  else if (command_is(text, n, "getstatus")) q.kind = QUERY_STATUS, skip = 9;
  else return q;
  text += skip;
  n -= skip;
  if (n > 0 && text[0] == ' ') text++, n--;
  size_t c = 0;
  while (c < n && c < QUERY_CHALLENGE_MAX && challenge_char(text[c])) {
    q.challenge[c] = static_cast<char>(text[c]);
    c++;
  }
  q.challenge[c] = 0;
  return q;
}

size_t build_query_reply(const QueryView& s, const QueryRequest& q, char* out, size_t cap) {
  if (q.kind == QUERY_NONE || cap == 0) return 0;
  Out o{out, cap, 0};
  o.raw(QUERY_MARK, 4);
  o.text(q.kind == QUERY_INFO ? "infoResponse\n" : "statusResponse\n");
  info_pairs(s, q, o);
  if (q.kind == QUERY_STATUS) {
    o.text("\n");
    for (const QueryPlayer& p : s.players) {
      if (!p.listed) continue;
      o.number(p.score);
      o.text(" ");
      o.number(p.round_trip_ms);
      o.text(" \"");
      o.value(p.name);
      o.text("\" ");
      o.number(p.team + 1);
      o.text("\n");
    }
  }
  return o.len;
}

int query_room(void* context) {
  QueryDesk* desk = static_cast<QueryDesk*>(context);
  return desk == nullptr || query_limit_any_room(desk->limits, desk->view.clock_now) ? 1 : 0;
}

int query_answer(void* context, _ENetHost* host, const uint8_t* data, size_t len, uint32_t from) {
  if (!is_query_datagram(data, len)) return 0;
  QueryDesk* desk = static_cast<QueryDesk*>(context);
  if (desk == nullptr) return 1;
  const QueryRequest q = parse_query(data, len);
  if (q.kind == QUERY_NONE) return 1;
  // A reply is charged by its length, and the room is judged by the last
  // reply of its kind (the next is built only when it may go out): a long
  // status list to an address that has not asked lately is its one answer
  // for a while, not the first of a burst of them.
  uint32_t& units = desk->last_units[q.kind];
  LeakyBucket* bucket = query_limit_room(desk->limits, from, desk->view.clock_now, units > 0 ? units : 1);
  if (bucket == nullptr) return 1;
  char reply[QUERY_REPLY_MAX];
  const size_t n = build_query_reply(desk->view, q, reply, sizeof reply);
  if (n == 0) return 1;
  units = static_cast<uint32_t>(query_units(n));
  query_limit_charge(desk->limits, *bucket, units);
  datagram_reply(host, reply, n);
  return 1;
}
