// The remote console's packets: the little-endian framing that panels, bots
// and command-line tools speak over TCP. A packet is
//   int32 size   (bytes that follow: id, type, body and two zero bytes)
//   int32 id     (chosen by the client, echoed in every answer to it)
//   int32 type
//   body bytes, a zero, then an empty string (one more zero)
// Reading is incremental: bytes arrive from a stream in any pieces and whole
// packets come out; a size beyond the bound is seen from its four bytes
// alone, so an oversized packet never has to be buffered.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Types. Two share the number 2: an execute request from the client and the
// login verdict from the server; the direction tells them apart.
constexpr int32_t RCON_RESPONSE_VALUE = 0;
constexpr int32_t RCON_EXEC_COMMAND = 2;
constexpr int32_t RCON_AUTH_RESPONSE = 2;
constexpr int32_t RCON_AUTH = 3;

constexpr int32_t RCON_WRONG_PASSWORD_ID = -1;  // the id of a refused login's verdict

constexpr size_t RCON_HEADER = 12;    // size, id, type
constexpr size_t RCON_SIZE_MIN = 10;  // id, type and the two zeros: an empty body
// A request whose size field is larger closes its connection: nothing a
// client legitimately sends comes near it.
constexpr size_t RCON_REQUEST_SIZE_MAX = 4096;
constexpr size_t RCON_REQUEST_BODY_MAX = RCON_REQUEST_SIZE_MAX - RCON_SIZE_MIN;
// An answer packet carries at most this many body bytes; a longer answer is
// split over several packets with the same id.
constexpr size_t RCON_ANSWER_BODY_MAX = 4096;
constexpr size_t RCON_PACKET_MAX = 4 + RCON_ANSWER_BODY_MAX + RCON_SIZE_MIN;  // either way

// One packet as read: body points into the reader's buffer and stays valid
// until the reader is used again. The body never holds a zero byte.
struct RconPacket {
  int32_t id;
  int32_t type;
  const char* body;
  size_t body_len;
};

enum RconRead : uint8_t {
  RCON_READ_MORE,       // no whole packet yet
  RCON_READ_PACKET,     // one packet taken
  RCON_READ_TOO_LARGE,  // the size field passes the bound: the stream is unusable
  RCON_READ_MALFORMED,  // a size below the minimum, a zero inside the body or a missing end
};

// Bytes of a stream waiting to become packets. Room for two of the largest
// packets, so one receive can bring in the end of one and the start of the next.
struct RconReader {
  uint8_t buf[2 * RCON_PACKET_MAX];
  size_t start = 0;  // first byte not yet taken
  size_t fill = 0;   // bytes held from buf[0]
};

// Where the next received bytes go and how many fit (0 when the reader is
// full: take packets first).
uint8_t* rcon_reader_space(RconReader& r, size_t& room);
void rcon_reader_wrote(RconReader& r, size_t n);
// The room rcon_reader_space would give.
size_t rcon_reader_room(const RconReader& r);
// The next packet, from packets whose size field is at most max_size.
RconRead rcon_reader_next(RconReader& r, size_t max_size, RconPacket& out);
// Bytes of an unfinished packet are waiting.
bool rcon_reader_partial(const RconReader& r);
void rcon_reader_clear(RconReader& r);

// The packet without a stream: data holds it from its size field on; used
// tells how many bytes it took (RCON_READ_PACKET only).
RconRead rcon_parse(const uint8_t* data, size_t len, size_t max_size, RconPacket& out, size_t& used);

// Appends one packet; body_len is cut to RCON_ANSWER_BODY_MAX.
void rcon_append_packet(std::string& out, int32_t id, int32_t type, const char* body, size_t body_len);
// Appends an answer as response-value packets of at most
// RCON_ANSWER_BODY_MAX body bytes each, never splitting a UTF-8 character
// (the client joins the bodies again); an empty answer is one empty packet.
// Zero bytes in the text would end a body early and become '?'.
void rcon_append_answer(std::string& out, int32_t id, const char* text, size_t len);
