// Temporary: stand-ins until handlers, combat and the player tick land.
#include "game/combat.h"
#include "game/handlers.h"
#include "game/tick.h"

// The packet handlers read neither data nor length, so even an empty packet is accepted and leaves
// the state unchanged.
void handle_position(Server&, int, const uint8_t*, size_t) {}
void handle_orientation(Server&, int, const uint8_t*, size_t) {}
void handle_input(Server&, int, const uint8_t*, size_t) {}
void handle_grenade(Server&, int, const uint8_t*, size_t) {}
void handle_tool(Server&, int, const uint8_t*, size_t) {}
void handle_colour(Server&, int, const uint8_t*, size_t) {}
void handle_join(Server&, int, const uint8_t*, size_t) {}
void handle_block_action(Server&, int, const uint8_t*, size_t) {}
void handle_reload(Server&, int, const uint8_t*, size_t) {}
void handle_team_change(Server&, int, const uint8_t*, size_t) {}
void handle_weapon_change(Server&, int, const uint8_t*, size_t) {}
void handle_hit(Server&, int, const uint8_t*, size_t) {}
// False for every pair of players, so whatever a caller makes depend on this test does not happen.
bool hit_plausible(const Server&, int, int, int) { return false; }
bool aim_box_test(const Server&, int, Vec3, float) { return false; }
// Zero whatever the points, so a check of the form distance <= limit passes for any limit of zero
// or more.
float distance3(Vec3, Vec3) { return 0.0f; }
void damage_player(Server&, int, int, int, const Vec3*, int) {}
void tick_players(Server&, int64_t) {}
void complete_reload_step(Server&, int) {}
void broadcast_world_update(Server&) {}
void decay_flood_counters(Match&) {}
