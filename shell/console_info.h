// Console commands that only show things: help and players.
#pragma once

struct Server;

// "help": the console commands, one language text a line.
void print_console_help();
// "players": each connected slot with name, team, score, address and
// round-trip time, under a header line.
void print_players(const Server& s);
