// A faster encoder for ENet's range-coder datagram compression whose output
// is byte for byte what enet_range_coder_compress writes, so that a client's
// ENet decodes it as before.
//
// ENet's coder is an adaptive order-2 context model that starts afresh for
// every datagram: each byte is coded in the context of the two bytes before
// it, escaping to the context of the one byte before it and then to the
// root, where every byte value has a frequency of at least one. ENet keeps
// every context as an unbalanced binary tree and walks it for each byte; on
// game datagrams (mostly floats) most of its time goes into the mispredicted
// branches of those walks. Here the root and the order-1 contexts (one per
// byte value) are tables of 256 counts, summed sixteen at a time without
// branches, and the order-2 contexts, nearly all of them short, are lists.
// The symbols, their counts, the escapes, the rescaling and the restart when
// ENet's symbol pool would be full follow ENet exactly; only the search
// structure differs, and it does not influence what is coded.
#pragma once
#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

// A symbol as ENet counts them. A symbol is also the context of the bytes
// that end in it: a root symbol is an order-1 context (its entries are in a
// table), a symbol of an order-1 context is an order-2 context (a list of
// its own symbols).
struct RangeSymbol {
  uint8_t value;
  uint8_t count;     // for symbols of order-2 contexts; the tables keep the others'
  uint16_t next;     // the next symbol of the same order-2 context; 0 = none
  uint16_t first;    // an order-2 context's first symbol; 0 = none
  uint16_t escapes;  // this symbol's own context's escape frequency
  uint16_t total;    // and its total frequency
  uint16_t parent;   // the symbol of the same value one order lower; 0 = the root
};

// The counts of one context over all 256 byte values, in 16 groups of 16
// values with the sum of each group, so that the frequency below a value is
// two short vector sums. A group's counts belong to this model only when its
// bit in valid is set; the others are left from earlier datagrams and count
// as zero, so a new context clears only its 16 group sums.
struct RangeTable {
  uint8_t count[256];    // 0 = no symbol for the value
  uint16_t group[16];    // sum of the counts of values 16g .. 16g + 15 (0 when not valid)
  uint16_t symbol[256];  // the value's symbol where count is not 0
  uint16_t valid;
};

// ENet's pool holds 4096 symbols, and its model starts again when fewer than
// three are left; the numbering of symbols here follows the same count.
constexpr int RANGE_SYMBOLS = 4096;

// The model; it starts again with every call, so one record serves every
// datagram of a host (about 250 KiB: allocate it, don't put it on a stack).
struct RangeEncoder {
  RangeSymbol symbols[RANGE_SYMBOLS];  // [0] is the root
  RangeTable root;
  RangeTable order1[256];  // the order-1 context of each byte value
};

// Same contract as enet_range_coder_compress: codes the bytes of the buffers
// (inLimit of them in all) into out, at most out_limit bytes; returns the
// length, or 0 when it does not fit or there is nothing to code. Unlike
// ENet's, it skips an empty buffer instead of reading a byte past it.
size_t range_encode(RangeEncoder& e, const ENetBuffer* in, size_t in_count, size_t in_limit,
                    uint8_t* out, size_t out_limit);
