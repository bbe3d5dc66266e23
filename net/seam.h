// The seam between the network side and the game: the network side admits
// connections, checks every client message against the message table and
// the sender's budget, and then calls the game through these four entries.
// The game answers through the outbox and never sees ENet.
#pragma once
#include <cstddef>
#include <cstdint>

struct ClientRules;

// Why a slot's occupant goes, as the game announces it.
enum RemoveHow { REMOVE_LEFT = 0, REMOVE_KICK = 1, REMOVE_BAN = 2, REMOVE_LATE = 3 };

struct GameSeam {
  void* game;  // passed back to every entry
  // The length and budget of every client message type, from the game's
  // table of client messages; checked before message is called.
  const ClientRules* rules;
  // Whether the game counts the slot as taken (from entered until it lets the occupant go).
  bool (*in_use)(const void* game, int slot);
  // A connection was admitted to a slot: its player record starts afresh.
  void (*entered)(void* game, int slot);
  // The newcomer's map is on its way: the game introduces the players already
  // in the match and sends the match state.
  void (*introduce)(void* game, int slot);
  // A message of a type the table admits, within its length, from a slot in use.
  void (*message)(void* game, int slot, const uint8_t* data, size_t len);
  // The slot's occupant goes (left, timed out, or beyond a budget: a kick).
  void (*left)(void* game, int slot, int how);
  // Whether the slot's occupant has joined a team (the join time limit stops then).
  bool (*joined)(const void* game, int slot);
};
