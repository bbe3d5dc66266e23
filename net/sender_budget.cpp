#include "net/sender_budget.h"

#include <array>

#include "net/slot.h"
#include "net/messages.h"

namespace {

// What a client sends at most, and the bound. A client sends a message when
// something changes (a key, the view, a round fired), at most once per frame
// of its own game loop. Each rate is several times a real client's most,
// the burst about four seconds of it, so a connection that stalled and then
// delivers its backlog at once is not taken for a flooder. Messages that
// only change the sender's own record (position, view) may come more often
// than those the server relays to every player or that edit the map.
constexpr MessageAllowance ALLOWANCES[BUDGET_TYPES] = {
    {MSG_POSITION_DATA, 120, 480},     // about one a second; refused ones are answered
    {MSG_ORIENTATION_DATA, 240, 960},  // at most one per frame
    {MSG_INPUT_DATA, 30, 120},         // on key changes: a few a second; relayed to all
    {MSG_HIT, 60, 240},                // per round that hits: 10 a second, 8 pellets a shot
    {MSG_GRENADE_THROWN, 4, 16},       // three in stock
    {MSG_TOOL_CHANGE, 30, 120},        // a turn of the wheel; relayed
    {MSG_BLOCK_COLOUR, 30, 120},       // picking a colour; relayed
    {MSG_JOIN, 2, 8},                  // once per map
    {MSG_BLOCK_ACTION, 30, 120},       // gunfire at blocks: 10 a second; map edits, broadcast
    {MSG_CHAT_MESSAGE, 10, 40},        // the flood rule kicks far earlier
    {MSG_FOG_COLOUR, 30, 120},         // admins only; broadcast
    {MSG_WEAPON_RELOAD, 10, 40},       // one per magazine
    {MSG_CHANGE_TEAM, 4, 16},          // rare; each kills the sender
    {MSG_CHANGE_WEAPON, 4, 16},        // rare; each kills the sender
};

// Index into ALLOWANCES by message type, -1 for the types no client sends.
constexpr std::array<int8_t, 256> make_index() {
  std::array<int8_t, 256> index{};
  for (int8_t& i : index) i = -1;
  for (int i = 0; i < BUDGET_TYPES; i++) index[ALLOWANCES[i].type] = static_cast<int8_t>(i);
  return index;
}
constexpr std::array<int8_t, 256> INDEX = make_index();

constexpr bool covers_every_client_type() {
  for (int t = 0; t < 256; t++)
    if ((client_max_length(static_cast<uint8_t>(t)) != 0) != (INDEX[t] >= 0)) return false;
  return true;
}
static_assert(covers_every_client_type());

}  // namespace

const MessageAllowance* message_allowances() { return ALLOWANCES; }
size_t message_allowance_count() { return BUDGET_TYPES; }

bool budget_take(SenderBudget& b, uint8_t type) {
  const int i = INDEX[type];
  if (i < 0) return true;
  if (b.used[i] > ALLOWANCES[i].burst) return false;
  b.used[i]++;
  return true;
}

void decay_sender_budgets(Slot* slots) {
  for (int s = 0; s < MAX_PLAYERS; s++) {
    SenderBudget& b = slots[s].budget;
    for (int i = 0; i < BUDGET_TYPES; i++)
      b.used[i] = b.used[i] > ALLOWANCES[i].per_second
                      ? static_cast<uint16_t>(b.used[i] - ALLOWANCES[i].per_second)
                      : 0;
  }
}

void take_slot(Slot& slot, int id, _ENetPeer* peer, uint32_t address) {
  slot = Slot{};
  slot.id = id;
  slot.peer = peer;
  slot.address = address;
}
