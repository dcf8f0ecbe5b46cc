// One pass over a decoded array at the speed of memory.  The common case,
// 32-bit counts, signed or not, has vector kernels (AVX-512 or AVX2, chosen
// at run time by what the processor has) whose loops hold no branch; every other kind, and
// every processor, has the portable loop, which computes the same sums.
//
// The variance is taken from sums about a shift: a value sampled from the
// array before the pass, near its mean, so that the sum of squares does
// not dwarf the variance and lose it to rounding.  The elements are summed
// in blocks, each in several lanes; the blocks' sums are then added with
// compensation.  For integers of up to 32 bits every value less
// the shift is exact in a double, and so is a block's sum of them.
#include "cli_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <type_traits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VESK_STATS_X86 1
#endif

namespace vesk_cli {
namespace {

// Elements per block: a block's sums of values less the shift stay exact
// in a double (a block adds at most 65536 of them, each below 2^32 in size).
constexpr size_t kBlock = 65536;

// How far ahead the vector kernels ask for the array: 4 KiB.  Their loops
// do enough work a step that the processor's own prefetching falls behind
// and the scan would run at half the speed of memory.
constexpr size_t kAhead = 1024;

// A sum that keeps the low-order bits its additions round away (Neumaier).
struct CompensatedSum {
  double sum = 0, carry = 0;
  void add(double x) {
    const double t = sum + x;
    carry += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
    sum = t;
  }
  double value() const { return sum + carry; }
};

// The overload value as a threshold in the element's own type, so that the
// comparison is exact: v >= o for an integer v is v >= ceil(o).
template <typename T>
struct Overload {
  using Compare = std::conditional_t<std::is_floating_point_v<T>, double, T>;
  Compare threshold{};
  bool use = false;  // an overload value within the type's range

  explicit Overload(const double *overload) {
    if (overload == nullptr || std::isnan(*overload))
      return;
    if constexpr (std::is_floating_point_v<T>) {
      threshold = *overload;
      use = true;
    } else {
      const double c = std::ceil(*overload);
      if (c > static_cast<double>(std::numeric_limits<T>::max()))
        return;
      threshold = c <= static_cast<double>(std::numeric_limits<T>::min())
                      ? std::numeric_limits<T>::min()
                      : static_cast<T>(c);
      use = true;
    }
  }
};

// What a pass finds in one block, or in the whole array.
template <typename T>
struct Findings {
  T minimum, maximum;
  size_t masked = 0, overloaded = 0;
  double sum = 0, squares = 0;  // of value - shift, over unmasked values

  Findings() {
    if constexpr (std::is_floating_point_v<T>) {
      minimum = std::numeric_limits<T>::infinity();
      maximum = -std::numeric_limits<T>::infinity();
    } else {
      minimum = std::numeric_limits<T>::max();
      maximum = std::numeric_limits<T>::min();
    }
  }
};

// A value near the mean, from up to 64 unmasked elements spread over the
// array; whole for integers, so that every value less it stays exact.
template <typename T>
double pick_shift(const T *p, size_t n) {
  double sum = 0;
  size_t taken = 0;
  const size_t step = n / 64 + 1;
  for (size_t i = 0; i < n; i += step) {
    const double v = static_cast<double>(p[i]);
    if (v >= 0 && std::isfinite(v)) {
      sum += v;
      ++taken;
    }
  }
  if (taken == 0)
    return 0;
  const double mean = sum / static_cast<double>(taken);
  return std::is_floating_point_v<T> ? mean : std::nearbyint(mean);
}

template <typename T>
bool is_masked(T v) {
  if constexpr (std::is_floating_point_v<T>)
    return !(v >= 0);  // negative or not a number
  else if constexpr (std::is_signed_v<T>)
    return v < 0;
  else
    return false;
}

// Elements of 8 and 16 bits: every sum is an exact integer (a value less
// the shift fits in 32 bits, its square in 64, and a block's sums in a
// double), and integer sums may be added in any order, so the compiler
// turns this loop into vector code by itself.
template <typename T>
inline __attribute__((always_inline)) void scan_small(const T *p, size_t n, const Overload<T> &over,
                                                      double shift, Findings<T> *f) {
  static_assert(sizeof(T) <= 2 && std::is_integral_v<T>);
  T mn = f->minimum, mx = f->maximum;
  uint32_t masked = 0, overloaded = 0;
  int64_t sum = 0;
  uint64_t squares = 0;
  const T threshold = over.threshold;
  const uint32_t use = over.use;
  const int32_t k = static_cast<int32_t>(shift);
  for (size_t i = 0; i < n; ++i) {
    const T v = p[i];
    mn = v < mn ? v : mn;
    mx = v > mx ? v : mx;
    const uint32_t m = is_masked(v);
    masked += m;
    overloaded += (v >= threshold) & use & (m ^ 1u);
    const int32_t d = m ? 0 : static_cast<int32_t>(v) - k;
    sum += d;
    squares += static_cast<uint64_t>(static_cast<int64_t>(d) * d);
  }
  f->minimum = mn;
  f->maximum = mx;
  f->masked += masked;
  f->overloaded += overloaded;
  f->sum += static_cast<double>(sum);
  f->squares += static_cast<double>(squares);
}

// Each kind of small element compiled for AVX2 too, where the vector
// instructions for 16-bit minima and 64-bit products are, and chosen when
// the program is loaded.
#if defined(VESK_STATS_X86) && defined(__ELF__) && !defined(__clang__)
#define VESK_STATS_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VESK_STATS_CLONES
#endif
#define VESK_STATS_SMALL(TYPE)                                                                \
  VESK_STATS_CLONES void scan_small_kind(const TYPE *p, size_t n, const Overload<TYPE> &over, \
                                         double shift, Findings<TYPE> *f) {                   \
    scan_small(p, n, over, shift, f);                                                         \
  }
VESK_STATS_SMALL(int8_t)
VESK_STATS_SMALL(uint8_t)
VESK_STATS_SMALL(int16_t)
VESK_STATS_SMALL(uint16_t)
#undef VESK_STATS_SMALL

// The portable loop over n elements of one block, adding to its findings.
template <typename T>
void scan_portable(const T *p, size_t n, const Overload<T> &over, double shift, Findings<T> *f) {
  if constexpr (sizeof(T) <= 2 && std::is_integral_v<T>) {
    scan_small_kind(p, n, over, shift, f);
    return;
  }
  constexpr size_t kLanes = 4;
  // Locals, not the record's fields: the compiler must assume that a store
  // through f may change the array when both hold the same type.
  T mn = f->minimum, mx = f->maximum;
  size_t masked = 0, overloaded = 0;
  double sum[kLanes] = {}, squares[kLanes] = {};
  for (size_t i = 0; i < n; ++i) {
    const T v = p[i];
    mn = v < mn ? v : mn;
    mx = v > mx ? v : mx;
    const bool m = is_masked(v);
    masked += m;
    overloaded += over.use && !m && static_cast<typename Overload<T>::Compare>(v) >= over.threshold;
    const double d = m ? 0.0 : static_cast<double>(v) - shift;
    sum[i % kLanes] += d;
    squares[i % kLanes] += d * d;
  }
  f->minimum = mn;
  f->maximum = mx;
  f->masked += masked;
  f->overloaded += overloaded;
  f->sum += (sum[0] + sum[1]) + (sum[2] + sum[3]);
  f->squares += (squares[0] + squares[1]) + (squares[2] + squares[3]);
}

#ifdef VESK_STATS_X86

// Asks for the cache line `ahead` elements on.  The address is reckoned as
// an integer: past the end of the array it is no pointer, and a prefetch
// of any address is harmless.
inline void prefetch(const int32_t *p, size_t ahead) {
  _mm_prefetch(reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(p) + ahead * sizeof *p),
               _MM_HINT_T0);
}

// The vector kernels take the whole steps of one block of 32-bit values
// and return how many elements they took.  The caller gives a positive
// threshold (every unmasked value reaches one of 0 or less, which needs no
// comparison), so a masked value never passes it.  Values and shift both
// lie in [0, 2^31) where they count, so their difference fits in 32 bits.

// Two groups of eight lanes a step.  Masked lanes are cleared with the sign
// mask instead of a branch; the counts are taken by adding the
// comparisons' all-ones (-1) lanes, at most 8192 a lane in a block.
__attribute__((target("avx2,fma"))) size_t scan_int32_avx2(const int32_t *p, size_t n,
                                                            int32_t threshold, double shift,
                                                            Findings<int32_t> *f) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i limit = _mm256_set1_epi32(threshold - 1);  // v >= t is v > t - 1
  const __m256i k = _mm256_set1_epi32(static_cast<int32_t>(shift));
  __m256i mn = _mm256_set1_epi32(f->minimum), mx = _mm256_set1_epi32(f->maximum);
  __m256i masked = zero, overloaded = zero;
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  __m256d q0 = s0, q1 = s0, q2 = s0, q3 = s0;
  const size_t steps = n & ~size_t{15};
  for (size_t i = 0; i < steps; i += 16) {
    prefetch(p + i, kAhead);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 8));
    mn = _mm256_min_epi32(mn, _mm256_min_epi32(a, b));
    mx = _mm256_max_epi32(mx, _mm256_max_epi32(a, b));
    const __m256i ma = _mm256_cmpgt_epi32(zero, a), mb = _mm256_cmpgt_epi32(zero, b);
    masked = _mm256_add_epi32(masked, _mm256_add_epi32(ma, mb));
    overloaded = _mm256_add_epi32(
        overloaded, _mm256_add_epi32(_mm256_cmpgt_epi32(a, limit), _mm256_cmpgt_epi32(b, limit)));
    const __m256i da = _mm256_andnot_si256(ma, _mm256_sub_epi32(a, k));
    const __m256i db = _mm256_andnot_si256(mb, _mm256_sub_epi32(b, k));
    const __m256d a0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(da));
    const __m256d a1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(da, 1));
    const __m256d b0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(db));
    const __m256d b1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(db, 1));
    s0 = _mm256_add_pd(s0, a0);
    s1 = _mm256_add_pd(s1, a1);
    s2 = _mm256_add_pd(s2, b0);
    s3 = _mm256_add_pd(s3, b1);
    q0 = _mm256_fmadd_pd(a0, a0, q0);
    q1 = _mm256_fmadd_pd(a1, a1, q1);
    q2 = _mm256_fmadd_pd(b0, b0, q2);
    q3 = _mm256_fmadd_pd(b1, b1, q3);
  }
  alignas(32) int32_t ints[8];
  alignas(32) double reals[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(ints), masked);
  for (int32_t c : ints)
    f->masked += static_cast<size_t>(-static_cast<int64_t>(c));
  _mm256_store_si256(reinterpret_cast<__m256i *>(ints), overloaded);
  for (int32_t c : ints)
    f->overloaded += static_cast<size_t>(-static_cast<int64_t>(c));
  _mm256_store_si256(reinterpret_cast<__m256i *>(ints), mn);
  for (int32_t v : ints)
    f->minimum = std::min(f->minimum, v);
  _mm256_store_si256(reinterpret_cast<__m256i *>(ints), mx);
  for (int32_t v : ints)
    f->maximum = std::max(f->maximum, v);
  _mm256_store_pd(reals, _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3)));
  f->sum += (reals[0] + reals[1]) + (reals[2] + reals[3]);
  _mm256_store_pd(reals, _mm256_add_pd(_mm256_add_pd(q0, q1), _mm256_add_pd(q2, q3)));
  f->squares += (reals[0] + reals[1]) + (reals[2] + reals[3]);
  return steps;
}

// GCC 12 takes the placeholders inside the AVX-512 intrinsics for values
// used before they are set.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Two registers of 16 lanes a step.  The comparisons give bit masks: the
// counts are their popcounts, and the subtraction itself zeroes the masked
// lanes.
__attribute__((target("avx512f,popcnt"))) size_t scan_int32_avx512(const int32_t *p, size_t n,
                                                                    int32_t threshold,
                                                                    double shift,
                                                                    Findings<int32_t> *f) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i limit = _mm512_set1_epi32(threshold - 1);
  const __m512i k = _mm512_set1_epi32(static_cast<int32_t>(shift));
  __m512i mn = _mm512_set1_epi32(f->minimum), mx = _mm512_set1_epi32(f->maximum);
  __m512d s0 = _mm512_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  __m512d q0 = s0, q1 = s0, q2 = s0, q3 = s0;
  size_t valid = 0, overloaded = 0;
  const size_t steps = n & ~size_t{31};
  for (size_t i = 0; i < steps; i += 32) {
    prefetch(p + i, kAhead);
    prefetch(p + i, kAhead + 16);
    const __m512i a = _mm512_loadu_si512(p + i);
    const __m512i b = _mm512_loadu_si512(p + i + 16);
    mn = _mm512_min_epi32(mn, _mm512_min_epi32(a, b));
    mx = _mm512_max_epi32(mx, _mm512_max_epi32(a, b));
    const __mmask16 va = _mm512_cmpge_epi32_mask(a, zero), vb = _mm512_cmpge_epi32_mask(b, zero);
    valid += static_cast<size_t>(__builtin_popcount(va) + __builtin_popcount(vb));
    overloaded += static_cast<size_t>(__builtin_popcount(_mm512_cmpgt_epi32_mask(a, limit)) +
                                      __builtin_popcount(_mm512_cmpgt_epi32_mask(b, limit)));
    const __m512i da = _mm512_maskz_sub_epi32(va, a, k), db = _mm512_maskz_sub_epi32(vb, b, k);
    const __m512d a0 = _mm512_cvtepi32_pd(_mm512_castsi512_si256(da));
    const __m512d a1 = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(da, 1));
    const __m512d b0 = _mm512_cvtepi32_pd(_mm512_castsi512_si256(db));
    const __m512d b1 = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(db, 1));
    s0 = _mm512_add_pd(s0, a0);
    s1 = _mm512_add_pd(s1, a1);
    s2 = _mm512_add_pd(s2, b0);
    s3 = _mm512_add_pd(s3, b1);
    q0 = _mm512_fmadd_pd(a0, a0, q0);
    q1 = _mm512_fmadd_pd(a1, a1, q1);
    q2 = _mm512_fmadd_pd(b0, b0, q2);
    q3 = _mm512_fmadd_pd(b1, b1, q3);
  }
  f->masked += steps - valid;
  f->overloaded += overloaded;
  alignas(64) int32_t ints[16];
  alignas(64) double reals[8];
  _mm512_store_si512(ints, mn);
  for (int32_t v : ints)
    f->minimum = std::min(f->minimum, v);
  _mm512_store_si512(ints, mx);
  for (int32_t v : ints)
    f->maximum = std::max(f->maximum, v);
  _mm512_store_pd(reals, _mm512_add_pd(_mm512_add_pd(s0, s1), _mm512_add_pd(s2, s3)));
  f->sum += ((reals[0] + reals[1]) + (reals[2] + reals[3])) + ((reals[4] + reals[5]) + (reals[6] + reals[7]));
  _mm512_store_pd(reals, _mm512_add_pd(_mm512_add_pd(q0, q1), _mm512_add_pd(q2, q3)));
  f->squares +=
      ((reals[0] + reals[1]) + (reals[2] + reals[3])) + ((reals[4] + reals[5]) + (reals[6] + reals[7]));
  return steps;
}

// Unsigned 32-bit counts have no masked values; they may exceed the
// range of int, so they are converted to reals whole and the shift is
// taken there.  AVX2 has no unsigned comparison or conversion: the values
// are compared with their top bit flipped, which orders them as signed
// ints, and converted so, 2^31 less.
__attribute__((target("avx2,fma"))) size_t scan_uint32_avx2(const uint32_t *p, size_t n,
                                                             uint32_t threshold, double shift,
                                                             Findings<uint32_t> *f) {
  const __m256i flip = _mm256_set1_epi32(INT32_MIN);
  const __m256i limit = _mm256_set1_epi32(static_cast<int32_t>((threshold - 1) ^ 0x80000000u));
  const __m256d k = _mm256_set1_pd(shift - 2147483648.0);  // the flip's 2^31 taken back
  __m256i mn = _mm256_set1_epi32(static_cast<int32_t>(f->minimum ^ 0x80000000u));
  __m256i mx = _mm256_set1_epi32(static_cast<int32_t>(f->maximum ^ 0x80000000u));
  __m256i overloaded = _mm256_setzero_si256();
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  __m256d q0 = s0, q1 = s0, q2 = s0, q3 = s0;
  const size_t steps = n & ~size_t{15};
  for (size_t i = 0; i < steps; i += 16) {
    prefetch(reinterpret_cast<const int32_t *>(p + i), kAhead);
    const __m256i a = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)), flip);
    const __m256i b =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 8)), flip);
    mn = _mm256_min_epi32(mn, _mm256_min_epi32(a, b));
    mx = _mm256_max_epi32(mx, _mm256_max_epi32(a, b));
    overloaded = _mm256_add_epi32(
        overloaded, _mm256_add_epi32(_mm256_cmpgt_epi32(a, limit), _mm256_cmpgt_epi32(b, limit)));
    const __m256d a0 = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(a)), k);
    const __m256d a1 = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(a, 1)), k);
    const __m256d b0 = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(b)), k);
    const __m256d b1 = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(b, 1)), k);
    s0 = _mm256_add_pd(s0, a0);
    s1 = _mm256_add_pd(s1, a1);
    s2 = _mm256_add_pd(s2, b0);
    s3 = _mm256_add_pd(s3, b1);
    q0 = _mm256_fmadd_pd(a0, a0, q0);
    q1 = _mm256_fmadd_pd(a1, a1, q1);
    q2 = _mm256_fmadd_pd(b0, b0, q2);
    q3 = _mm256_fmadd_pd(b1, b1, q3);
  }
  alignas(32) int32_t ints[8];
  alignas(32) double reals[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(ints), overloaded);
  for (int32_t c : ints)
    f->overloaded += static_cast<size_t>(-static_cast<int64_t>(c));
  _mm256_store_si256(reinterpret_cast<__m256i *>(ints), mn);
  for (int32_t v : ints)
    f->minimum = std::min(f->minimum, static_cast<uint32_t>(v) ^ 0x80000000u);
  _mm256_store_si256(reinterpret_cast<__m256i *>(ints), mx);
  for (int32_t v : ints)
    f->maximum = std::max(f->maximum, static_cast<uint32_t>(v) ^ 0x80000000u);
  _mm256_store_pd(reals, _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3)));
  f->sum += (reals[0] + reals[1]) + (reals[2] + reals[3]);
  _mm256_store_pd(reals, _mm256_add_pd(_mm256_add_pd(q0, q1), _mm256_add_pd(q2, q3)));
  f->squares += (reals[0] + reals[1]) + (reals[2] + reals[3]);
  return steps;
}

__attribute__((target("avx512f,popcnt"))) size_t scan_uint32_avx512(const uint32_t *p, size_t n,
                                                                     uint32_t threshold,
                                                                     double shift,
                                                                     Findings<uint32_t> *f) {
  const __m512i limit = _mm512_set1_epi32(static_cast<int32_t>(threshold - 1));
  const __m512d k = _mm512_set1_pd(shift);
  __m512i mn = _mm512_set1_epi32(static_cast<int32_t>(f->minimum));
  __m512i mx = _mm512_set1_epi32(static_cast<int32_t>(f->maximum));
  __m512d s0 = _mm512_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  __m512d q0 = s0, q1 = s0, q2 = s0, q3 = s0;
  size_t overloaded = 0;
  const size_t steps = n & ~size_t{31};
  for (size_t i = 0; i < steps; i += 32) {
    prefetch(reinterpret_cast<const int32_t *>(p + i), kAhead);
    prefetch(reinterpret_cast<const int32_t *>(p + i), kAhead + 16);
    const __m512i a = _mm512_loadu_si512(p + i);
    const __m512i b = _mm512_loadu_si512(p + i + 16);
    mn = _mm512_min_epu32(mn, _mm512_min_epu32(a, b));
    mx = _mm512_max_epu32(mx, _mm512_max_epu32(a, b));
    overloaded += static_cast<size_t>(__builtin_popcount(_mm512_cmpgt_epu32_mask(a, limit)) +
                                      __builtin_popcount(_mm512_cmpgt_epu32_mask(b, limit)));
    const __m512d a0 = _mm512_sub_pd(_mm512_cvtepu32_pd(_mm512_castsi512_si256(a)), k);
    const __m512d a1 = _mm512_sub_pd(_mm512_cvtepu32_pd(_mm512_extracti64x4_epi64(a, 1)), k);
    const __m512d b0 = _mm512_sub_pd(_mm512_cvtepu32_pd(_mm512_castsi512_si256(b)), k);
    const __m512d b1 = _mm512_sub_pd(_mm512_cvtepu32_pd(_mm512_extracti64x4_epi64(b, 1)), k);
    s0 = _mm512_add_pd(s0, a0);
    s1 = _mm512_add_pd(s1, a1);
    s2 = _mm512_add_pd(s2, b0);
    s3 = _mm512_add_pd(s3, b1);
    q0 = _mm512_fmadd_pd(a0, a0, q0);
    q1 = _mm512_fmadd_pd(a1, a1, q1);
    q2 = _mm512_fmadd_pd(b0, b0, q2);
    q3 = _mm512_fmadd_pd(b1, b1, q3);
  }
  f->overloaded += overloaded;
  alignas(64) uint32_t ints[16];
  alignas(64) double reals[8];
  _mm512_store_si512(ints, mn);
  for (uint32_t v : ints)
    f->minimum = std::min(f->minimum, v);
  _mm512_store_si512(ints, mx);
  for (uint32_t v : ints)
    f->maximum = std::max(f->maximum, v);
  _mm512_store_pd(reals, _mm512_add_pd(_mm512_add_pd(s0, s1), _mm512_add_pd(s2, s3)));
  f->sum += ((reals[0] + reals[1]) + (reals[2] + reals[3])) + ((reals[4] + reals[5]) + (reals[6] + reals[7]));
  _mm512_store_pd(reals, _mm512_add_pd(_mm512_add_pd(q0, q1), _mm512_add_pd(q2, q3)));
  f->squares +=
      ((reals[0] + reals[1]) + (reals[2] + reals[3])) + ((reals[4] + reals[5]) + (reals[6] + reals[7]));
  return steps;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

Kernel best_kernel() {
#ifdef VESK_STATS_X86
  static const Kernel best =
      __builtin_cpu_supports("avx512f")                                  ? Kernel::kAvx512
      : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? Kernel::kAvx2
                                                                         : Kernel::kPortable;
  return best;
#else
  return Kernel::kPortable;
#endif
}

template <typename T>
void scan_array(const T *p, size_t n, const double *overload, Kernel kernel, PixelStats *out) {
  const Overload<T> over(overload);
  const double shift = pick_shift(p, n);
  // The vector kernels compare with a positive threshold only; without
  // one the type's largest value stands in, and its count is dropped.
  constexpr bool kHasKernels = std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>;
  [[maybe_unused]] const bool vector = kHasKernels && kernel != Kernel::kPortable;
  [[maybe_unused]] const bool positive = over.use && over.threshold > 0;
  const Overload<T> rest = vector && !positive ? Overload<T>(nullptr) : over;
  Findings<T> all;
  CompensatedSum sum, squares;
  for (size_t b = 0; b < (n + kBlock - 1) / kBlock; ++b) {
    const T *block = p + b * kBlock;
    const size_t length = std::min(kBlock, n - b * kBlock);
    Findings<T> f;
    size_t done = 0;
#ifdef VESK_STATS_X86
    if constexpr (kHasKernels) {
      if (vector) {
        const T threshold = positive ? over.threshold : std::numeric_limits<T>::max();
        if constexpr (std::is_same_v<T, int32_t>)
          done = kernel == Kernel::kAvx512 ? scan_int32_avx512(block, length, threshold, shift, &f)
                                           : scan_int32_avx2(block, length, threshold, shift, &f);
        else
          done = kernel == Kernel::kAvx512 ? scan_uint32_avx512(block, length, threshold, shift, &f)
                                           : scan_uint32_avx2(block, length, threshold, shift, &f);
        if (!positive)
          f.overloaded = 0;
      }
    }
#endif
    scan_portable(block + done, length - done, rest, shift, &f);
    all.minimum = std::min(all.minimum, f.minimum);
    all.maximum = std::max(all.maximum, f.maximum);
    all.masked += f.masked;
    all.overloaded += f.overloaded;
    sum.add(f.sum);
    squares.add(f.squares);
  }
  const size_t counted = n - all.masked;
  if (vector && over.use && !positive)
    all.overloaded = counted;

  *out = PixelStats{};
  out->elements = n;
  out->masked = all.masked;
  out->overloaded = all.overloaded;
  // Only NaNs (or nothing) leave the starting extremes crossed.
  out->has_extremes = n > 0 && !(all.minimum > all.maximum);
  if (out->has_extremes) {
    out->minimum = static_cast<double>(all.minimum);
    out->maximum = static_cast<double>(all.maximum);
  }
  if (counted == 0)
    return;
  const double c = static_cast<double>(counted);
  const double s = sum.value(), q = squares.value();
  out->has_mean = true;
  out->mean = shift + s / c;
  const double variance = (q - s * (s / c)) / c;
  out->stddev = variance > 0 ? std::sqrt(variance) : 0;
  // An infinite element (never masked when positive) makes the mean
  // infinite, whatever the sums made of it, and leaves no spread to give:
  // not a number, where the sums gave NaN for the mean and 0 for it.  So
  // does a spread beyond the largest real.
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isinf(static_cast<double>(all.maximum)))
      out->mean = std::numeric_limits<double>::infinity();
  }
  if (!std::isfinite(variance) || !std::isfinite(out->mean))
    out->stddev = std::numeric_limits<double>::quiet_NaN();
}

bool dispatch(const void *data, size_t elements, size_t elsize, bool is_signed, bool real,
              const double *overload, Kernel kernel, PixelStats *out) {
  if (real) {
    if (elsize == 4)
      scan_array(static_cast<const float *>(data), elements, overload, kernel, out);
    else if (elsize == 8)
      scan_array(static_cast<const double *>(data), elements, overload, kernel, out);
    else
      return false;
    return true;
  }
  switch (elsize) {
    case 1:
      is_signed ? scan_array(static_cast<const int8_t *>(data), elements, overload, kernel, out)
                : scan_array(static_cast<const uint8_t *>(data), elements, overload, kernel, out);
      return true;
    case 2:
      is_signed ? scan_array(static_cast<const int16_t *>(data), elements, overload, kernel, out)
                : scan_array(static_cast<const uint16_t *>(data), elements, overload, kernel, out);
      return true;
    case 4:
      is_signed ? scan_array(static_cast<const int32_t *>(data), elements, overload, kernel, out)
                : scan_array(static_cast<const uint32_t *>(data), elements, overload, kernel, out);
      return true;
    case 8:
      is_signed ? scan_array(static_cast<const int64_t *>(data), elements, overload, kernel, out)
                : scan_array(static_cast<const uint64_t *>(data), elements, overload, kernel, out);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool pixel_stats(const void *data, size_t elements, size_t elsize, bool is_signed, bool real,
                 const double *overload, PixelStats *out) {
  return dispatch(data, elements, elsize, is_signed, real, overload, best_kernel(), out);
}

bool pixel_stats_with(Kernel kernel, const void *data, size_t elements, size_t elsize,
                      bool is_signed, bool real, const double *overload, PixelStats *out) {
  if (kernel != Kernel::kPortable && kernel != best_kernel() &&
      !(kernel == Kernel::kAvx2 && best_kernel() == Kernel::kAvx512))
    return false;
  return dispatch(data, elements, elsize, is_signed, real, overload, kernel, out);
}

}  // namespace vesk_cli
