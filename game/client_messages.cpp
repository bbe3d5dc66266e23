#include "game/client_messages.h"

#include <array>

namespace {

constexpr ClientRules make_rules() {
  ClientRules r{};
  for (ClientRule& t : r.by_type) t = ClientRule{0, RELAY_NONE, -1, 0, 0, -1, 0};
  int8_t newest = 0;
  for (int i = 0; i < BUDGET_TYPES; i++) {
    const ClientMessage& m = CLIENT_MESSAGES[i];
    const bool newest_wins = m.newest_per_tick != 0;
    r.by_type[m.type] = ClientRule{m.max_length,
                                   m.relay,
                                   static_cast<int8_t>(newest_wins ? -1 : i),
                                   m.per_second,
                                   m.burst,
                                   static_cast<int8_t>(newest_wins ? newest++ : -1),
                                   m.newest_per_tick};
    r.per_second[i] = m.per_second;
  }
  return r;
}
constexpr ClientRules RULES = make_rules();

constexpr std::array<int8_t, 256> make_rows() {
  std::array<int8_t, 256> rows{};
  for (int8_t& r : rows) r = -1;
  for (int i = 0; i < BUDGET_TYPES; i++) rows[CLIENT_MESSAGES[i].type] = static_cast<int8_t>(i);
  return rows;
}
constexpr std::array<int8_t, 256> ROWS = make_rows();

// One row per type, and a row's length is what its layout allows.
constexpr bool rows_are_distinct() {
  for (int i = 0; i < BUDGET_TYPES; i++)
    for (int j = i + 1; j < BUDGET_TYPES; j++)
      if (CLIENT_MESSAGES[i].type == CLIENT_MESSAGES[j].type) return false;
  return true;
}
static_assert(rows_are_distinct(), "one row per client message type");
static_assert(client_max_length(MSG_WORLD_UPDATE) == 0, "clients do not send world updates");

// Only a message that changes nothing but the sender's own record may go
// uncounted: a relayed one must keep a budget, or a flooder's fan-out to
// every player would have no bound. The held records hold every such type.
constexpr bool newest_rows_fit() {
  int rows = 0;
  for (const ClientMessage& m : CLIENT_MESSAGES) {
    if (m.newest_per_tick == 0) continue;
    if (m.relay != RELAY_NONE || m.max_length > NEWEST_MAX_LENGTH) return false;
    rows++;
  }
  return rows <= NEWEST_TYPES;
}
static_assert(newest_rows_fit(), "newest-wins rows are unrelayed and fit the held records");

// A budget well above an honest client at its most (honest per second):
// twice the rate, and twice what its counter reaches after a stall.
constexpr bool well_above(uint8_t type, int honest) {
  for (const ClientMessage& m : CLIENT_MESSAGES)
    if (m.type == type)
      return m.newest_per_tick == 0 && m.per_second >= 2 * honest &&
             m.burst >= 2 * honest * (STALL_SECONDS + 2);
  return false;
}
static_assert(well_above(MSG_INPUT_DATA, 60), "key changes");
static_assert(well_above(MSG_HIT, 10), "the fastest weapon's hits");
static_assert(well_above(MSG_TOOL_CHANGE, 120) && well_above(MSG_BLOCK_COLOUR, 120), "wheel and palette");
static_assert(well_above(MSG_JOIN, 10), "a join re-sent while waiting");
static_assert(well_above(MSG_BLOCK_ACTION, 13), "gunfire at blocks and building");
static_assert(well_above(MSG_WEAPON_RELOAD, 1), "reloads");

}  // namespace

const ClientRules& client_rules() { return RULES; }

void handle_client_message(Game& g, int slot, const uint8_t* data, size_t len) {
  const int row = ROWS[message_type(data, len)];
  if (row >= 0) CLIENT_MESSAGES[row].handler(g, slot, data, len);
}

void client_message_entry(void* game, int slot, const uint8_t* data, size_t len) {
  handle_client_message(*static_cast<Game*>(game), slot, data, len);
}
