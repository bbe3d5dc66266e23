#include "ops/rcon_packet.h"

#include <cstring>

#include "net/wire.h"

RconRead rcon_parse(const uint8_t* data, size_t len, size_t max_size, RconPacket& out, size_t& used) {
  if (len < 4) return RCON_READ_MORE;
  const int32_t size = get_i32(data, 0);
  // Judged from the size field alone: a stream announcing more than the
  // bound is closed before any of it is buffered.
  if (size < 0 || static_cast<size_t>(size) > max_size) return RCON_READ_TOO_LARGE;
  if (static_cast<size_t>(size) < RCON_SIZE_MIN) return RCON_READ_MALFORMED;
  const size_t total = 4 + static_cast<size_t>(size);
  if (len < total) return RCON_READ_MORE;
  const size_t body_len = total - RCON_HEADER - 2;
  const uint8_t* body = data + RCON_HEADER;
  if (data[total - 2] != 0 || data[total - 1] != 0) return RCON_READ_MALFORMED;
  // A zero inside the body would make the text end before its packet does:
  // what the command runs and what the log shows could then differ.
  if (std::memchr(body, 0, body_len) != nullptr) return RCON_READ_MALFORMED;
  out.id = get_i32(data, 4);
  out.type = get_i32(data, 8);
  out.body = reinterpret_cast<const char*>(body);
  out.body_len = body_len;
  used = total;
  return RCON_READ_PACKET;
}

uint8_t* rcon_reader_space(RconReader& r, size_t& room) {
  if (r.start > 0 && r.fill + RCON_PACKET_MAX > sizeof r.buf) {
    // Move what is left to the front once the tail runs short; a packet is
    // at most one RCON_PACKET_MAX, so there is room for it then.
    std::memmove(r.buf, r.buf + r.start, r.fill - r.start);
    r.fill -= r.start;
    r.start = 0;
  }
  room = sizeof r.buf - r.fill;
  return r.buf + r.fill;
}

size_t rcon_reader_room(const RconReader& r) {
  const bool moves = r.start > 0 && r.fill + RCON_PACKET_MAX > sizeof r.buf;
  return sizeof r.buf - (moves ? r.fill - r.start : r.fill);
}

void rcon_reader_wrote(RconReader& r, size_t n) {
  r.fill += n;
  if (r.fill > sizeof r.buf) r.fill = sizeof r.buf;
}

RconRead rcon_reader_next(RconReader& r, size_t max_size, RconPacket& out) {
  if (max_size > RCON_PACKET_MAX - 4) max_size = RCON_PACKET_MAX - 4;
  size_t used = 0;
  const RconRead got = rcon_parse(r.buf + r.start, r.fill - r.start, max_size, out, used);
  if (got == RCON_READ_PACKET) {
    r.start += used;
    if (r.start == r.fill) r.start = r.fill = 0;
  }
  return got;
}

bool rcon_reader_partial(const RconReader& r) { return r.fill > r.start; }

void rcon_reader_clear(RconReader& r) { r.start = r.fill = 0; }

void rcon_append_packet(std::string& out, int32_t id, int32_t type, const char* body, size_t body_len) {
  if (body_len > RCON_ANSWER_BODY_MAX) body_len = RCON_ANSWER_BODY_MAX;
  uint8_t head[RCON_HEADER];
  put_i32(head, 0, static_cast<int32_t>(body_len + RCON_SIZE_MIN));
  put_i32(head, 4, id);
  put_i32(head, 8, type);
  out.append(reinterpret_cast<const char*>(head), sizeof head);
  const size_t at = out.size();
  out.append(body, body_len);
  for (size_t i = at; i < out.size(); i++)
    if (out[i] == 0) out[i] = '?';
  out.append(2, '\0');
}

namespace {

// Where a piece of at most RCON_ANSWER_BODY_MAX bytes from text may end:
// before a UTF-8 continuation byte is never a boundary (the whole character
// moves to the next piece; a text that is no UTF-8 is cut anywhere).
size_t piece_length(const char* text, size_t left) {
  if (left <= RCON_ANSWER_BODY_MAX) return left;
  size_t n = RCON_ANSWER_BODY_MAX;
  for (size_t back = 0; back < 3; back++) {
    if ((static_cast<unsigned char>(text[n]) & 0xC0) != 0x80) return n;
    n--;
  }
  return (static_cast<unsigned char>(text[n]) & 0xC0) != 0x80 ? n : RCON_ANSWER_BODY_MAX;
}

}  // namespace

void rcon_append_answer(std::string& out, int32_t id, const char* text, size_t len) {
  if (len == 0) {
    rcon_append_packet(out, id, RCON_RESPONSE_VALUE, "", 0);
    return;
  }
  while (len > 0) {
    const size_t n = piece_length(text, len);
    rcon_append_packet(out, id, RCON_RESPONSE_VALUE, text, n);
    text += n;
    len -= n;
  }
}
