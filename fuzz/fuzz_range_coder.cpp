// Our range encoder against ENet's own: for every input, the same length and
// the same bytes, or both refusing for want of room. Each input is coded
// twice: as it stands, cut into up to 16 buffers, and as a game datagram
// (acknowledgements, a world update, sometimes a reliable message) built
// from a seed in the input with the rest of the input mixed into it.
#include <enet/enet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "net/range_coder.h"
#include "tests/support/datagrams.h"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  __builtin_trap();
}

struct Coders {
  void* enet = enet_range_coder_create();
  std::unique_ptr<RangeEncoder> ours = std::make_unique<RangeEncoder>();
  std::vector<uint8_t> a = std::vector<uint8_t>(1 << 17), o = std::vector<uint8_t>(1 << 17);
};

Coders& coders() {
  static Coders c;
  return c;
}

// Codes with room bytes of output, then once more with one byte less than
// the result when it fitted.
void compare(const ENetBuffer* b, size_t count, size_t total, size_t room) {
  Coders& c = coders();
  if (room > c.a.size()) room = c.a.size();
  for (int pass = 0; pass < 2; pass++) {
    const size_t na = enet_range_coder_compress(c.enet, b, count, total, c.a.data(), room);
    const size_t no = range_encode(*c.ours, b, count, total, c.o.data(), room);
    require(na == no, "length differs from ENet's");
    require(std::memcmp(c.a.data(), c.o.data(), na) == 0, "bytes differ from ENet's");
    if (na == 0) return;
    room = na - 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  // As it stands, in up to 16 non-empty buffers (ENet never hands over an
  // empty one: its own coder would read past it).
  {
    std::vector<ENetBuffer> buffers;
    SampleRandom cut(data[1]);
    const size_t pieces = 1 + data[2] % 16;
    size_t at = 3;
    while (at < size) {
      size_t len = buffers.size() + 1 == pieces ? size - at : 1 + cut.next() % (size - at);
      ENetBuffer b;
      b.data = const_cast<uint8_t*>(data + at);
      b.dataLength = len;
      buffers.push_back(b);
      at += len;
    }
    if (!buffers.empty()) {
      const size_t total = size - 3;
      // As ENet calls it (no more room than the input), or with room to spare.
      compare(buffers.data(), buffers.size(), total, (mode & 0x80) ? 2 * total + 16 : total);
    }
  }
  // A game datagram from a seed, with the input mixed into its bytes.
  {
    uint64_t seed = 0;
    std::memcpy(&seed, data, size < 8 ? size : 8);
    SampleDatagram d;
    sample_game_datagram(seed, d, 1 + (mode >> 2) % 32);
    const size_t skip = size < 8 ? size : 8;
    const size_t stride = 1 + (mode & 3);
    for (size_t i = skip, k = 0; i < size && k < d.bytes.size(); i++, k += stride)
      d.bytes[k] ^= (mode & 0x40) ? data[i] : static_cast<uint8_t>(data[i] & 0x0F);
    d.finish();
    compare(d.buffers.data(), d.buffers.size(), d.total, d.total);
  }
  return 0;
}
