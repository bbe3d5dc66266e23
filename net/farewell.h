// The polite end of every connection when the server stops.
#pragma once

struct Server;

// Tells every connected player text as server chat, then disconnects every
// peer once what was sent to it is acknowledged, waiting at most
// max_wait_ms for the disconnects to complete; a peer still there then is
// sent a last disconnect without waiting. Players still receiving the map
// are disconnected without the chat line, which would wait behind the map.
void disconnect_everybody(Server& s, const char* text, int max_wait_ms);
