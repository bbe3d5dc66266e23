// The grenades of the match, flown or exploded once a tick.
#pragma once

struct Game;

void world_tick(Game& s);
