// Temporary: stand-ins until the player record, match state and modes land.
#include "game/match.h"
#include "game/player.h"

// Value-initialised: all three rows hold zero damage, zero clip and reserve sizes and null sound
// names.
const Weapon weapon_table[3] = {};
// The record is left as it was, so fields the caller has not set itself keep their old values.
void init_player(Player&, int, int, int, int, int, uint32_t, const char*) {}
void reset_player_at(Server&, int, float, float) {}
void refill_player(Player&) {}
void set_player_team(Player& p, int team) { p.team = team; }
// Mode 1 waits 8 seconds, any other number 5.
int respawn_delay(const Match& m) { return m.game_mode == 1 ? 8 : 5; }
void set_orientation(Player&, Vec3) {}
void broadcast_create_player(Server&, int, float, float, float) {}
// Only 0 stays 0; 1, 7 or -1 all become 1. The operation pointers in m.ops are not set here.
void install_game_mode(Match& m, int mode) { m.game_mode = mode == 0 ? 0 : 1; }
Point3 random_point_in_area(const Server&, const Area&) { return {0, 0, 63}; }
Point3 random_point_near(const Server&, float, float, int, int) { return {0, 0, 63}; }
void reset_server_state(Server&) {}
void ctf_settle_objectives(Server&) {}
void ctf_write_mode_state(const Server&, uint8_t*) {}
void ctf_place_objectives(Server&) {}
void ctf_tick_objectives(Server&, int64_t) {}
void ctf_spawn_player(Server&, int) {}
void tc_settle_objectives(Server&) {}
void tc_write_mode_state(const Server&, uint8_t*) {}
void tc_place_objectives(Server&) {}
void tc_tick_objectives(Server&, int64_t) {}
void tc_spawn_player(Server&, int) {}
void drop_intel(Server&, int) {}
void restock_player(Server&, int, int64_t) {}
