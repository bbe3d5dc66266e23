// Helpers for the game-mode tests over real ENet: a client that walks by
// PositionData steps, and ticks of the player update driven with an
// injected clock (one tick of 1/60 s per call).
#pragma once
#include <cmath>

#include "game/tick.h"
#include "net/wire.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"

namespace modes_test {

// Walks the client's player from `from` to (x, y) at height z in steps the
// server accepts (under 3 columns per axis), all sent in order.
inline void walk_to(TestClient& c, float fx, float fy, float x, float y, float z) {
  const float dx = x - fx, dy = y - fy;
  const int steps = static_cast<int>(std::ceil(std::fmax(std::fabs(dx), std::fabs(dy)) / 2.5f)) + 1;
  for (int i = 1; i <= steps; i++) {
    Message m(LEN_POSITION_DATA, 0);
    put_f32(m.data(), 4, fx + dx * static_cast<float>(i) / static_cast<float>(steps));
    put_f32(m.data(), 8, fy + dy * static_cast<float>(i) / static_cast<float>(steps));
    put_f32(m.data(), 12, z);
    c.send(m);
  }
}

// Connects, collects the join sequence and joins; the player as created,
// the StateData seen and the server's height for the player's feet.
struct Joined {
  JoinSequence js;
  ParsedPlayer me;
  float z = 0.0f;
};
inline bool join_live(LiveServer& live, TestClient& c, int team, const char* name, Joined& out) {
  if (!live.ok() || !c.connect(live) || !c.collect_join(out.js)) return false;
  c.join(team, 0, name);
  const auto created = c.wait_for(MSG_CREATE_PLAYER);
  if (!created.has_value()) return false;
  out.me = parse_player(*created);
  out.z = live.s().match.players[out.me.slot].position.z;
  return true;
}

inline void tick_live(LiveServer& live) {
  Server& s = live.s();
  s.tick.clock_now = live.clock;
  s.tick.frame_time = 1.0f / 60.0f;
  tick_players(s, live.wall);
  s.match.ops.settle_objectives(s);
  live.clock += 1.0f / 60.0f;
  live.pump();
}

}  // namespace modes_test
