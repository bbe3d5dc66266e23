// Temporary: stand-ins until movement and grenades land.
#include "sim/grenade.h"
#include "sim/movement.h"

bool clip_is_solid(const Map&, float, float, float) { return true; }
int move_player(const Map&, Player&, float, float) { return 0; }
void clip_box_move(const Map&, Player&, float, float) {}
// Position and eye become the same point; the clock is ignored, so the eye gets no step-up offset.
void set_player_position(Player& p, Vec3 v, float) { p.position = v; p.eye = v; }
void world_tick(Server&) {}
