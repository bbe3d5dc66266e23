// Grenade flight and explosions: the world tick.
#pragma once

struct Server;

void world_tick(Server& s);
