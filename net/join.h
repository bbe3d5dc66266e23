// Join sequence and map transfer. slot = -1 sends to every connected peer.
#pragma once

struct Server;

void send_map(Server& s, int slot);
void send_existing_players(Server& s, int slot);
void send_state_data(Server& s, int slot);
