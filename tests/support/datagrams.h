// Datagram-like inputs for the range coder, laid out as ENet hands them to a
// host's compressor: command headers and packet data as buffers of their own.
// A game datagram to one peer carries a few acknowledgements, the 772-byte
// world update (32 entries of position and view direction) and sometimes a
// short reliable message. Shared by the tests, the fuzz target and the
// benchmark (header only: the benchmark does not link the test support).
#pragma once
#include <enet/enet.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct SampleDatagram {
  std::vector<uint8_t> bytes;       // every buffer's bytes, one after another
  std::vector<size_t> lengths;      // each buffer's length
  std::vector<ENetBuffer> buffers;  // pointing into bytes; valid until bytes change
  size_t total = 0;

  void add(const uint8_t* data, size_t len) {
    bytes.insert(bytes.end(), data, data + len);
    lengths.push_back(len);
    total += len;
  }
  // Call after the last add.
  const ENetBuffer* finish() {
    buffers.resize(lengths.size());
    size_t at = 0;
    for (size_t i = 0; i < lengths.size(); i++) {
      buffers[i].data = bytes.data() + at;
      buffers[i].dataLength = lengths[i];
      at += lengths[i];
    }
    return buffers.data();
  }
};

// A small deterministic generator (xorshift), so a seed names one datagram.
struct SampleRandom {
  uint64_t x;
  explicit SampleRandom(uint64_t seed) : x(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<uint32_t>(x >> 32);
  }
  float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }
};

inline void sample_put_float(uint8_t* p, float f) { std::memcpy(p, &f, 4); }

// The 772-byte world update: players playing slots 0 .. players - 1, some dead.
inline void sample_world_update(SampleRandom& r, uint8_t* m, int players) {
  std::memset(m, 0, 772);
  m[0] = 2;
  for (int i = 0; i < 32 && i < players; i++) {
    if (r.next() % 10 == 0) continue;  // dead: all zeros
    uint8_t* e = m + 4 + 24 * i;
    sample_put_float(e, 5.0f + 500.0f * r.unit());
    sample_put_float(e + 4, 5.0f + 500.0f * r.unit());
    sample_put_float(e + 8, 20.0f + 40.0f * r.unit());
    const float yaw = 6.2831853f * r.unit(), pitch = 1.2f * (r.unit() - 0.5f);
    sample_put_float(e + 12, std::cos(yaw) * std::cos(pitch));
    sample_put_float(e + 16, std::sin(yaw) * std::cos(pitch));
    sample_put_float(e + 20, std::sin(pitch));
  }
}

// One game datagram as the server sends it to a peer, from a seed.
inline void sample_game_datagram(uint64_t seed, SampleDatagram& d, int players = 32) {
  SampleRandom r(seed);
  d = SampleDatagram{};
  uint8_t h[8];
  const int acks = static_cast<int>(r.next() % 4);
  for (int a = 0; a < acks; a++) {  // acknowledge: command, channel, sequence, sequence, time
    const uint16_t seq = static_cast<uint16_t>(r.next());
    const uint16_t sent = static_cast<uint16_t>(r.next());
    const uint8_t ack[8] = {1, 0, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                            static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq + 1),
                            static_cast<uint8_t>(sent >> 8), static_cast<uint8_t>(sent)};
    d.add(ack, sizeof ack);
  }
  const uint16_t group = static_cast<uint16_t>(r.next());
  h[0] = 9 | 0x40;  // send unsequenced, unsequenced flag
  h[1] = 0;
  h[2] = 0;
  h[3] = 0;
  h[4] = static_cast<uint8_t>(group >> 8);
  h[5] = static_cast<uint8_t>(group);
  h[6] = 772 >> 8;
  h[7] = 772 & 0xFF;
  d.add(h, 8);
  uint8_t update[772];
  sample_world_update(r, update, players);
  d.add(update, sizeof update);
  if (r.next() % 3 == 0) {  // a short reliable message, for example a kill or a chat line
    uint8_t msg[40];
    const size_t len = 3 + r.next() % 37;
    for (size_t i = 0; i < len; i++) msg[i] = static_cast<uint8_t>(i < 3 ? r.next() % 32 : 32 + r.next() % 90);
    const uint16_t seq = static_cast<uint16_t>(r.next());
    const uint8_t rel[6] = {6 | 0x80, 0, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0,
                            static_cast<uint8_t>(len)};
    d.add(rel, sizeof rel);
    d.add(msg, len);
  }
  d.finish();
}
