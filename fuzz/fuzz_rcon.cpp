// Remote console packets: any byte stream, fed to the reader in pieces of
// any sizes, gives exactly the packets (and the same final verdict) as
// reading it in one piece; every packet is within the bound, its body free
// of zero bytes, and written again it is the very bytes it was read from.
// The same bytes as an answer text split into packets within the body bound
// that join to the text again. Input: one byte choosing the piece sizes,
// then the stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "ops/rcon_packet.h"

namespace {

struct Seen {
  int32_t id;
  int32_t type;
  std::string body;
  std::string bytes;  // the packet as it was in the stream
};

FUZZ_UNTRACED void fail(const char* why) {
  std::fprintf(stderr, "invariant broken: %s\n", why);
  std::abort();
}

// The reference: rcon_parse walked over the whole stream at once.
FUZZ_UNTRACED RconRead read_whole(const uint8_t* data, size_t size, std::vector<Seen>& out) {
  size_t at = 0;
  for (;;) {
    RconPacket p;
    size_t used = 0;
    const RconRead got = rcon_parse(data + at, size - at, RCON_REQUEST_SIZE_MAX, p, used);
    if (got != RCON_READ_PACKET) return got;
    out.push_back(Seen{p.id, p.type, std::string(p.body, p.body_len),
                       std::string(reinterpret_cast<const char*>(data + at), used)});
    at += used;
  }
}

FUZZ_UNTRACED void check_packet(const RconPacket& p) {
  if (p.body_len > RCON_REQUEST_BODY_MAX) fail("body over the bound");
  if (std::memchr(p.body, 0, p.body_len) != nullptr) fail("zero inside a body");
}

FUZZ_UNTRACED void check_answer(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string out;
  rcon_append_answer(out, 7, text.data(), text.size());
  for (char& c : text)
    if (c == 0) c = '?';
  std::string joined;
  size_t at = 0, pieces = 0;
  while (at < out.size()) {
    RconPacket p;
    size_t used = 0;
    if (rcon_parse(reinterpret_cast<const uint8_t*>(out.data()) + at, out.size() - at, RCON_PACKET_MAX - 4, p,
                   used) != RCON_READ_PACKET)
      fail("an answer packet does not read back");
    if (p.id != 7 || p.type != RCON_RESPONSE_VALUE) fail("answer packet header");
    if (p.body_len > RCON_ANSWER_BODY_MAX) fail("answer body over the bound");
    if (at + used < out.size() && p.body_len + 3 < RCON_ANSWER_BODY_MAX) fail("an answer piece cut short");
    joined.append(p.body, p.body_len);
    at += used;
    pieces++;
  }
  if (joined != text) fail("answer pieces do not join to the text");
  if (pieces == 0) fail("no packet for an answer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t rng = data[0] * 2654435761u + 1;
  data++, size--;
  std::vector<uint8_t> stream(data, data + size);  // exactly size bytes
  std::vector<Seen> whole;
  const RconRead whole_end = read_whole(stream.data(), stream.size(), whole);

  static RconReader r;
  rcon_reader_clear(r);
  size_t at = 0, taken = 0;
  RconRead got = RCON_READ_MORE;
  for (;;) {
    RconPacket p;
    while ((got = rcon_reader_next(r, RCON_REQUEST_SIZE_MAX, p)) == RCON_READ_PACKET) {
      check_packet(p);
      if (taken >= whole.size()) fail("more packets than in one piece");
      const Seen& w = whole[taken++];
      if (p.id != w.id || p.type != w.type || std::string(p.body, p.body_len) != w.body)
        fail("a packet differs from the one read in one piece");
      std::string again;
      rcon_append_packet(again, p.id, p.type, p.body, p.body_len);
      if (again != w.bytes) fail("written again, a packet is not its bytes");
    }
    if (got != RCON_READ_MORE || at == stream.size()) break;
    size_t room = 0;
    uint8_t* to = rcon_reader_space(r, room);
    if (room == 0) fail("the reader is full without a whole packet");
    rng = rng * 1103515245u + 12345u;
    size_t n = 1 + (rng >> 16) % 700;
    if (n > room) n = room;
    if (n > stream.size() - at) n = stream.size() - at;
    std::memcpy(to, stream.data() + at, n);
    rcon_reader_wrote(r, n);
    at += n;
  }
  if (taken != whole.size()) fail("fewer packets than in one piece");
  if (got != whole_end) fail("a different verdict than in one piece");
  check_answer(data, size);
  return 0;
}
