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
#include <type_traits>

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
  // One more than the bit length of t's magnitude bits; the low 1 keeps the
  // operand of the count non-zero, so no branch is needed for t = 0 or -1.
  const uint64_t m = static_cast<uint64_t>(t ^ (t >> 63));
  return 64u - static_cast<unsigned>(std::countl_zero(m << 1 | 1));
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
// a when c, else b, without a branch.
inline unsigned pick(bool c, unsigned a, unsigned b) {
  const unsigned m = 0u - static_cast<unsigned>(c);
  return (a & m) | (b & ~m);
}

// Arrays of mostly small differences (low counts) take a branch that is
// nearly always right; arrays that mix direct and value symbols (high
// counts) would often miss it, and take a path without branches instead.
// Each chunk of elements takes the path that the mix of the chunk before
// calls for.
inline constexpr size_t chunk_elements = size_t{1} << 16;
inline bool mixed_chunk(size_t value_symbols, size_t elements) { return value_symbols * 16 > elements; }

template <bool Mixed>
inline unsigned symbol_of(int64_t t) {
  const bool direct = static_cast<uint64_t>(t + 128) < 256;
  if constexpr (Mixed)
    return pick(direct, static_cast<unsigned>(t) & 0xFFu, writer_endcode + signed_width(t));
  if (direct)
    return static_cast<unsigned>(t) & 0xFFu;
  return writer_endcode + signed_width(t);
}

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
  bool mixed = false;
  auto run = [&](auto mix, size_t from, size_t to) {
    constexpr bool Mixed = decltype(mix)::value;
    auto step = [&](uint32_t *hist, size_t at) {
      const uint32_t v = value(element(src, at));
      ++hist[symbol_of<Mixed>(static_cast<int64_t>(v) - static_cast<int64_t>(prev))];
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
      prev = v;
    };
    size_t i = from;
    for (; i + 4 <= to; i += 4) {
      step(part[0], i);
      step(part[1], i + 1);
      step(part[2], i + 2);
      step(part[3], i + 3);
    }
    for (; i < to; ++i)
      step(part[0], i);
  };
  for (size_t i = 0; i < n;) {
    const size_t to = n - i > chunk_elements ? i + chunk_elements : n;
    if (mixed)
      run(std::true_type{}, i, to);
    else
      run(std::false_type{}, i, to);
    // The partial counts (32 bits) are folded after every chunk.
    size_t value_symbols = 0;
    for (unsigned sym = 0; sym < writer_symbols; ++sym) {
      const size_t c = size_t{part[0][sym]} + part[1][sym] + part[2][sym] + part[3][sym];
      counts[sym] += c;
      if (sym > writer_endcode)
        value_symbols += c;
      part[0][sym] = part[1][sym] = part[2][sym] = part[3][sym] = 0;
    }
    mixed = mixed_chunk(value_symbols, to - i);
    i = to;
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
    const unsigned whole = fill & ~7u;  // at most 56
    pos += whole >> 3;
    acc >>= whole;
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
  bool mixed = false;    // the last chunk mixed direct and value symbols
  uint64_t bits = 0;     // bits written so far
};

// Writes the code of one true difference t.
template <bool Mixed>
inline void put_difference(int64_t t, const CodeBook &book, BitSink &sink, uint64_t &bits, size_t &value_symbols) {
  const bool direct = static_cast<uint64_t>(t + 128) < 256;
  unsigned sym, k;
  if constexpr (Mixed) {
    const unsigned width = signed_width(t);
    sym = pick(direct, static_cast<unsigned>(t) & 0xFFu, writer_endcode + width);
    k = pick(direct, 0, width);
    value_symbols += !direct;
  } else if (VESK_CANONICAL_LIKELY(direct)) {
    sym = static_cast<unsigned>(t) & 0xFFu;
    k = 0;
  } else {
    k = signed_width(t);
    sym = writer_endcode + k;
    ++value_symbols;
  }
  const unsigned len = book.length[sym];
  const uint64_t field = static_cast<uint64_t>(t) & ((uint64_t{1} << k) - 1);
  bits += len + k;
  if (VESK_CANONICAL_LIKELY(len + k <= 56))
    sink.put(book.code[sym] | field << len, len + k);
  else
    sink.put_wide(book.code[sym] | (len == 64 ? 0 : field << len), len == 0 ? 0 : field >> (64 - len), len + k);
}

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
  // The sink works on a local copy: its stores through a byte pointer could
  // alias its own fields, which would keep them in memory.
  BitSink local = sink;
  auto run = [&](auto mix, size_t to) {
    constexpr bool Mixed = decltype(mix)::value;
    size_t value_symbols = 0;
    const size_t from = i;
    while (i < to && local.pos + room_per_symbol <= cap) {
      const uint32_t v = value(element(src, i));
      put_difference<Mixed>(static_cast<int64_t>(v) - static_cast<int64_t>(prev), book, local, bits, value_symbols);
      prev = v;
      ++i;
    }
    if (i - from >= chunk_elements / 4)
      cur.mixed = mixed_chunk(value_symbols, i - from);
  };
  while (i < n && local.pos + room_per_symbol <= cap) {
    const size_t to = n - i > chunk_elements ? i + chunk_elements : n;
    if (cur.mixed)
      run(std::true_type{}, to);
    else
      run(std::false_type{}, to);
  }
  if (i == n && !cur.stopped && local.pos + room_per_symbol <= cap) {
    const unsigned len = book.length[writer_endcode];
    local.put_wide(book.code[writer_endcode], 0, len);
    bits += len;
    cur.stopped = true;
  }
  sink = local;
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
// differences takes one lookup for several elements; or one value symbol
// whose code and value bits take at most 28 bits (max_entry_bits), whose
// bits are then taken without a branch.  Longer
// codes are found from the first code of each length, as canonical codes
// allow.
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
inline constexpr unsigned max_entry_bits = 28;

// A multi entry: bits 0-5 the code bits it takes, bits 6-11 the value bits
// that follow them (a value symbol's), bits 12-13 the elements it gives
// (0: none, look at single), bits 16-63 three 16-bit running sums of the
// direct differences.
inline uint64_t multi_entry(unsigned code_bits, unsigned value_bits, unsigned count) {
  return code_bits | value_bits << 6 | count << 12;
}
inline unsigned multi_bits(uint64_t e) { return static_cast<unsigned>(e & 63); }
inline unsigned multi_value_bits(uint64_t e) { return static_cast<unsigned>((e >> 6) & 63); }
inline unsigned multi_count(uint64_t e) { return static_cast<unsigned>((e >> 12) & 3); }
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
  bool mixed = false;   // value symbols are frequent: the branch-free loop
};

// Elements between two choices of the fast loop.
inline constexpr size_t decode_segment = 4096;

// Decodes from bit *pos of in[0 ..n) into out until cap elements are
// there (ok), the stop code (stop), a symbol that the bytes do not hold
// whole (need_more, *pos at its start) or a code the tables do not know
// (bad).
//
// Two fast loops share the tables.  Where nearly every difference is
// direct (low counts), four lookups are made from one 57-bit window and
// value symbols go the slow way.  Where value symbols are frequent (high
// counts), the buffer is refilled before every lookup without a branch and
// their bits are taken without one too.  Each segment of elements takes
// the loop that the one before calls for.
template <class Out, bool Clip>
Step decode(const uint8_t *in, size_t n, size_t *pos, Out *out, size_t cap, DecodeCursor &cur,
            const DecodeTables &t, const Deliver<Out, Clip> &deliver) {
  size_t k = cur.produced;
  uint32_t run = cur.run;
  size_t p = *pos;
  bool mixed = cur.mixed;
  const uint64_t mask = low_mask(t.index_bits);
  const uint64_t *multi = t.multi;
  Step step = Step::ok;
  for (;;) {
    const size_t segment_end = cap - k > decode_segment ? k + decode_segment : cap;
    size_t slow = 0;  // elements of the segment that took the slow way
    while (!mixed && k + 12 <= segment_end && (p >> 3) + 8 <= n) {
      uint64_t window = load64(in + (p >> 3)) >> (p & 7);
      unsigned used = 0;
      bool escape = false;
      for (int j = 0; j < 4; ++j) {
        const uint64_t e = multi[window & mask];
        const unsigned c = multi_count(e);
        if (VESK_CANONICAL_UNLIKELY(c == 0 || multi_value_bits(e) != 0)) {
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
        ++slow;
      }
    }
    if (mixed && k + 3 <= segment_end && (p >> 3) + 8 <= n) {
      // After a refill the buffer holds at least 56 bits; a lookup takes
      // at most max_entry_bits of them.
      const uint8_t *ptr = in + (p >> 3);
      const uint8_t *last = in + n - 8;  // the last place a load may start
      uint64_t buf = load64(ptr) >> (p & 7);
      ptr += 7;
      unsigned held = 56 - static_cast<unsigned>(p & 7);
      size_t direct = 0;
      while (k + 3 <= segment_end && ptr <= last) {
        buf |= load64(ptr) << held;
        ptr += (63 - held) >> 3;
        held |= 56;
        const uint64_t e = multi[buf & mask];
        const unsigned c = multi_count(e);
        if (VESK_CANONICAL_UNLIKELY(c == 0))
          break;
        const unsigned nb = multi_bits(e), kv = multi_value_bits(e);
        const uint64_t field = (buf >> nb) & ((uint64_t{1} << kv) - 1);
        const uint64_t half = (uint64_t{1} << kv) >> 1;
        const uint32_t d = static_cast<uint32_t>((field ^ half) - half);
        put_element(out, k, deliver(run + d + static_cast<uint32_t>(multi_sum(e, 0))));
        put_element(out, k + 1, deliver(run + d + static_cast<uint32_t>(multi_sum(e, 1))));
        put_element(out, k + 2, deliver(run + d + static_cast<uint32_t>(multi_sum(e, 2))));
        run += d + static_cast<uint32_t>(multi_sum(e, c - 1));
        k += c;
        direct += kv == 0 ? c : 0;
        buf >>= nb + kv;
        held -= nb + kv;
      }
      p = static_cast<size_t>(ptr - in) * 8 - held;
      // Back to the windows when value symbols have become rare.
      if (direct * 16 > decode_segment * 15)
        mixed = false;
    }
    if (!mixed && slow * 16 > decode_segment)
      mixed = true;
    if (k == cap)
      break;
    // Near the end of the input, the output or a segment, or at a code the
    // fast loops do not take: one symbol the slow way.
    if (k < segment_end) {
      uint32_t d = 0;
      step = decode_one(in, n, &p, t, &d);
      if (step != Step::ok)
        goto done;
      run += d;
      put_element(out, k++, deliver(run));
    }
  }
  step = Step::ok;
done:
  *pos = p;
  cur.produced = k;
  cur.run = run;
  cur.mixed = mixed;
  return step;
}

}  // namespace vesk::detail::canonical
