// The polite end of every connection when the server stops.
#pragma once

struct Net;

// Disconnects every peer once what was sent to it (the farewell line the
// caller sent first) is acknowledged, waiting at most
// max_wait_ms for the disconnects to complete; a peer still there then is
// sent a last disconnect without waiting. Players still receiving the map
// are disconnected at once: the line would wait behind the map.
void disconnect_everybody(Net& net, int max_wait_ms);
