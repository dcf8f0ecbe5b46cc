// The byte-offset codec on memory spans: the hot loops behind
// vesk_compress_byte_offset and vesk_decompress_byte_offset, kept apart
// from the file object so that they can be tested, fuzzed and measured on
// plain buffers.
//
// The stream is one field per element holding the difference from the
// previous element (0 before the first), little-endian:
//   1 byte   the delta, -127..127
//   3 bytes  0x80, then a 16-bit delta (-32767..32767)
//   7 bytes  0x80 0x00 0x80, then a 32-bit delta (not -2^31)
//  15 bytes  0x80 0x00 0x80 0x00 0x00 0x00 0x80, then a 64-bit delta
// The escapes are 0x80, 0x8000 and 0x80000000 in the narrower field.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define VESK_BYTE_OFFSET_SSE2 1
#endif

#if defined(__GNUC__)
#define VESK_LIKELY(x) __builtin_expect(!!(x), 1)
#define VESK_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define VESK_LIKELY(x) (x)
#define VESK_UNLIKELY(x) (x)
#endif

namespace vesk::detail::byte_offset {

static_assert(std::endian::native == std::endian::little, "the codec assumes a little-endian host");

// The longest field: a 64-bit delta behind three escapes.
inline constexpr size_t max_field = 15;

template <class T>
inline T load_le(const uint8_t *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
inline void store_le(uint8_t *p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Caller's elements need not be aligned to their size.
template <class T>
inline T element(const T *array, size_t i) {
  T v;
  std::memcpy(&v, array + i, sizeof v);
  return v;
}

template <class T>
inline void put_element(T *array, size_t i, T v) {
  std::memcpy(array + i, &v, sizeof v);
}

// ---------------------------------------------------------------- encoding

// Writes the field for delta d at out (room for max_field bytes needed) and
// returns its length.  -2^31 cannot take the 32-bit form, whose field would
// read as the escape, so it goes to the 64-bit form like wider deltas.
inline size_t put_delta(uint8_t *out, int64_t d) {
  if (d >= -127 && d <= 127) {
    out[0] = static_cast<uint8_t>(d);
    return 1;
  }
  out[0] = 0x80;
  if (d >= -32767 && d <= 32767) {
    store_le(out + 1, static_cast<int16_t>(d));
    return 3;
  }
  out[1] = 0x00;
  out[2] = 0x80;
  if (d >= -2147483647 && d <= 2147483647) {
    store_le(out + 3, static_cast<int32_t>(d));
    return 7;
  }
  store_le(out + 3, static_cast<uint32_t>(0x80000000u));
  store_le(out + 7, d);
  return 15;
}

// put_delta for the usual one- and three-byte fields without a branch on
// which of the two it is (images of high counts mix them at random); four
// bytes are stored, of which the field's are kept.
inline size_t put_narrow_delta(uint8_t *out, int64_t d) {
  if (VESK_UNLIKELY(d < -32767 || d > 32767))
    return put_delta(out, d);
  // Masks rather than a condition, which compilers turn into a branch.
  const uint32_t small = static_cast<uint64_t>(d + 127) <= 254 ? 1u : 0u;
  const uint32_t keep = 0u - small;
  const uint32_t one = static_cast<uint8_t>(d);
  const uint32_t three = 0x80u | uint32_t{static_cast<uint16_t>(d)} << 8;
  store_le(out, (one & keep) | (three & ~keep));
  return 3 - 2 * size_t{small};
}

// The delta of x from prev as the stream defines it for each element width.
// 1-byte elements wrap modulo 256, 4- and 8-byte ones modulo their width;
// 2-byte elements take the exact difference of their signed values, so a
// jump from 32767 to -32768 is written as -65535.
template <class U>
inline int64_t delta_of(U x, U prev) {
  if constexpr (sizeof(U) == 1)
    return static_cast<int8_t>(static_cast<uint8_t>(x - prev));
  else if constexpr (sizeof(U) == 2)
    return int64_t{static_cast<int16_t>(x)} - int64_t{static_cast<int16_t>(prev)};
  else if constexpr (sizeof(U) == 4)
    return static_cast<int32_t>(static_cast<uint32_t>(x - prev));
  else
    return static_cast<int64_t>(static_cast<uint64_t>(x - prev));
}

// Where an encoding pass stands: the next element to code and its
// predecessor.
template <class U>
struct EncodeCursor {
  size_t next = 0;
  U prev = 0;
};

#if VESK_BYTE_OFFSET_SSE2
// Sixteen 4-byte elements whose deltas all fit one byte, coded in one step.
// Returns false (writing nothing) when any delta needs a wider field.
inline bool encode16_u32(const uint32_t *x, uint8_t *out) {
  const __m128i *a = reinterpret_cast<const __m128i *>(x);
  const __m128i *b = reinterpret_cast<const __m128i *>(x - 1);
  // d in -127..127  <=>  d + 127 <= 254 unsigned; SSE2 compares signed, so
  // both sides are moved by 2^31.
  const __m128i bias = _mm_set1_epi32(static_cast<int>(0x8000007Fu));
  const __m128i limit = _mm_set1_epi32(static_cast<int>(0x800000FEu));
  __m128i d0 = _mm_sub_epi32(_mm_loadu_si128(a + 0), _mm_loadu_si128(b + 0));
  __m128i d1 = _mm_sub_epi32(_mm_loadu_si128(a + 1), _mm_loadu_si128(b + 1));
  __m128i d2 = _mm_sub_epi32(_mm_loadu_si128(a + 2), _mm_loadu_si128(b + 2));
  __m128i d3 = _mm_sub_epi32(_mm_loadu_si128(a + 3), _mm_loadu_si128(b + 3));
  __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(_mm_add_epi32(d0, bias), limit),
                                          _mm_cmpgt_epi32(_mm_add_epi32(d1, bias), limit)),
                             _mm_or_si128(_mm_cmpgt_epi32(_mm_add_epi32(d2, bias), limit),
                                          _mm_cmpgt_epi32(_mm_add_epi32(d3, bias), limit)));
  if (_mm_movemask_epi8(bad) != 0)
    return false;
  const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(d0, d1), _mm_packs_epi32(d2, d3));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
  return true;
}

// The same for 2-byte elements.  The saturating subtraction keeps a true
// difference beyond the 16-bit range (say 32767 to -32768) out of range
// instead of letting it wrap to a small value.
inline bool encode16_u16(const uint16_t *x, uint8_t *out) {
  const __m128i *a = reinterpret_cast<const __m128i *>(x);
  const __m128i *b = reinterpret_cast<const __m128i *>(x - 1);
  const __m128i bias = _mm_set1_epi16(static_cast<short>(0x807F));
  const __m128i limit = _mm_set1_epi16(static_cast<short>(0x80FE));
  __m128i d0 = _mm_subs_epi16(_mm_loadu_si128(a + 0), _mm_loadu_si128(b + 0));
  __m128i d1 = _mm_subs_epi16(_mm_loadu_si128(a + 1), _mm_loadu_si128(b + 1));
  __m128i bad = _mm_or_si128(_mm_cmpgt_epi16(_mm_add_epi16(d0, bias), limit),
                             _mm_cmpgt_epi16(_mm_add_epi16(d1, bias), limit));
  if (_mm_movemask_epi8(bad) != 0)
    return false;
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packs_epi16(d0, d1));
  return true;
}
#endif

// Codes elements src[cur.next ..n) into out while a whole field still fits
// in cap bytes; returns the bytes written.  The caller resumes with the
// same cursor in a fresh buffer.
template <class U>
size_t encode(const U *src, size_t n, EncodeCursor<U> &cur, uint8_t *out, size_t cap) {
  size_t i = cur.next;
  U prev = cur.prev;
  size_t w = 0;
#if VESK_BYTE_OFFSET_SSE2
  if constexpr (sizeof(U) == 4 || sizeof(U) == 2) {
    // The vector step reads the predecessor from memory, so it starts at
    // the second element at the earliest.
    if (i == 0 && n != 0 && w + max_field <= cap) {
      w += put_delta(out + w, delta_of<U>(element(src, 0), prev));
      prev = element(src, 0);
      i = 1;
    }
    while (i + 16 <= n && w + 16 <= cap) {
      bool done;
      if constexpr (sizeof(U) == 4)
        done = encode16_u32(reinterpret_cast<const uint32_t *>(src + i), out + w);
      else
        done = encode16_u16(reinterpret_cast<const uint16_t *>(src + i), out + w);
      if (VESK_LIKELY(done)) {
        i += 16;
        w += 16;
        prev = element(src, i - 1);
        continue;
      }
      // A wide delta among the sixteen: code them one by one.
      const size_t stop = i + 16;
      while (i < stop && w + max_field <= cap) {
        w += put_narrow_delta(out + w, delta_of<U>(element(src, i), prev));
        prev = element(src, i++);
      }
    }
  }
#endif
  while (i < n && w + max_field <= cap) {
    w += put_narrow_delta(out + w, delta_of<U>(element(src, i), prev));
    prev = element(src, i++);
  }
  cur.next = i;
  cur.prev = prev;
  return w;
}

// ---------------------------------------------------------------- decoding

// How the running sum (Acc, 32 bits when the stored elements are at most
// 32 bits wide, else 64) becomes an output element of type Out.  The sum is
// the stored value modulo 2^32 or 2^64.  It is taken at its stored width
// (data_bits, signed when the stored data are) and then moved to the
// requested signedness by flipping the top bit of Out when the two differ,
// the same conversion as for uncompressed data.
template <class Out, class Acc>
struct Convert {
  static_assert(std::is_unsigned_v<Out> && std::is_unsigned_v<Acc>);
  Out flip = 0;         // 2^(n-1) when stored and requested signedness differ
  unsigned shift = 0;   // 64 - data_bits
  bool narrow = false;  // data_bits below the width of Out: extend first
  bool sign = false;    // the stored data are signed

  Convert(int data_bits, bool data_sign, bool elsign)
      : flip(data_sign != elsign ? static_cast<Out>(Out{1} << (8 * sizeof(Out) - 1)) : Out{0}),
        shift(64u - static_cast<unsigned>(data_bits)),
        narrow(static_cast<size_t>(data_bits) < 8 * sizeof(Out)),
        sign(data_sign) {}

  Out operator()(Acc acc) const {
    if (VESK_LIKELY(!narrow))
      return static_cast<Out>(static_cast<Out>(acc) ^ flip);
    const uint64_t a = static_cast<uint64_t>(acc) << shift;
    const uint64_t v = sign ? static_cast<uint64_t>(static_cast<int64_t>(a) >> shift) : a >> shift;
    return static_cast<Out>(static_cast<Out>(v) ^ flip);
  }
};

// Where a decoding pass stands: the running sum and the elements made.
template <class Acc>
struct DecodeCursor {
  Acc acc = 0;
  size_t produced = 0;
};

// One field at in (max_field readable bytes guaranteed); returns its length.
template <class Acc>
inline size_t take_field_unchecked(const uint8_t *in, Acc &acc) {
  const uint8_t b = in[0];
  const int16_t w = load_le<int16_t>(in + 1);
  const bool escaped = b == 0x80;
  if (VESK_UNLIKELY(escaped && w == static_cast<int16_t>(0x8000))) {
    const int32_t d = load_le<int32_t>(in + 3);
    if (d != static_cast<int32_t>(0x80000000u)) {
      acc += static_cast<Acc>(static_cast<int64_t>(d));
      return 7;
    }
    acc += static_cast<Acc>(load_le<uint64_t>(in + 7));
    return 15;
  }
  const int32_t d = escaped ? int32_t{w} : int32_t{static_cast<int8_t>(b)};
  acc += static_cast<Acc>(static_cast<int64_t>(d));
  return escaped ? 3 : 1;
}

// One field at in with only `left` bytes there; returns its length, or 0
// when the field does not end within them (acc untouched).
template <class Acc>
inline size_t take_field_checked(const uint8_t *in, size_t left, Acc &acc) {
  if (left >= max_field)
    return take_field_unchecked(in, acc);
  if (left < 1)
    return 0;
  if (in[0] != 0x80) {
    acc += static_cast<Acc>(static_cast<int64_t>(static_cast<int8_t>(in[0])));
    return 1;
  }
  if (left < 3)
    return 0;
  const int16_t w = load_le<int16_t>(in + 1);
  if (w != static_cast<int16_t>(0x8000)) {
    acc += static_cast<Acc>(static_cast<int64_t>(w));
    return 3;
  }
  if (left < 7)
    return 0;
  const int32_t d = load_le<int32_t>(in + 3);
  if (d != static_cast<int32_t>(0x80000000u)) {
    acc += static_cast<Acc>(static_cast<int64_t>(d));
    return 7;
  }
  return 0;  // a 64-bit field needs max_field bytes, more than are left
}

#if VESK_BYTE_OFFSET_SSE2
// Running sums of sixteen one-byte deltas, as 16-bit lanes: bytes 0-7 in
// lo and 8-15 in hi, each lane the sum of the deltas up to and including
// its own (at most 16 * 128 in size, so no lane overflows).
inline void prefix16(__m128i x, __m128i &lo, __m128i &hi) {
  lo = _mm_srai_epi16(_mm_unpacklo_epi8(x, x), 8);
  hi = _mm_srai_epi16(_mm_unpackhi_epi8(x, x), 8);
  lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 2));
  hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 2));
  lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 4));
  hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 4));
  lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 8));
  hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 8));
  const __m128i last_lo = _mm_shufflehi_epi16(lo, 0xFF);
  hi = _mm_add_epi16(hi, _mm_unpackhi_epi64(last_lo, last_lo));
}

inline bool has_escape16(__m128i x) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0x80)))) != 0;
}
#endif

// For eight bytes of one- and three-byte fields, of which the first
// `carry` (0 to 2) still belong to a field begun before them: which bytes
// start a field, given which bytes are 0x80, and how many bytes of the next
// eight the last field takes.
struct FieldStarts {
  uint8_t starts;
  uint8_t carry;
  uint8_t count;  // of fields starting in the eight bytes
};

inline constexpr auto field_starts = [] {
  struct Table {
    FieldStarts t[3][256];
    constexpr const FieldStarts *operator[](size_t i) const { return t[i]; }
  } table{};
  for (unsigned carry = 0; carry < 3; ++carry)
    for (unsigned esc = 0; esc < 256; ++esc) {
      unsigned i = carry, starts = 0;
      while (i < 8) {
        starts |= 1u << i;
        i += ((esc >> i) & 1u) != 0 ? 3 : 1;
      }
      table.t[carry][esc] = {static_cast<uint8_t>(starts), static_cast<uint8_t>(i - 8),
                             static_cast<uint8_t>(std::popcount(starts))};
    }
  return table;
}();

#if VESK_BYTE_OFFSET_SSE2
// Byte shuffles that move the 16-bit lanes named by an 8-bit set to the
// front of a vector, in order, and clear the others.
inline constexpr auto compact_lanes = [] {
  struct Table {
    alignas(16) uint8_t m[256][16];
  } table{};
  for (unsigned set = 0; set < 256; ++set) {
    unsigned o = 0;
    for (unsigned lane = 0; lane < 8; ++lane)
      if ((set >> lane) & 1u) {
        table.m[set][2 * o] = static_cast<uint8_t>(2 * lane);
        table.m[set][2 * o + 1] = static_cast<uint8_t>(2 * lane + 1);
        ++o;
      }
    for (unsigned b = 2 * o; b < 16; ++b)
      table.m[set][b] = 0x80;
  }
  return table;
}();

inline bool have_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}

// Windows of sixteen bytes of one- and three-byte fields into 2- or 4-byte
// elements whose stored width is their own: the deltas at the field starts
// are gathered to the front of a vector (a byte shuffle, hence SSSE3),
// summed in vector lanes and stored eight at a time.  Stops before a window
// with a wider field, near the end of the input (32 bytes must remain) and
// when fewer than 16 elements of room are left.
template <class Out>
__attribute__((target("ssse3"))) void decode_windows_ssse3(const uint8_t *in, size_t n, size_t &pos, Out *out,
                                                           size_t &produced, size_t cap, uint32_t &acc, Out flip) {
  static_assert(sizeof(Out) == 4 || sizeof(Out) == 2);
  size_t p = pos;
  size_t k = produced;
  const __m128i e80 = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i flipv = sizeof(Out) == 4 ? _mm_set1_epi32(static_cast<int>(flip))
                                         : _mm_set1_epi16(static_cast<short>(flip));
  __m128i accv = sizeof(Out) == 4 ? _mm_set1_epi32(static_cast<int>(acc)) : _mm_set1_epi16(static_cast<short>(acc));
  // Eight compacted deltas (count of them valid, the rest 0) become
  // elements at out + k.
  auto emit = [&](__m128i c, unsigned count) {
    __m128i *o = reinterpret_cast<__m128i *>(out + k);
    if constexpr (sizeof(Out) == 4) {
      __m128i w0 = _mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16);
      __m128i w1 = _mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16);
      w0 = _mm_add_epi32(w0, _mm_slli_si128(w0, 4));
      w1 = _mm_add_epi32(w1, _mm_slli_si128(w1, 4));
      w0 = _mm_add_epi32(w0, _mm_slli_si128(w0, 8));
      w1 = _mm_add_epi32(w1, _mm_slli_si128(w1, 8));
      w1 = _mm_add_epi32(w1, _mm_shuffle_epi32(w0, 0xFF));
      const __m128i r0 = _mm_add_epi32(accv, w0);
      const __m128i r1 = _mm_add_epi32(accv, w1);
      _mm_storeu_si128(o, _mm_xor_si128(r0, flipv));
      _mm_storeu_si128(o + 1, _mm_xor_si128(r1, flipv));
      accv = _mm_shuffle_epi32(r1, 0xFF);
    } else {
      c = _mm_add_epi16(c, _mm_slli_si128(c, 2));
      c = _mm_add_epi16(c, _mm_slli_si128(c, 4));
      c = _mm_add_epi16(c, _mm_slli_si128(c, 8));
      const __m128i r = _mm_add_epi16(accv, c);
      _mm_storeu_si128(o, _mm_xor_si128(r, flipv));
      const __m128i top = _mm_shufflehi_epi16(r, 0xFF);
      accv = _mm_unpackhi_epi64(top, top);
    }
    k += count;
  };
  while (k + 16 <= cap && p + 32 <= n) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p + 16));
    const __m128i escv = _mm_cmpeq_epi8(lo, e80);
    const uint32_t esc = static_cast<uint32_t>(_mm_movemask_epi8(escv)) |
                         static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, e80))) << 16;
    const uint32_t zero = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, _mm_setzero_si128()))) |
                          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, _mm_setzero_si128()))) << 16;
    const FieldStarts first = field_starts[0][esc & 0xFF];
    const FieldStarts second = field_starts[first.carry][(esc >> 8) & 0xFF];
    const uint32_t starts = uint32_t{first.starts} | uint32_t{second.starts} << 8;
    // Sixteen plain bytes go faster through the loop of the caller; a 32- or
    // 64-bit field is the caller's too.
    if ((esc & 0xFFFFu) == 0 || (esc & (zero >> 1) & (esc >> 2) & starts) != 0)
      break;
    const __m128i lo1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p + 1));
    const __m128i lo2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p + 2));
    const __m128i m0 = _mm_unpacklo_epi8(escv, escv);
    const __m128i m1 = _mm_unpackhi_epi8(escv, escv);
    const __m128i d0 = _mm_or_si128(_mm_and_si128(m0, _mm_unpacklo_epi8(lo1, lo2)),
                                    _mm_andnot_si128(m0, _mm_srai_epi16(_mm_unpacklo_epi8(lo, lo), 8)));
    const __m128i d1 = _mm_or_si128(_mm_and_si128(m1, _mm_unpackhi_epi8(lo1, lo2)),
                                    _mm_andnot_si128(m1, _mm_srai_epi16(_mm_unpackhi_epi8(lo, lo), 8)));
    emit(_mm_shuffle_epi8(d0, _mm_load_si128(reinterpret_cast<const __m128i *>(compact_lanes.m[first.starts]))),
         first.count);
    emit(_mm_shuffle_epi8(d1, _mm_load_si128(reinterpret_cast<const __m128i *>(compact_lanes.m[second.starts]))),
         second.count);
    p += 16 + second.carry;
  }
  if (k != produced) {
    acc = sizeof(Out) == 4 ? static_cast<uint32_t>(_mm_cvtsi128_si32(accv))
                           : static_cast<uint16_t>(_mm_cvtsi128_si32(accv));
  }
  pos = p;
  produced = k;
}
#endif

// Decodes complete fields from in[pos ..n) into out[cur.produced ..cap),
// advancing pos past them.  Stops when out is full or when the next field
// does not end inside the input; never reads at or beyond in + n and never
// writes at or beyond out + cap.
//
// Sixteen bytes without an escape become sixteen elements at once; windows
// of one- and three-byte fields go through the vector or the table step;
// what is left (wider fields, other element types, the last bytes) goes one
// field at a time.  Every step gives the values of the plain reference.
template <class Out, class Acc>
void decode(const uint8_t *in, size_t n, size_t &pos, Out *out, size_t cap, DecodeCursor<Acc> &cur,
            const Convert<Out, Acc> &conv) {
  size_t k = cur.produced;
  size_t p = pos;
  Acc acc = cur.acc;
  for (;;) {
#if VESK_BYTE_OFFSET_SSE2
    if constexpr (std::is_same_v<Acc, uint32_t> && (sizeof(Out) == 4 || sizeof(Out) == 2)) {
      if (!conv.narrow) {
        if constexpr (sizeof(Out) == 4) {
          const __m128i flip = _mm_set1_epi32(static_cast<int>(conv.flip));
          __m128i accv = _mm_set1_epi32(static_cast<int>(acc));
          bool moved = false;
          while (k + 16 <= cap && p + 16 <= n) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p));
            if (has_escape16(x))
              break;
            __m128i lo, hi;
            prefix16(x, lo, hi);
            const __m128i r0 = _mm_add_epi32(accv, _mm_srai_epi32(_mm_unpacklo_epi16(lo, lo), 16));
            const __m128i r1 = _mm_add_epi32(accv, _mm_srai_epi32(_mm_unpackhi_epi16(lo, lo), 16));
            const __m128i r2 = _mm_add_epi32(accv, _mm_srai_epi32(_mm_unpacklo_epi16(hi, hi), 16));
            const __m128i r3 = _mm_add_epi32(accv, _mm_srai_epi32(_mm_unpackhi_epi16(hi, hi), 16));
            __m128i *o = reinterpret_cast<__m128i *>(out + k);
            _mm_storeu_si128(o + 0, _mm_xor_si128(r0, flip));
            _mm_storeu_si128(o + 1, _mm_xor_si128(r1, flip));
            _mm_storeu_si128(o + 2, _mm_xor_si128(r2, flip));
            _mm_storeu_si128(o + 3, _mm_xor_si128(r3, flip));
            accv = _mm_shuffle_epi32(r3, 0xFF);
            p += 16;
            k += 16;
            moved = true;
          }
          if (moved)
            acc = static_cast<Acc>(_mm_cvtsi128_si32(accv));
        } else {
          const __m128i flip = _mm_set1_epi16(static_cast<short>(conv.flip));
          __m128i accv = _mm_set1_epi16(static_cast<short>(acc));
          bool moved = false;
          while (k + 16 <= cap && p + 16 <= n) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p));
            if (has_escape16(x))
              break;
            __m128i lo, hi;
            prefix16(x, lo, hi);
            const __m128i r0 = _mm_add_epi16(accv, lo);
            const __m128i r1 = _mm_add_epi16(accv, hi);
            __m128i *o = reinterpret_cast<__m128i *>(out + k);
            _mm_storeu_si128(o + 0, _mm_xor_si128(r0, flip));
            _mm_storeu_si128(o + 1, _mm_xor_si128(r1, flip));
            const __m128i top = _mm_shufflehi_epi16(r1, 0xFF);
            accv = _mm_unpackhi_epi64(top, top);
            p += 16;
            k += 16;
            moved = true;
          }
          // Only the low 16 bits of the sum matter for 2-byte output.
          if (moved)
            acc = static_cast<Acc>(static_cast<uint16_t>(_mm_cvtsi128_si32(accv)));
        }
      }
    }
#endif
#if VESK_BYTE_OFFSET_SSE2
    if constexpr (std::is_same_v<Acc, uint32_t> && (sizeof(Out) == 4 || sizeof(Out) == 2)) {
      if (!conv.narrow && have_ssse3()) {
        const size_t before = k;
        decode_windows_ssse3<Out>(in, n, p, out, k, cap, acc, conv.flip);
        if (k != before)
          continue;  // it stopped at plain bytes or a wide field: start over
      }
    }
    // Without a byte shuffle, or for other element sizes: six fields of
    // sixteen bytes of one- and three-byte fields, the usual mix of images
    // with high counts.  The field starts come from the escape mask, so no
    // branch depends on the data.
    if (k + 16 <= cap && p + 32 <= n) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p + 16));
      const __m128i e80 = _mm_set1_epi8(static_cast<char>(0x80));
      const uint32_t esc = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, e80))) |
                           static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, e80))) << 16;
      const uint32_t zero = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, _mm_setzero_si128()))) |
                            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, _mm_setzero_si128()))) << 16;
      const FieldStarts first = field_starts[0][esc & 0xFF];
      const FieldStarts second = field_starts[first.carry][(esc >> 8) & 0xFF];
      uint32_t starts = uint32_t{first.starts} | uint32_t{second.starts} << 8;
      // 0x80 0x00 0x80 at a field start opens a 32- or 64-bit field.
      const uint32_t wide = esc & (zero >> 1) & (esc >> 2);
      if ((wide & starts) == 0) {
        // Every sixteen such bytes hold at least six fields: those six are
        // decoded without a loop, and the next window begins at the
        // seventh start (in the next sixteen bytes when there are six).
        starts |= 1u << (16 + second.carry);
        // The delta each byte would give as the start of a field: the byte
        // itself, or after an escape the 16 bits behind it.
        const __m128i lo1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p + 1));
        const __m128i lo2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p + 2));
        const __m128i escv = _mm_cmpeq_epi8(lo, e80);
        const __m128i m0 = _mm_unpacklo_epi8(escv, escv);
        const __m128i m1 = _mm_unpackhi_epi8(escv, escv);
        const __m128i one0 = _mm_srai_epi16(_mm_unpacklo_epi8(lo, lo), 8);
        const __m128i one1 = _mm_srai_epi16(_mm_unpackhi_epi8(lo, lo), 8);
        const __m128i three0 = _mm_unpacklo_epi8(lo1, lo2);
        const __m128i three1 = _mm_unpackhi_epi8(lo1, lo2);
        alignas(16) int16_t delta[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(delta),
                        _mm_or_si128(_mm_and_si128(m0, three0), _mm_andnot_si128(m0, one0)));
        _mm_store_si128(reinterpret_cast<__m128i *>(delta + 8),
                        _mm_or_si128(_mm_and_si128(m1, three1), _mm_andnot_si128(m1, one1)));
        for (int f = 0; f < 6; ++f) {
          const unsigned j = static_cast<unsigned>(__builtin_ctz(starts));
          starts &= starts - 1;
          acc += static_cast<Acc>(static_cast<int64_t>(delta[j]));
          put_element(out, k + static_cast<size_t>(f), conv(acc));
        }
        k += 6;
        p += static_cast<size_t>(__builtin_ctz(starts));
        continue;
      }
    }
#endif
    // A burst of single elements where the input has room for any field,
    // then back to the vector step.
    const size_t burst = (cap - k) < 16 ? cap : k + 16;
    while (k < burst && p + max_field <= n) {
      p += take_field_unchecked(in + p, acc);
      put_element(out, k++, conv(acc));
    }
    if (k == cap || p + max_field > n)
      break;
  }
  // The last fields, each checked against the end of the input.
  while (k < cap) {
    const size_t len = take_field_checked(in + p, n - p, acc);
    if (len == 0)
      break;
    p += len;
    put_element(out, k++, conv(acc));
  }
  pos = p;
  cur.acc = acc;
  cur.produced = k;
}

// Counts the complete fields in in[0 ..n): the number of elements a stream
// of that many bytes holds.  *tail receives the bytes after the last
// complete field (0 for a stream that ends on a field boundary).
inline size_t count_fields(const uint8_t *in, size_t n, size_t *tail) {
  size_t count = 0;
  size_t p = 0;
#if VESK_BYTE_OFFSET_SSE2
  for (;;) {
    while (p + 16 <= n) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p));
      if (has_escape16(x))
        break;
      p += 16;
      count += 16;
    }
    // Step over fields up to the first byte of the next block.
    const size_t stop = p + 16;
    bool stepped = false;
    while (p < stop && p + max_field <= n) {
      uint32_t scratch = 0;
      p += take_field_unchecked(in + p, scratch);
      ++count;
      stepped = true;
    }
    if (!stepped)
      break;
  }
#endif
  for (;;) {
    uint64_t scratch = 0;
    const size_t len = take_field_checked(in + p, n - p, scratch);
    if (len == 0)
      break;
    p += len;
    ++count;
  }
  if (tail != nullptr)
    *tail = n - p;
  return count;
}

}  // namespace vesk::detail::byte_offset
