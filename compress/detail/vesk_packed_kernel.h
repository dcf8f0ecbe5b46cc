// The packed codec's arithmetic: internal values, size codes, neighbour
// averages, the chunk choice, and the walk over an array's rows, shared by
// the fast coder (packed.cpp) and kept apart from the file object.
//
// Element values inside the coder.  With n = 8 * elsize and b = 2^(n-1)
// for signed arrays (else 0), an element x becomes (x + b) mod 2^n; 1- and
// 2-byte values are then sign-extended from bit n-1 to a 32-bit word, and
// 8-byte values take two words.  Differences are taken between such words.
// The reader never needs b: the prediction it starts from and the value it
// subtracts cancel, so an element is its prediction (from the elements
// already delivered) plus the entry, modulo 2^n.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vesk::detail::packed {

static_assert(std::endian::native == std::endian::little, "the codec assumes a little-endian host");

inline constexpr int v1_widths[8] = {0, 4, 5, 6, 7, 8, 16, 65};
inline constexpr int v2_widths[16] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 65};
inline constexpr size_t ring_size = 128;
inline constexpr size_t header_bits = 256;

// What a version fixes: the table, the chunk header width, the full-width
// code, and the size code of a difference needing b signed bits (1 to 33).
struct Version {
  const int *widths;
  int header;
  unsigned full;
  uint8_t code_of_bits[34];
};

constexpr Version make_version(bool v2) {
  Version v{v2 ? v2_widths : v1_widths, v2 ? 7 : 6, v2 ? 15u : 7u, {}};
  for (int b = 0; b < 34; ++b) {
    unsigned code = v.full;
    for (unsigned c = 1; c < v.full; ++c)
      if (v.widths[c] >= b) {
        code = c;
        break;
      }
    v.code_of_bits[b] = static_cast<uint8_t>(code);
  }
  return v;
}

inline constexpr Version version1 = make_version(false);
inline constexpr Version version2 = make_version(true);

// The widest size code (other than the full-width one) that a writer can
// give elements of elsize bytes: the first whose width holds any difference
// of two of them (9 bits for bytes), or every code when none does below
// the full width.
inline unsigned widest_code(const Version &v, size_t elsize) {
  const int need = static_cast<int>(8 * elsize) + 1;
  for (unsigned c = 1; c < v.full; ++c)
    if (v.widths[c] >= need)
      return c;
  return v.full - 1;
}

// The element's machine word for the coder: one 32-bit word, or 64 bits
// for 8-byte elements.
template <class U>
using Word = std::conditional_t<sizeof(U) == 8, uint64_t, uint32_t>;

template <class U>
inline U load(const U *a, size_t i) {
  U v;
  std::memcpy(&v, a + i, sizeof v);
  return v;
}

template <class U>
inline void store(U *a, size_t i, U v) {
  std::memcpy(a + i, &v, sizeof v);
}

// The value of a neighbour in the sums: 1- and 2-byte elements unsigned,
// wider ones as their two's-complement words (the same bits modulo 2^32).
template <class U>
inline Word<U> sum_value(U x) {
  return static_cast<Word<U>>(x);
}

// The rounded average of c neighbours (1, 2, 4 or 8; shift = log2 c) whose
// sum modulo the word is s.  For 1- and 2-byte elements the sum is first
// reduced modulo 2^n and sign-extended, so four neighbours of 40000 in
// 16 bits average 7232: the writer and the reader agree on it.
template <class U>
inline Word<U> average(Word<U> s, int c, int shift) {
  using S = std::make_signed_t<Word<U>>;
  if constexpr (sizeof(U) <= 2) {
    const int32_t v = static_cast<std::make_signed_t<U>>(static_cast<U>(s));
    return static_cast<uint32_t>(c == 1 ? v : (v + c / 2) >> shift);
  } else {
    return c == 1 ? s : static_cast<Word<U>>(static_cast<S>(s + static_cast<Word<U>>(c / 2)) >> shift);
  }
}

// The average of four neighbours, the left one and the sum of the other
// three, which do not depend on the element just coded.
template <class U>
inline Word<U> average4(Word<U> left, Word<U> rest) {
  if constexpr (sizeof(U) <= 2)
    return average<U>(left + rest, 4, 2);
  else
    return static_cast<Word<U>>(static_cast<std::make_signed_t<Word<U>>>(left + (rest + 2)) >> 2);
}

// The internal value of an element or of an average (taken modulo 2^n);
// flip is b, in the top word for 8-byte elements.
template <class U>
inline Word<U> internal(Word<U> x, Word<U> flip) {
  if constexpr (sizeof(U) <= 2)
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<std::make_signed_t<U>>(static_cast<U>(x ^ flip))));
  else
    return x ^ flip;
}

// The size code of the one-word difference d = e - l (mod 2^32).  When
// the unsigned order of e and l disagrees with the sign of d, the true
// difference needs 33 bits: the full-width code.
inline unsigned code_one_word(const Version &v, uint32_t e, uint32_t l, uint32_t d) {
  const bool negative = static_cast<int32_t>(d) < 0;
  const uint32_t mag = d ^ static_cast<uint32_t>(static_cast<int32_t>(d) >> 31);
  const unsigned code = v.code_of_bits[33 - std::countl_zero(mag)];
  // e > l with d < 0, or e < l with d > 0 (d = 0 means e = l).
  const unsigned chosen = (e > l) == negative ? v.full : code;
  return chosen & (0u - static_cast<unsigned>(d != 0));
}

// The size code of a difference of elements of type U.  An 8-byte
// difference that fits in 32 signed bits takes the code of its low words;
// the stored difference stays the 64-bit one.
template <class U>
inline unsigned code_of(const Version &v, Word<U> e, Word<U> l, Word<U> d) {
  if constexpr (sizeof(U) == 8) {
    if (static_cast<int64_t>(d) != static_cast<int32_t>(d))
      return v.full;
    return code_one_word(v, static_cast<uint32_t>(e), static_cast<uint32_t>(l), static_cast<uint32_t>(d));
  } else {
    return code_one_word(v, e, l, d);
  }
}

// A size code in the writer's arrays: a type of its own, whose stores the
// compiler need not take for stores into anything else.
enum class SizeCode : uint8_t {};

// The chunk to write next from the pending size codes (ring order, oldest
// at codes[start]): the size code *size and 2^*k entries.  A chunk doubles
// while one chunk of the wider code costs no more bits than two chunks; the
// full-width code counts 65 bits here even when entries are clipped.
// largest(j, k) gives the largest size code of the 2^k pending differences
// that begin j places after the oldest.
template <class Largest>
inline void choose_chunk(const Version &v, unsigned oldest, size_t pending, Largest &&largest, unsigned *size,
                         unsigned *k) {
  unsigned s = oldest;
  unsigned kk = 0;
  const long h = v.header;
  long cost = h + v.widths[s];
  while ((size_t{2} << kk) <= pending) {
    const size_t half = size_t{1} << kk;
    const unsigned t = largest(half, kk);
    const long next = static_cast<long>(v.widths[t]) * static_cast<long>(half);
    const unsigned m = s > t ? s : t;
    const long merged = h + 2 * static_cast<long>(v.widths[m]) * static_cast<long>(half);
    if (cost + h + next < merged)
      break;
    s = m;
    ++kk;
    cost = merged;
  }
  *size = s;
  *k = kk;
}

// Where the walk over an array stands: the next element's index and
// position, and the value of the element before it.
template <class U>
struct Position {
  size_t i = 0, f = 0, m = 0, s = 0;
  Word<U> left = 0;
};

// The shape of an array with averaging: F elements a row, D a section.
struct Shape {
  size_t F = 0, M = 0, S = 0, D = 0;
  bool correlated = true;
};

// Walks elements [pos.i, end) of an array with averaging in order, giving
// each its neighbours' average a: left = step(i, a) returns the element's
// value (read from the source when coding, formed when decoding; the array
// holds it afterwards) and the walk predicts the next element from it.
// The neighbours are read from `array`, which holds every element before i.
// Interior elements of a row keep their neighbours in registers.
// A writer may take runs of such interior elements in bulk: run(i, n)
// codes elements i to i + n - 1 from the array alone, since their values
// are known beforehand.
template <class U, class Step, class Run = std::nullptr_t>
inline void walk(const U *array, const Shape &sh, Position<U> &pos, size_t end, Step &&step, Run run = nullptr) {
  using W = Word<U>;
  size_t i = pos.i, f = pos.f, m = pos.m, s = pos.s;
  W left = pos.left;
  const size_t F = sh.F;
  const bool prev_section = sh.correlated;
  while (i < end) {
    const size_t row_end = i - f + F;
    const size_t stop = end < row_end ? end : row_end;
    if (f == 0) {
      // The first element of a row.
      W a = 0;
      if (m == 0) {
        if (s > 0)
          a = average<U>(sum_value(load(array, i - sh.D)), 1, 0);  // same place, previous section
      } else {
        W sum = sum_value(load(array, i - F));
        int c = 1;
        if (F > 1) {
          sum += sum_value(load(array, i - F + 1));
          ++c;
        }
        if (s > 0 && prev_section) {
          sum += sum_value(load(array, i - F - sh.D));
          ++c;
          if (F > 1) {
            sum += sum_value(load(array, i - F + 1 - sh.D));
            ++c;
          }
        }
        a = average<U>(sum, c, std::countr_zero(static_cast<unsigned>(c)));
      }
      left = step(i, a);
      ++i;
      ++f;
    }
    if (m == 0) {
      // The first row of a section: each element from its left neighbour.
      for (; i < stop; ++i, ++f)
        left = step(i, average<U>(left, 1, 0));
    } else if (!(s > 0 && prev_section)) {
      // Left, up-right, up and up-left; the last column only left and up.
      const size_t inner = stop < row_end - 1 ? stop : row_end - 1;
      if constexpr (!std::is_same_v<Run, std::nullptr_t>) {
        if (i < inner) {
          run(i, inner - i);
          f += inner - i;
          i = inner;
          left = sum_value(load(array, i - 1));
        }
      }
      if (i < inner) {
        const U *up = array + (i - F);
        W ul = sum_value(load(array, i - F - 1));
        W u = sum_value(load(up, size_t{0}));
        const size_t n = inner - i;
        for (size_t j = 0; j < n; ++j) {
          const W ur = sum_value(load(up, j + 1));
          left = step(i + j, average4<U>(left, ur + u + ul));
          ul = u;
          u = ur;
        }
        i += n;
        f += n;
      }
      if (i < stop) {  // the last column
        const W sum = left + sum_value(load(array, i - F));
        left = step(i, average<U>(sum, 2, 1));
        ++i;
        ++f;
      }
    } else {
      // Eight neighbours: the four of this section and the same four
      // places of the previous one; the last column four.
      const size_t D = sh.D;
      const size_t inner = stop < row_end - 1 ? stop : row_end - 1;
      for (; i < inner; ++i, ++f) {
        const W rest = sum_value(load(array, i - F + 1)) + sum_value(load(array, i - F)) +
                       sum_value(load(array, i - F - 1)) + sum_value(load(array, i - D)) +
                       sum_value(load(array, i - F + 1 - D)) + sum_value(load(array, i - F - D)) +
                       sum_value(load(array, i - F - 1 - D));
        left = step(i, average<U>(left + rest, 8, 3));
      }
      if (i < stop) {
        const W sum = left + sum_value(load(array, i - F)) + sum_value(load(array, i - D)) +
                      sum_value(load(array, i - F - D));
        left = step(i, average<U>(sum, 4, 2));
        ++i;
        ++f;
      }
    }
    if (f == F) {
      f = 0;
      if (++m == sh.M) {
        m = 0;
        ++s;
      }
    }
  }
  pos.i = i;
  pos.f = f;
  pos.m = m;
  pos.s = s;
  pos.left = left;
}

}  // namespace vesk::detail::packed
