// A plain byte-offset coder written straight from the field table, one
// element and one byte at a time, against which the fast kernels are
// compared.  It shares no code with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk_test {

// Elements are given as their bit patterns in the low 8 * elsize bits.
inline std::vector<uint8_t> reference_encode(const std::vector<uint64_t> &values, size_t elsize) {
  std::vector<uint8_t> out;
  auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const int bits = static_cast<int>(8 * elsize);
  const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  auto as_signed = [&](uint64_t v) {
    v &= mask;
    if (bits < 64 && (v >> (bits - 1)) != 0)
      return static_cast<int64_t>(v | ~mask);
    return static_cast<int64_t>(v);
  };
  uint64_t prev = 0;
  for (uint64_t x : values) {
    int64_t d;
    if (elsize == 2)
      d = as_signed(x) - as_signed(prev);  // the exact difference
    else
      d = as_signed(x - prev);             // modulo the element width
    if (d >= -127 && d <= 127) {
      put(static_cast<uint64_t>(d), 1);
    } else if (d >= -32767 && d <= 32767) {
      put(0x80, 1);
      put(static_cast<uint64_t>(d), 2);
    } else if (d >= -2147483647LL && d <= 2147483647LL) {
      put(0x80, 1);
      put(0x8000, 2);
      put(static_cast<uint64_t>(d), 4);
    } else {
      put(0x80, 1);
      put(0x8000, 2);
      put(0x80000000u, 4);
      put(static_cast<uint64_t>(d), 8);
    }
    prev = x;
  }
  return out;
}

struct ReferenceDecoded {
  std::vector<uint64_t> values;  // bit patterns, elsize bytes wide
  bool short_data = false;        // the stream ended before nelem fields
  size_t consumed = 0;  // bytes read, a partial last field included
  size_t complete = 0;  // bytes of the complete fields
};

// Reads nelem fields; the sum is taken at the stored width data_bits and
// moved to the requested signedness as for uncompressed data.
inline ReferenceDecoded reference_decode(const std::vector<uint8_t> &in, size_t nelem, size_t elsize,
                                         bool elsign, int data_bits, bool data_sign) {
  ReferenceDecoded r;
  size_t p = 0;
  auto get = [&](int bytes, uint64_t *v) {
    if (in.size() - p < static_cast<size_t>(bytes))
      return false;
    *v = 0;
    for (int i = 0; i < bytes; ++i)
      *v |= uint64_t{in[p + i]} << (8 * i);
    p += bytes;
    return true;
  };
  auto sext = [](uint64_t v, int bits) {
    if (bits == 64)
      return v;
    const uint64_t sign = uint64_t{1} << (bits - 1);
    v &= (uint64_t{1} << bits) - 1;
    return (v ^ sign) - sign;
  };
  uint64_t acc = 0;
  const int n = static_cast<int>(8 * elsize);
  for (size_t e = 0; e < nelem; ++e) {
    uint64_t f;
    int64_t d;
    if (!get(1, &f)) {
      r.short_data = true;
      break;
    }
    if (f != 0x80) {
      d = static_cast<int64_t>(sext(f, 8));
    } else if (!get(2, &f)) {
      r.short_data = true;
      break;
    } else if (f != 0x8000) {
      d = static_cast<int64_t>(sext(f, 16));
    } else if (!get(4, &f)) {
      r.short_data = true;
      break;
    } else if (f != 0x80000000u) {
      d = static_cast<int64_t>(sext(f, 32));
    } else if (!get(8, &f)) {
      r.short_data = true;
      break;
    } else {
      d = static_cast<int64_t>(f);
    }
    acc += static_cast<uint64_t>(d);
    uint64_t v = acc;
    if (data_bits < 64)
      v = data_sign ? sext(v, data_bits) : v & ((uint64_t{1} << data_bits) - 1);
    if (data_sign != elsign)
      v ^= uint64_t{1} << (n - 1);
    if (n < 64)
      v &= (uint64_t{1} << n) - 1;
    r.values.push_back(v);
    r.complete = p;
  }
  r.consumed = p;
  return r;
}

}  // namespace vesk_test
