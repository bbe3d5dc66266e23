#include "game/client_messages.h"

#include <array>

namespace {

constexpr ClientRules make_rules() {
  ClientRules r{};
  for (ClientRule& t : r.by_type) t = ClientRule{0, RELAY_NONE, -1, 0, 0};
  for (int i = 0; i < BUDGET_TYPES; i++) {
    const ClientMessage& m = CLIENT_MESSAGES[i];
    r.by_type[m.type] = ClientRule{m.max_length, m.relay, static_cast<int8_t>(i), m.per_second, m.burst};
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

}  // namespace

const ClientRules& client_rules() { return RULES; }

void handle_client_message(Game& g, int slot, const uint8_t* data, size_t len) {
  const int row = ROWS[message_type(data, len)];
  if (row >= 0) CLIENT_MESSAGES[row].handler(g, slot, data, len);
}

void client_message_entry(void* game, int slot, const uint8_t* data, size_t len) {
  handle_client_message(*static_cast<Game*>(game), slot, data, len);
}
