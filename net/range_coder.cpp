#include "net/range_coder.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZDR_RANGE_SSE2 1
#endif

namespace {

// ENet's constants, tuned there for small datagrams.
constexpr uint32_t TOP = 1u << 24;
constexpr uint32_t BOTTOM = 1u << 16;
constexpr unsigned ROOT_DELTA = 3;     // added to a root symbol's count when coded
constexpr unsigned ROOT_MINIMUM = 1;   // every value's floor frequency in the root
constexpr unsigned ROOT_ESCAPES = 1;   // the root's escape frequency (it never escapes)
constexpr unsigned SUB_ORDER = 2;      // longest context, in bytes
constexpr unsigned SUB_DELTA = 2;      // added to a shorter context's symbol when coded
constexpr unsigned SUB_ESCAPE_DELTA = 5;
constexpr unsigned RESCALE_TOTAL = BOTTOM - 0x100;
constexpr int FREE_LIMIT = RANGE_SYMBOLS - static_cast<int>(SUB_ORDER);

struct Coder {
  uint32_t low = 0;
  uint32_t range = ~0u;
  uint8_t* out;
  uint8_t* end;

  // False when the output is full.
  bool encode(uint32_t under, uint32_t count, uint32_t total) {
    range /= total;
    low += under * range;
    range *= count;
    for (;;) {
      if ((low ^ (low + range)) >= TOP) {
        if (range >= BOTTOM) return true;
        range = -low & (BOTTOM - 1);
      }
      if (out >= end) return false;
      *out++ = static_cast<uint8_t>(low >> 24);
      range <<= 8;
      low <<= 8;
    }
  }

  bool flush() {
    while (low != 0) {
      if (out >= end) return false;
      *out++ = static_cast<uint8_t>(low >> 24);
      low <<= 8;
    }
    return true;
  }
};

// A new context: every group counts as empty.
void clear_table(RangeTable& t) {
  std::memset(t.group, 0, sizeof t.group);
  t.valid = 0;
}

struct Model {
  RangeEncoder& e;
  int next_symbol;

  uint16_t new_symbol(uint8_t value, uint8_t count) {
    const uint16_t i = static_cast<uint16_t>(next_symbol++);
    RangeSymbol& s = e.symbols[i];
    s.value = value;
    s.count = count;
    s.next = 0;
    s.first = 0;
    s.escapes = 0;
    s.total = 0;
    s.parent = 0;
    return i;
  }

  void reset() {
    next_symbol = 0;
    RangeSymbol& root = e.symbols[new_symbol(0, 0)];
    root.escapes = ROOT_ESCAPES;
    root.total = ROOT_ESCAPES + 256 * ROOT_MINIMUM;
    clear_table(e.root);
  }
};

// Makes the group of v hold this model's counts: zero when it did not yet.
void claim_group(RangeTable& t, unsigned v) {
  const unsigned g = v >> 4;
#ifdef ZDR_RANGE_SSE2
  __m128i* c = reinterpret_cast<__m128i*>(&t.count[g << 4]);
  const __m128i keep = _mm_set1_epi8(static_cast<char>(0 - ((t.valid >> g) & 1u)));
  _mm_storeu_si128(c, _mm_and_si128(_mm_loadu_si128(c), keep));
#else
  if (((t.valid >> g) & 1u) == 0) std::memset(&t.count[g << 4], 0, 16);
#endif
  t.valid = static_cast<uint16_t>(t.valid | 1u << g);
}

// Sum of the counts of the values below v; v's own group is claimed.
uint32_t table_under(const RangeTable& t, unsigned v) {
  const unsigned g = v >> 4, below = v & 15;
#ifdef ZDR_RANGE_SSE2
  // Groups below v's: lane l of the first register is group l, of the second
  // group l + 8. A group holds at most 16 x 255, so the 16-bit lanes do not
  // overflow; madd by one widens to four 32-bit sums.
  const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i gv = _mm_set1_epi16(static_cast<short>(g));
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.group));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.group + 8));
  const __m128i groups =
      _mm_add_epi16(_mm_and_si128(lo, _mm_cmplt_epi16(lanes, gv)),
                    _mm_and_si128(hi, _mm_cmplt_epi16(_mm_add_epi16(lanes, _mm_set1_epi16(8)), gv)));
  __m128i sum = _mm_madd_epi16(groups, _mm_set1_epi16(1));
  // Values of v's own group below v.
  const __m128i lanes8 = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i counts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&t.count[g << 4]));
  const __m128i mine = _mm_and_si128(counts, _mm_cmplt_epi8(lanes8, _mm_set1_epi8(static_cast<char>(below))));
  sum = _mm_add_epi32(sum, _mm_sad_epu8(mine, _mm_setzero_si128()));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
#else
  uint32_t under = 0;
  for (unsigned i = 0; i < g; i++) under += t.group[i];
  for (unsigned i = g << 4; i < v; i++) under += t.count[i];
  return under;
#endif
}

// Halves every count of the context; its escapes too, and its total follows.
void rescale_table(RangeTable& t, RangeSymbol& context, unsigned minimum) {
  uint32_t total = 0;
  for (unsigned g = 0; g < 16; g++) {
    if (((t.valid >> g) & 1u) == 0) continue;
    uint32_t sum = 0;
    for (unsigned i = g << 4; i < (g + 1) << 4; i++) {
      t.count[i] = static_cast<uint8_t>(t.count[i] - (t.count[i] >> 1));
      sum += t.count[i];
    }
    t.group[g] = static_cast<uint16_t>(sum);
    total += sum;
  }
  context.escapes = static_cast<uint16_t>(context.escapes - (context.escapes >> 1));
  context.total = static_cast<uint16_t>(total + context.escapes + 256 * minimum);
}

void rescale_list(RangeEncoder& e, RangeSymbol& context) {
  uint32_t total = 0;
  for (uint16_t i = context.first; i != 0; i = e.symbols[i].next) {
    RangeSymbol& s = e.symbols[i];
    s.count = static_cast<uint8_t>(s.count - (s.count >> 1));
    total += s.count;
  }
  context.escapes = static_cast<uint16_t>(context.escapes - (context.escapes >> 1));
  context.total = static_cast<uint16_t>(total + context.escapes);
}

}  // namespace

size_t range_encode(RangeEncoder& e, const ENetBuffer* in, size_t in_count, size_t in_limit,
                    uint8_t* out, size_t out_limit) {
  if (in_count == 0 || in_limit == 0) return 0;
  Coder coder;
  coder.out = out;
  coder.end = out + out_limit;
  Model model{e, 0};
  model.reset();
  uint16_t predicted = 0;
  unsigned order = 0;

  const uint8_t* data = static_cast<const uint8_t*>(in->data);
  const uint8_t* data_end = data + in->dataLength;
  in++;
  in_count--;
  for (;;) {
    if (data >= data_end) {
      if (in_count == 0) break;
      data = static_cast<const uint8_t*>(in->data);
      data_end = data + in->dataLength;
      in++;
      in_count--;
      continue;
    }
    const uint8_t value = *data++;
    // Each context coded in links the symbol it found or made to the one of
    // the next lower order (the first one becomes the next prediction).
    uint16_t* parent = &predicted;
    uint16_t order1 = predicted;  // the order-1 context, when order >= 1
    bool coded = false;

    if (order >= SUB_ORDER) {
      // The order-2 context: a list, nearly always short.
      const uint16_t ctx = predicted;
      RangeSymbol* c = &e.symbols[ctx];
      order1 = c->parent;
      uint32_t under = 0;
      uint16_t found = 0;
      for (uint16_t i = c->first; i != 0;) {
        const RangeSymbol& s = e.symbols[i];
        under += s.count & (0u - static_cast<uint32_t>(s.value < value));
        found = s.value == value ? i : found;
        i = s.next;
      }
      if (found != 0) {
        RangeSymbol& s = e.symbols[found];
        const uint32_t count = s.count;
        s.count = static_cast<uint8_t>(s.count + SUB_DELTA);
        *parent = found;
        if (!coder.encode(c->escapes + under, count, c->total)) return 0;
        c->total = static_cast<uint16_t>(c->total + SUB_DELTA);
        if (count > 0xFF - 2 * SUB_DELTA || c->total > RESCALE_TOTAL) rescale_list(e, *c);
        coded = true;
      } else {
        const uint16_t fresh = model.new_symbol(value, SUB_DELTA);
        e.symbols[fresh].next = c->first;
        c->first = fresh;
        *parent = fresh;
        parent = &e.symbols[fresh].parent;
        if (c->escapes > 0 && c->escapes < c->total) {
          if (!coder.encode(0, c->escapes, c->total)) return 0;
        }
        c->escapes = static_cast<uint16_t>(c->escapes + SUB_ESCAPE_DELTA);
        c->total = static_cast<uint16_t>(c->total + SUB_ESCAPE_DELTA + SUB_DELTA);
        if (c->total > RESCALE_TOTAL) rescale_list(e, *c);
      }
    }

    if (!coded && order >= 1) {
      // The order-1 context: the table of the byte before.
      RangeSymbol& c = e.symbols[order1];
      RangeTable& t = e.order1[c.value];
      claim_group(t, value);
      const uint32_t under = table_under(t, value);
      const uint32_t count = t.count[value];
      t.count[value] = static_cast<uint8_t>(count + SUB_DELTA);
      t.group[value >> 4] = static_cast<uint16_t>(t.group[value >> 4] + SUB_DELTA);
      if (count != 0) {
        *parent = t.symbol[value];
        if (!coder.encode(c.escapes + under, count, c.total)) return 0;
        c.total = static_cast<uint16_t>(c.total + SUB_DELTA);
        if (count > 0xFF - 2 * SUB_DELTA || c.total > RESCALE_TOTAL) rescale_table(t, c, 0);
        coded = true;
      } else {
        const uint16_t fresh = model.new_symbol(value, 0);
        t.symbol[value] = fresh;
        *parent = fresh;
        parent = &e.symbols[fresh].parent;
        if (c.escapes > 0 && c.escapes < c.total) {
          if (!coder.encode(0, c.escapes, c.total)) return 0;
        }
        c.escapes = static_cast<uint16_t>(c.escapes + SUB_ESCAPE_DELTA);
        c.total = static_cast<uint16_t>(c.total + SUB_ESCAPE_DELTA + SUB_DELTA);
        if (c.total > RESCALE_TOTAL) rescale_table(t, c, 0);
      }
    }

    if (!coded) {
      RangeSymbol& root = e.symbols[0];
      RangeTable& t = e.root;
      claim_group(t, value);
      const uint32_t under = value * ROOT_MINIMUM + table_under(t, value);
      const uint32_t count = ROOT_MINIMUM + t.count[value];
      if (count == ROOT_MINIMUM) {
        t.symbol[value] = model.new_symbol(value, 0);
        clear_table(e.order1[value]);  // the new symbol's own context starts empty
      }
      t.count[value] = static_cast<uint8_t>(t.count[value] + ROOT_DELTA);
      t.group[value >> 4] = static_cast<uint16_t>(t.group[value >> 4] + ROOT_DELTA);
      *parent = t.symbol[value];
      if (!coder.encode(root.escapes + under, count, root.total)) return 0;
      root.total = static_cast<uint16_t>(root.total + ROOT_DELTA);
      if (count > 0xFF - 2 * ROOT_DELTA + ROOT_MINIMUM || root.total > RESCALE_TOTAL)
        rescale_table(t, root, ROOT_MINIMUM);
    }

    if (order >= SUB_ORDER)
      predicted = e.symbols[predicted].parent;
    else
      order++;
    if (model.next_symbol >= FREE_LIMIT) {
      model.reset();
      predicted = 0;
      order = 0;
    }
  }
  if (!coder.flush()) return 0;
  return static_cast<size_t>(coder.out - out);
}
