// A plain packed coder written straight from the stream layout, one
// element and one bit at a time, against which the fast coder is
// compared.  It shares no code with the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "vesk_alloc.h"
#include "vesk_flags.h"

namespace vesk_test {

struct PackedMode {
  size_t elsize = 4;
  bool elsign = false;
  unsigned compression = VESK_COMPRESS_PACKED;
  size_t dimfast = 0, dimmid = 0, dimslow = 0;
};

namespace packed_ref {

inline const int v1[8] = {0, 4, 5, 6, 7, 8, 16, 65};
inline const int v2[16] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 65};

struct Layout {
  bool v2;
  const int *widths;
  int header;
  int full;
  bool average;
  int clip;
  bool correlated;
  size_t F, M, S;
};

inline Layout layout_of(const PackedMode &m, size_t nelem) {
  Layout l{};
  l.v2 = (m.compression & 0xFF) == VESK_COMPRESS_PACKED_V2;
  l.widths = l.v2 ? v2 : v1;
  l.header = l.v2 ? 7 : 6;
  l.full = l.v2 ? 15 : 7;
  const bool dims = m.dimfast != 0 || m.dimmid != 0 || m.dimslow != 0;
  l.S = m.dimslow ? m.dimslow : 1;
  l.M = m.dimmid ? m.dimmid : 1;
  l.F = m.dimfast ? m.dimfast : nelem / (l.M * l.S);
  if (!dims)
    l.F = nelem, l.M = 1, l.S = 1;
  l.average = dims && (m.compression & VESK_FLAT_IMAGE) == 0;
  l.clip = l.average ? static_cast<int>(8 * m.elsize) : 0;
  l.correlated = (m.compression & VESK_UNCORRELATED_SECTIONS) == 0;
  return l;
}

inline uint64_t mask_of(int bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

// The value v of `bits` bits as a signed number.
inline int64_t signed_of(uint64_t v, int bits) {
  v &= mask_of(bits);
  if (bits < 64 && ((v >> (bits - 1)) & 1))
    return static_cast<int64_t>(v) - static_cast<int64_t>(uint64_t{1} << (bits - 1)) * 2;
  return static_cast<int64_t>(v);
}

// The indices of the already coded neighbours of element i.
inline std::vector<size_t> neighbours(const Layout &l, size_t i) {
  const size_t F = l.F, D = l.F * l.M;
  const size_t f = i % F, m = (i / F) % l.M, s = i / D;
  std::vector<size_t> n;
  if (m == 0) {
    if (f > 0)
      n.push_back(i - 1);
    else if (s > 0)
      n.push_back(i - D);
    return n;
  }
  // Left, up-right, up, up-left; then, from the previous section, the
  // same place (where there is a left neighbour) and the three above it.
  std::vector<size_t> above;
  if (f < F - 1)
    above.push_back(i - F + 1);
  above.push_back(i - F);
  if (f > 0 && f < F - 1)
    above.push_back(i - F - 1);
  if (f > 0)
    n.push_back(i - 1);
  n.insert(n.end(), above.begin(), above.end());
  if (s > 0 && l.correlated) {
    if (f > 0)
      n.push_back(i - D);
    for (size_t j : above)
      n.push_back(j - D);
  }
  return n;
}

// The rounded average of the neighbours' values (bit patterns of elsize
// bytes), as a signed number.
inline int64_t neighbour_average(const Layout &l, const std::vector<uint64_t> &values, size_t i, size_t elsize) {
  const std::vector<size_t> n = neighbours(l, i);
  if (n.empty())
    return 0;
  const int bits = static_cast<int>(8 * elsize);
  const int word = elsize == 8 ? 64 : 32;
  uint64_t sum = 0;
  for (size_t j : n)
    sum += values[j] & mask_of(bits);
  int64_t s = elsize <= 2 ? signed_of(sum, bits) : signed_of(sum, word);
  const int64_t c = static_cast<int64_t>(n.size());
  if (c == 1)
    return s;
  int shift = c == 2 ? 1 : c == 4 ? 2 : 3;
  if (elsize <= 2)
    return (s + c / 2) >> shift;  // no overflow: s is within 16 bits
  // The rounding term is added modulo the word.
  return signed_of(static_cast<uint64_t>(s) + static_cast<uint64_t>(c / 2), word) >> shift;
}

class BitWriter {
 public:
  void put(uint64_t v, int bits) {
    for (int b = 0; b < bits; ++b) {
      if (count_ % 8 == 0)
        bytes_.push_back(0);
      if (b < 64 && ((v >> b) & 1))
        bytes_.back() |= static_cast<uint8_t>(1u << (count_ % 8));
      ++count_;
    }
  }
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t count_ = 0;
};

}  // namespace packed_ref

// The whole stream for the elements (bit patterns in the low 8 * elsize
// bits), its last byte completed with zero bits.
inline std::vector<uint8_t> packed_reference_encode(const std::vector<uint64_t> &values, const PackedMode &mode) {
  using namespace packed_ref;
  const size_t nelem = values.size();
  const Layout l = layout_of(mode, nelem);
  const int n = static_cast<int>(8 * mode.elsize);
  const uint64_t b = mode.elsign ? uint64_t{1} << (n - 1) : 0;
  const bool two_words = mode.elsize == 8;
  // Internal words: (x + b) mod 2^n, sign-extended to 32 bits for 1- and
  // 2-byte elements.
  auto internal = [&](uint64_t x) -> uint64_t {
    const uint64_t v = (x + b) & mask_of(n);
    if (mode.elsize <= 2)
      return static_cast<uint32_t>(signed_of(v, n));
    return v;
  };

  struct Pending {
    uint64_t diff;
    int code;
  };
  std::deque<Pending> ring;
  BitWriter out;
  out.put(nelem & 0xFFFFFFFFu, 64);
  out.put(0, 64);
  out.put(0, 64);
  out.put(0, 64);

  auto code_one = [&](uint32_t e, uint32_t p, uint32_t d) {
    const int32_t sd = static_cast<int32_t>(d);
    if (sd == 0)
      return 0;
    if ((e > p && sd < 0) || (e < p && sd > 0))
      return l.full;
    for (int c = 1; c < l.full; ++c) {
      const int64_t lo = -(int64_t{1} << (l.widths[c] - 1)), hi = (int64_t{1} << (l.widths[c] - 1)) - 1;
      if (sd >= lo && sd <= hi)
        return c;
    }
    return l.full;
  };

  auto write_chunk = [&]() {
    const int h = l.header;
    const size_t pending = ring.size();
    int s = ring[0].code;
    int k = 0;
    long cost = h + l.widths[s];
    while ((size_t{2} << k) <= pending) {
      const size_t half = size_t{1} << k;
      int t = 0;
      for (size_t j = half; j < 2 * half; ++j)
        t = ring[j].code > t ? ring[j].code : t;
      const long next = l.widths[t] * static_cast<long>(half);
      const int m = s > t ? s : t;
      const long merged = h + 2L * l.widths[m] * static_cast<long>(half);
      if (cost + h + next < merged)
        break;
      s = m;
      ++k;
      cost = merged;
    }
    out.put(static_cast<uint64_t>(s * 8 + k), h);
    for (size_t j = 0; j < (size_t{1} << k); ++j) {
      const uint64_t d = ring.front().diff;
      ring.pop_front();
      if (s == 0)
        continue;
      if (s != l.full) {
        out.put(d, l.widths[s]);
      } else if (l.clip != 0) {
        out.put(d, l.clip);
      } else {
        out.put(d & 0xFFFFFFFFu, 32);
        out.put(two_words ? d >> 32 : 0, 32);
        out.put(0, 1);
      }
    }
  };

  uint64_t prediction = b;  // the first: b, not sign-extended
  for (size_t i = 0; i < nelem; ++i) {
    const uint64_t e = internal(values[i]);
    if (i > 0) {
      if (l.average)
        prediction = internal(static_cast<uint64_t>(neighbour_average(l, values, i, mode.elsize)));
      else
        prediction = internal(values[i - 1]);
    }
    Pending p{};
    if (!two_words) {
      const uint32_t d = static_cast<uint32_t>(e) - static_cast<uint32_t>(prediction);
      p.diff = d;
      p.code = code_one(static_cast<uint32_t>(e), static_cast<uint32_t>(prediction), d);
    } else {
      const uint64_t d = e - prediction;
      p.diff = d;
      const int64_t sd = static_cast<int64_t>(d);
      if (sd >= INT32_MIN && sd <= INT32_MAX)
        p.code = code_one(static_cast<uint32_t>(e), static_cast<uint32_t>(prediction), static_cast<uint32_t>(d));
      else
        p.code = l.full;
    }
    ring.push_back(p);
    if (ring.size() == 128)
      write_chunk();
  }
  while (!ring.empty())
    write_chunk();
  return out.bytes();
}

struct PackedDecoded {
  std::vector<uint64_t> values;  // bit patterns, elsize bytes wide
  int err = 0;                   // 0, VESK_ERR_FILEREAD or VESK_ERR_FORMAT
  uint64_t bits_used = 0;        // from the reserved field on
};

// Decodes nelem elements from `in`, which begins at the reserved field.
inline PackedDecoded packed_reference_decode(const std::vector<uint8_t> &in, size_t nelem, const PackedMode &mode) {
  using namespace packed_ref;
  PackedDecoded r;
  const Layout l = layout_of(mode, nelem);
  const int n = static_cast<int>(8 * mode.elsize);
  const uint64_t B = mode.elsign ? uint64_t{1} << (n - 1) : 0;
  const int word = mode.elsize == 8 ? 64 : 32;
  uint64_t pos = 0;
  auto get = [&](int bits, uint64_t *v) {
    if (pos + static_cast<uint64_t>(bits) > 8 * static_cast<uint64_t>(in.size()))
      return false;
    *v = 0;
    for (int b = 0; b < bits; ++b, ++pos)
      if (b < 64 && ((in[pos / 8] >> (pos % 8)) & 1))
        *v |= uint64_t{1} << b;
    return true;
  };
  uint64_t scratch = 0;
  if (!get(64, &scratch)) {
    r.err = VESK_ERR_FILEREAD;
    return r;
  }
  // The widest code a writer gives elements of this size: bytes differ
  // by at most 9 bits.
  int widest = l.full - 1;
  for (int c = 1; c < l.full; ++c)
    if (l.widths[c] >= n + 1) {
      widest = c;
      break;
    }
  uint64_t sum = B;
  while (r.values.size() < nelem) {
    uint64_t header = 0;
    if (!get(l.header, &header)) {
      r.err = VESK_ERR_FILEREAD;
      break;
    }
    const int code = static_cast<int>(header >> 3);
    if (code != l.full && code > widest) {
      r.err = VESK_ERR_FORMAT;
      break;
    }
    size_t count = size_t{1} << (header & 7);
    const int w = code == l.full ? (l.clip ? l.clip : 65) : l.widths[code];
    for (size_t j = 0; j < count && r.values.size() < nelem; ++j) {
      uint64_t delta = 0;
      if (w > 0) {
        if (w <= 32) {
          uint64_t v = 0;
          if (!get(w, &v)) {
            r.err = VESK_ERR_FILEREAD;
            break;
          }
          delta = static_cast<uint64_t>(signed_of(v, w));
        } else {
          uint64_t lo = 0, hi = 0, last = 0;
          if (!get(32, &lo) || !get(32, &hi) || (w == 65 && !get(1, &last))) {
            r.err = VESK_ERR_FILEREAD;
            break;
          }
          delta = word == 64 ? lo | hi << 32 : lo;
        }
      }
      // Prediction plus the entry, modulo the element; the delivered
      // element is that sum less B.
      const size_t i = r.values.size();
      uint64_t prediction = sum;
      if (l.average && i > 0)
        prediction = (static_cast<uint64_t>(neighbour_average(l, r.values, i, mode.elsize)) + B) & mask_of(n);
      sum = (prediction + delta) & mask_of(n);
      r.values.push_back((sum - B) & mask_of(n));
    }
    if (r.err != 0)
      break;
  }
  r.bits_used = pos;
  return r;
}

}  // namespace vesk_test
