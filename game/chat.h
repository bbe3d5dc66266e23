// Chat, chat commands, votekick and moderation.
#pragma once
#include <cstddef>
#include <cstdint>

struct Server;

enum RemoveHow { REMOVE_LEFT = 0, REMOVE_KICK = 1, REMOVE_BAN = 2 };

void handle_chat(Server& s, int slot, const uint8_t* data, size_t len);
// record is the zeroed 113-byte chat record; the command starts at byte 4.
void run_chat_command(Server& s, int slot, const uint8_t* record);
void remove_player(Server& s, int id, int how);
void grant_admin(Server& s, int id);
void check_vote_expiry(Server& s, int64_t now);
