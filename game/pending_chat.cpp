// Temporary: stand-ins until chat, moderation, the master link and the lookup land.
#include "game/chat.h"
#include "net/lookup.h"
#include "net/master.h"

// The packet bytes and length go unread, so a chat message changes nothing and is not relayed.
void handle_chat(Server&, int, const uint8_t*, size_t) {}
void run_chat_command(Server&, int, const uint8_t*) {}
void remove_player(Server&, int, int) {}
void grant_admin(Server&, int) {}
void check_vote_expiry(Server&, int64_t) {}
int master_connect(Server&) { return 1; }
int master_register(Server&) { return 1; }
void master_report_count(Server&) {}
void service_master_link(Server&) {}
void master_disconnect(Server&) {}
// The output buffer is left unwritten; a caller must not read it after the 1.
int lookup_public_address(const char*, int, char*) { return 1; }
int parse_lookup_response(const char*, char*, size_t) { return 1; }
// Yields 4294967295 for every input, null included.
uint32_t address_number(const char*) { return 0xFFFFFFFFu; }
