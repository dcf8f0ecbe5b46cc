// The canonical Huffman codec on memory spans: counting the symbols of an
// array, writing its codes, and decoding codes with lookup tables, kept
// apart from the file object so that they can be tested, fuzzed and
// measured on plain buffers.
//
// Bits go least significant first, so the next bits of a stream are the
// low bits of a little-endian load.  Codes are stored bit-reversed, which
// makes the next few bits of the stream a direct index into a table of
// codes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
#define VESK_CANONICAL_LIKELY(x) __builtin_expect(!!(x), 1)
#define VESK_CANONICAL_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define VESK_CANONICAL_LIKELY(x) (x)
#define VESK_CANONICAL_UNLIKELY(x) (x)
#endif

namespace vesk::detail::canonical {

static_assert(std::endian::native == std::endian::little, "the codec assumes a little-endian host");

// The writer's alphabet: 8 direct-code bits, the stop code at 256 and value
// symbols up to 33 bits.
inline constexpr unsigned writer_bits = 8;
inline constexpr unsigned writer_endcode = 256;
inline constexpr unsigned writer_maxbits = 33;
inline constexpr unsigned writer_symbols = writer_endcode + writer_maxbits + 1;

// The longest code the format allows, and the widest value symbol.
inline constexpr unsigned max_code_length = 64;
inline constexpr unsigned max_value_bits = 65;

inline uint64_t load64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

inline uint64_t low_mask(unsigned n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// The fewest bits that hold t as a two's-complement number.
inline unsigned signed_width(int64_t t) {
  const uint64_t m = static_cast<uint64_t>(t ^ (t >> 63));
  return 65u - static_cast<unsigned>(std::countl_zero(m));
}

// How the elements of an array become the values whose differences are
// coded: v = x + s, kept to the element's width for 1- and 2-byte elements
// (so that a negative element stays in range) and to 32 bits for 4-byte
// ones.
template <class U>
struct Values {
  static_assert(sizeof(U) <= 4);
  uint32_t s;
  explicit Values(bool elsign) : s(elsign ? uint32_t{1} << (8 * sizeof(U) - 1) : 0) {}
  uint32_t operator()(U x) const {
    if constexpr (sizeof(U) == 4)
      return x + s;
    else
      return static_cast<U>(x + s);
  }
};

template <class U>
inline U element(const U *array, size_t i) {
  U v;
  std::memcpy(&v, array + i, sizeof v);
  return v;
}

// The symbol of the true difference t of two values: a direct symbol for
// -128..127, else the value symbol of its width (33 only for a 4-byte
// difference beyond 32 bits).
inline unsigned symbol_of(int64_t t) {
  if (static_cast<uint64_t>(t + 128) < 256)
    return static_cast<unsigned>(t) & 0xFFu;
  return writer_endcode + signed_width(t);
}

// ---- Counting ----

// Adds the symbols of src[0 .. n) to counts (writer_symbols entries) and
// gives the smallest and largest value v.  Four partial histograms keep
// runs of one symbol (masked pixels, flat regions) from waiting on their
// own increments.
template <class U>
void count_symbols(const U *src, size_t n, bool elsign, size_t *counts, uint32_t *vmin, uint32_t *vmax) {
  const Values<U> value(elsign);
  uint32_t part[4][writer_symbols] = {};
  uint32_t prev = value.s;
  uint32_t lo = UINT32_MAX, hi = 0;
  size_t i = 0;
  // Partial counts are 32 bits wide: fold them into counts before any can
  // overflow.
  while (i < n) {
    const size_t stop = n - i > (size_t{1} << 30) ? i + (size_t{1} << 30) : n;
    for (; i + 4 <= stop; i += 4) {
      for (int j = 0; j < 4; ++j) {
        const uint32_t v = value(element(src, i + j));
        const int64_t t = static_cast<int64_t>(v) - static_cast<int64_t>(prev);
        ++part[j][symbol_of(t)];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        prev = v;
      }
    }
    for (; i < stop; ++i) {
      const uint32_t v = value(element(src, i));
      ++part[0][symbol_of(static_cast<int64_t>(v) - static_cast<int64_t>(prev))];
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
      prev = v;
    }
    for (unsigned sym = 0; sym < writer_symbols; ++sym) {
      counts[sym] += size_t{part[0][sym]} + part[1][sym] + part[2][sym] + part[3][sym];
      part[0][sym] = part[1][sym] = part[2][sym] = part[3][sym] = 0;
    }
  }
  *vmin = n == 0 ? value.s : lo;
  *vmax = n == 0 ? value.s : hi;
}

// ---- Writing ----

// The codes of the writer's symbols, bit-reversed for transmission.
struct CodeBook {
  uint64_t code[writer_symbols];
  uint8_t length[writer_symbols];
};

// Bits into a byte buffer.  The unfinished byte is always stored too, so a
// buffer ends with whole bytes plus the `fill` bits held in `acc`.
struct BitSink {
  uint8_t *out = nullptr;
  size_t pos = 0;     // whole bytes written into out
  uint64_t acc = 0;   // bits not yet in a whole byte (fewer than 8)
  unsigned fill = 0;  // how many

  // n at most 56.  out must have 8 bytes of room at pos.
  void put(uint64_t bits, unsigned n) {
    acc |= bits << fill;
    fill += n;
    store64(out + pos, acc);
    const unsigned whole = fill & ~7u;
    pos += whole >> 3;
    acc = whole == 64 ? 0 : acc >> whole;
    fill &= 7;
  }

  // n at most 128 bits, given as two words.
  void put_wide(uint64_t low, uint64_t high, unsigned n) {
    while (n != 0) {
      const unsigned take = n < 32 ? n : 32;
      put(low & low_mask(take), take);
      low = (low >> take) | (take == 64 ? 0 : high << (64 - take));
      high >>= take;
      n -= take;
    }
  }
};

// Bytes of room a symbol needs beyond pos: a 64-bit code and 33 value bits
// in 32-bit pieces, each store touching 8 bytes.
inline constexpr size_t room_per_symbol = 24;

// Where the writer stands in an array between calls.
struct EncodeCursor {
  size_t next = 0;       // next element
  uint32_t prev = 0;     // value before it
  bool stopped = false;  // stop code written
  uint64_t bits = 0;     // bits written so far
};

// Writes the codes of src[cursor.next ..n) and then the stop code into
// sink until its buffer (cap bytes) is nearly full.  Returns with the
// buffer's whole bytes in sink.pos; the caller empties them and resets pos.
template <class U>
void encode(const U *src, size_t n, bool elsign, const CodeBook &book, EncodeCursor &cur, BitSink &sink,
            size_t cap) {
  const Values<U> value(elsign);
  size_t i = cur.next;
  uint32_t prev = cur.prev;
  uint64_t bits = 0;
  while (i < n && sink.pos + room_per_symbol <= cap) {
    const uint32_t v = value(element(src, i));
    const int64_t t = static_cast<int64_t>(v) - static_cast<int64_t>(prev);
    prev = v;
    ++i;
    if (VESK_CANONICAL_LIKELY(static_cast<uint64_t>(t + 128) < 256)) {
      const unsigned sym = static_cast<unsigned>(t) & 0xFFu;
      const unsigned len = book.length[sym];
      bits += len;
      if (VESK_CANONICAL_LIKELY(len <= 56))
        sink.put(book.code[sym], len);
      else
        sink.put_wide(book.code[sym], 0, len);
      continue;
    }
    const unsigned k = signed_width(t);
    const unsigned sym = writer_endcode + k;
    const unsigned len = book.length[sym];
    const uint64_t field = static_cast<uint64_t>(t) & low_mask(k);
    bits += len + k;
    if (len + k <= 56)
      sink.put(book.code[sym] | field << len, len + k);
    else
      sink.put_wide(book.code[sym] | (len == 64 ? 0 : field << len), len == 0 ? 0 : field >> (64 - len), len + k);
  }
  if (i == n && !cur.stopped && sink.pos + room_per_symbol <= cap) {
    const unsigned len = book.length[writer_endcode];
    sink.put_wide(book.code[writer_endcode], 0, len);
    bits += len;
    cur.stopped = true;
  }
  cur.next = i;
  cur.prev = prev;
  cur.bits += bits;
}

// ---- Decoding ----

// The bits of a stream from bit pos on, at most 64, least significant
// first; bits beyond the n bytes read as 0.
inline uint64_t peek(const uint8_t *in, size_t n, size_t pos) {
  const size_t byte = pos >> 3;
  const unsigned shift = static_cast<unsigned>(pos & 7);
  if (byte + 9 <= n) {
    uint64_t v = load64(in + byte) >> shift;
    if (shift != 0)
      v |= static_cast<uint64_t>(in[byte + 8]) << (64 - shift);
    return v;
  }
  uint64_t v = 0;
  for (unsigned i = 0; i < 9 && byte + i < n; ++i) {
    const uint64_t b = in[byte + i];
    const int at = static_cast<int>(8 * i) - static_cast<int>(shift);
    if (at >= 64)
      break;
    v |= at >= 0 ? b << at : b >> -at;
  }
  return v;
}

// The decoding tables of one code.
//
// `single` gives, for the next `index_bits` bits, the symbol whose code
// they begin with and its length, or length 0 when the code is longer.
// `multi` gives for the same bits up to three direct symbols in a row,
// as running sums of their differences, so that the common case of small
// differences takes one lookup for several elements.  Longer codes are
// found from the first code of each length, as canonical codes allow.
struct DecodeTables {
  unsigned bits = 8;         // direct-code bits of the stream
  unsigned endcode = 256;
  unsigned maxbits = 33;
  unsigned index_bits = 0;   // table index width, at most max_index_bits
  unsigned longest = 0;      // longest code
  size_t min_symbol_bits = 1;  // fewest bits an element takes
  uint32_t *single = nullptr;  // 2^index_bits entries: symbol << 8 | length
  uint64_t *multi = nullptr;   // 2^index_bits entries, see multi_entry
  uint64_t first[max_code_length + 1] = {};  // first code of each length
  uint64_t count[max_code_length + 1] = {};  // codes of each length
  size_t offset[max_code_length + 1] = {};   // where each length starts in `sorted`
  uint32_t *sorted = nullptr;  // used symbols by length, then index
};

inline constexpr unsigned max_index_bits = 12;

// A multi entry: bits 0-7 the bits it takes, bits 8-15 the direct symbols
// it gives (0: none, look at single), bits 16-63 three 16-bit running sums.
inline unsigned multi_bits(uint64_t e) { return static_cast<unsigned>(e & 0xFF); }
inline unsigned multi_count(uint64_t e) { return static_cast<unsigned>((e >> 8) & 0xFF); }
inline int32_t multi_sum(uint64_t e, unsigned j) { return static_cast<int16_t>(e >> (16 + 16 * j)); }

// A direct symbol's difference: its index as a signed b-bit number.
inline int32_t direct_difference(unsigned sym, unsigned bits) {
  if (bits == 0)
    return 0;
  const uint32_t half = uint32_t{1} << (bits - 1);
  return sym < half ? static_cast<int32_t>(sym) : static_cast<int32_t>(sym) - static_cast<int32_t>(half << 1);
}

enum class Step { ok, stop, need_more, bad };

// Decodes the symbol at bit *pos of in[0 ..n): on ok, *pos moves past it
// and its value bits and *diff receives its difference modulo 2^32.
inline Step decode_one(const uint8_t *in, size_t n, size_t *pos, const DecodeTables &t, uint32_t *diff) {
  const size_t avail = n * 8 - *pos;
  const uint64_t next = peek(in, n, *pos);
  const uint32_t s = t.single[next & low_mask(t.index_bits)];
  unsigned len = s & 0xFF;
  unsigned sym = s >> 8;
  if (len == 0) {
    // A code longer than the table index: walk it one bit at a time.
    uint64_t code = 0;
    for (unsigned l = 1;; ++l) {
      if (l > t.longest)
        return Step::bad;
      if (l > avail)
        return Step::need_more;
      code = code << 1 | ((next >> (l - 1)) & 1);
      if (t.count[l] != 0 && code >= t.first[l] && code - t.first[l] < t.count[l]) {
        sym = t.sorted[t.offset[l] + static_cast<size_t>(code - t.first[l])];
        len = l;
        break;
      }
    }
  }
  if (len > avail)
    return Step::need_more;
  if (sym < t.endcode) {
    *diff = static_cast<uint32_t>(direct_difference(sym, t.bits));
    *pos += len;
    return Step::ok;
  }
  if (sym == t.endcode)
    return Step::stop;
  const unsigned k = sym - t.endcode;
  if (k > t.maxbits)
    return Step::bad;
  if (len + k > avail)
    return Step::need_more;
  // Only the low 32 bits of a value matter, since values add modulo 2^32.
  const uint64_t field = peek(in, n, *pos + len);
  uint32_t d = static_cast<uint32_t>(field & low_mask(k < 32 ? k : 32));
  if (k < 32 && ((d >> (k - 1)) & 1) != 0)
    d |= ~static_cast<uint32_t>(low_mask(k));
  *diff = d;
  *pos += len + k;
  return Step::ok;
}

// How a running value becomes a delivered element of n = 8 * sizeof(Out)
// bits: less s, kept to n bits for signed elements; for unsigned 1- and
// 2-byte elements a running value above 2^n - 1 is delivered as 2^n - 1.
template <class Out, bool Clip>
struct Deliver {
  uint32_t s;
  Out operator()(uint32_t run) const {
    if constexpr (Clip) {
      constexpr uint32_t top = (uint32_t{1} << (8 * sizeof(Out))) - 1;
      return static_cast<Out>(run > top ? top : run);
    } else {
      return static_cast<Out>(run - s);
    }
  }
};

template <class Out>
inline void put_element(Out *array, size_t i, Out v) {
  std::memcpy(array + i, &v, sizeof v);
}

// Where a decoder stands between calls.
struct DecodeCursor {
  size_t produced = 0;  // elements delivered
  uint32_t run = 0;     // running value
};

// Decodes from bit *pos of in[0 ..n) into out until cap elements are
// there (ok), the stop code (stop), a symbol that the bytes do not hold
// whole (need_more, *pos at its start) or a code the tables do not know
// (bad).
template <class Out, bool Clip>
Step decode(const uint8_t *in, size_t n, size_t *pos, Out *out, size_t cap, DecodeCursor &cur,
            const DecodeTables &t, const Deliver<Out, Clip> &deliver) {
  size_t k = cur.produced;
  uint32_t run = cur.run;
  size_t p = *pos;
  const uint64_t mask = low_mask(t.index_bits);
  Step step = Step::ok;
  for (;;) {
    // Four lookups of at most 12 bits each from one 57-bit window, each
    // giving up to three elements.
    while (k + 12 <= cap && (p >> 3) + 8 <= n) {
      uint64_t window = load64(in + (p >> 3)) >> (p & 7);
      unsigned used = 0;
      bool escape = false;
      for (int j = 0; j < 4; ++j) {
        const uint64_t e = t.multi[window & mask];
        const unsigned c = multi_count(e);
        if (VESK_CANONICAL_UNLIKELY(c == 0)) {
          escape = true;
          break;
        }
        const unsigned nb = multi_bits(e);
        put_element(out, k, deliver(run + static_cast<uint32_t>(multi_sum(e, 0))));
        put_element(out, k + 1, deliver(run + static_cast<uint32_t>(multi_sum(e, 1))));
        put_element(out, k + 2, deliver(run + static_cast<uint32_t>(multi_sum(e, 2))));
        run += static_cast<uint32_t>(multi_sum(e, c - 1));
        k += c;
        window >>= nb;
        used += nb;
      }
      p += used;
      if (escape) {
        uint32_t d = 0;
        step = decode_one(in, n, &p, t, &d);
        if (step != Step::ok)
          goto done;
        run += d;
        put_element(out, k++, deliver(run));
      }
    }
    // Near the end of the input or of the output: one symbol at a time.
    if (k == cap)
      break;
    uint32_t d = 0;
    step = decode_one(in, n, &p, t, &d);
    if (step != Step::ok)
      goto done;
    run += d;
    put_element(out, k++, deliver(run));
  }
  step = Step::ok;
done:
  *pos = p;
  cur.produced = k;
  cur.run = run;
  return step;
}

}  // namespace vesk::detail::canonical
