// The statistics behind `vesk info --stats`: small arrays whose answers are
// worked out by hand, the edges of the overload threshold, values far from
// zero whose variance a naive sum of squares would lose, and every vector
// kernel the processor has held to the portable loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/cli_stats.h"

namespace {

using vesk_cli::Kernel;
using vesk_cli::PixelStats;

template <typename T>
PixelStats stats_of(const std::vector<T> &v, const double *overload,
                    Kernel kernel = Kernel::kPortable) {
  PixelStats s;
  const bool real = std::is_floating_point_v<T>;
  EXPECT_TRUE(vesk_cli::pixel_stats_with(kernel, v.data(), v.size(), sizeof(T),
                                         std::is_signed_v<T>, real, overload, &s));
  return s;
}

// The kernels this processor can run besides the portable loop.
std::vector<Kernel> vector_kernels() {
  std::vector<Kernel> kernels;
  PixelStats s;
  const int32_t one = 1;
  for (Kernel k : {Kernel::kAvx2, Kernel::kAvx512})
    if (vesk_cli::pixel_stats_with(k, &one, 1, 4, true, false, nullptr, &s))
      kernels.push_back(k);
  return kernels;
}

TEST(PixelStats, HandWorkedArrays) {
  // 2, 4, 4, 4, 5, 5, 7, 9 has mean 5 and squared deviations 9 + 1 + 1 +
  // 1 + 0 + 0 + 4 + 16 = 32, so a population variance of 4: stddev 2.  The
  // masked -1 and -2 count in the minimum only; 7 and 9 reach an overload
  // of 7.
  const std::vector<int32_t> counts = {2, -1, 4, 4, 4, 5, -2, 5, 7, 9};
  const double seven = 7;
  for (Kernel k : std::vector<Kernel>{Kernel::kPortable, Kernel::kAvx2, Kernel::kAvx512}) {
    PixelStats s;
    if (!vesk_cli::pixel_stats_with(k, counts.data(), counts.size(), 4, true, false, &seven, &s))
      continue;
    EXPECT_EQ(s.elements, 10u);
    EXPECT_EQ(s.masked, 2u);
    EXPECT_EQ(s.overloaded, 2u);
    EXPECT_EQ(s.minimum, -2);
    EXPECT_EQ(s.maximum, 9);
    ASSERT_TRUE(s.has_mean);
    EXPECT_DOUBLE_EQ(s.mean, 5);
    EXPECT_DOUBLE_EQ(s.stddev, 2);
  }

  // Unsigned 16-bit counts have no masked values; 65535 is saturated.
  // The mean is 32768, every deviation 32767.
  const double full = 65535;
  const PixelStats u = stats_of<uint16_t>({65535, 1, 65535, 1}, &full);
  EXPECT_EQ(u.masked, 0u);
  EXPECT_EQ(u.overloaded, 2u);
  EXPECT_DOUBLE_EQ(u.mean, 32768);
  EXPECT_DOUBLE_EQ(u.stddev, 32767);

  // Reals: negative values and NaN are masked, and NaN is neither the
  // minimum nor the maximum.
  const PixelStats r = stats_of<float>({1.5f, NAN, -0.25f, 2.5f}, nullptr);
  EXPECT_EQ(r.masked, 2u);
  EXPECT_EQ(r.minimum, -0.25);
  EXPECT_EQ(r.maximum, 2.5);
  EXPECT_DOUBLE_EQ(r.mean, 2);
  EXPECT_DOUBLE_EQ(r.stddev, 0.5);
  const PixelStats nans = stats_of<double>({NAN, NAN}, nullptr);
  EXPECT_FALSE(nans.has_extremes);
  EXPECT_FALSE(nans.has_mean);
  EXPECT_EQ(nans.masked, 2u);

  // Every value masked: extremes but no mean.  No values: nothing.
  const PixelStats gaps = stats_of<int8_t>({-1, -1, -2}, nullptr);
  EXPECT_TRUE(gaps.has_extremes);
  EXPECT_FALSE(gaps.has_mean);
  EXPECT_EQ(gaps.minimum, -2);
  const PixelStats none = stats_of<int32_t>({}, nullptr);
  EXPECT_FALSE(none.has_extremes);
  EXPECT_FALSE(none.has_mean);

  // A kind of element the statistics do not know.
  PixelStats s;
  EXPECT_FALSE(vesk_cli::pixel_stats(counts.data(), 3, 3, true, false, nullptr, &s));
  EXPECT_FALSE(vesk_cli::pixel_stats(counts.data(), 3, 2, true, true, nullptr, &s));
}

TEST(PixelStats, OverloadThresholdEdges) {
  const std::vector<int32_t> v = {-5, 0, 3, 6, 7, INT32_MAX, INT32_MAX - 1};
  struct Case {
    double overload;
    size_t overloaded;
  } cases[] = {
      {7, 3},               // 7 and the two largest
      {6.5, 3},             // an integer reaches 6.5 from 7 on
      {0, 6},               // every unmasked value, never the masked -5
      {-1e300, 6},          // below every int: still not the masked ones
      {2147483647.0, 1},    // the largest int itself
      {2147483647.5, 0},    // beyond every int
      {NAN, 0},             // no threshold at all
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.overload);
    EXPECT_EQ(stats_of(v, &c.overload).overloaded, c.overloaded);
    for (Kernel k : vector_kernels()) {
      // Long enough that the vector steps, not the tail, see every value.
      std::vector<int32_t> many;
      for (int r = 0; r < 20; ++r)
        many.insert(many.end(), v.begin(), v.end());
      EXPECT_EQ(stats_of(many, &c.overload, k).overloaded, 20 * c.overloaded);
    }
  }
  EXPECT_EQ(stats_of(v, nullptr).overloaded, 0u);
}

// Values near 2^31 that differ by 1: the variance is 0.25 and must not
// drown in squares of 4.6e18.
TEST(PixelStats, FarFromZeroKeepsItsVariance) {
  std::vector<int32_t> v(100001);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = INT32_MAX - 1 + static_cast<int32_t>(i % 2);
  // 50001 of INT32_MAX - 1 and 50000 of INT32_MAX.
  const double n = 100001, high = 50000;
  const double mean_offset = high / n;  // above INT32_MAX - 1
  const double variance = mean_offset * (1 - mean_offset);
  for (Kernel k : std::vector<Kernel>{Kernel::kPortable, Kernel::kAvx2, Kernel::kAvx512}) {
    PixelStats s;
    if (!vesk_cli::pixel_stats_with(k, v.data(), v.size(), 4, true, false, nullptr, &s))
      continue;
    EXPECT_NEAR(s.mean - (INT32_MAX - 1.0), mean_offset, 1e-6);  // the double's step near 2^31
    EXPECT_NEAR(s.stddev, std::sqrt(variance), 1e-12);
  }
  // The same for reals far from zero.
  std::vector<double> r(1000);
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = 1e9 + (i % 2 ? 0.5 : -0.5);
  const PixelStats s = stats_of(r, nullptr);
  EXPECT_NEAR(s.mean, 1e9, 1e-6);
  EXPECT_NEAR(s.stddev, 0.5, 1e-9);
}

// Every vector kernel gives the portable loop's answers, for lengths on
// either side of its steps and of the blocks, with masked, overloaded and
// extreme values scattered through: signed counts, and unsigned ones that
// pass the top of int.
template <typename T>
void expect_kernels_agree(uint32_t spread, int32_t offset) {
  const std::vector<Kernel> kernels = vector_kernels();
  uint32_t state = 12345;
  const double overload = 1000;
  for (size_t n : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{31}, size_t{32}, size_t{33},
                   size_t{65535}, size_t{65536}, size_t{65537}, size_t{200003}}) {
    std::vector<T> v(n);
    for (size_t i = 0; i < n; ++i) {
      state = state * 1103515245u + 12345u;
      v[i] = static_cast<T>(static_cast<int64_t>((state >> 8) % spread) + offset);
    }
    v[n / 2] = std::numeric_limits<T>::max();
    v[n - 1] = std::numeric_limits<T>::min();
    const PixelStats want = stats_of(v, &overload);
    for (Kernel k : kernels) {
      SCOPED_TRACE(std::to_string(n) + " elements, kernel " + std::to_string(static_cast<int>(k)));
      const PixelStats got = stats_of(v, &overload, k);
      EXPECT_EQ(got.elements, want.elements);
      EXPECT_EQ(got.masked, want.masked);
      EXPECT_EQ(got.overloaded, want.overloaded);
      EXPECT_EQ(got.minimum, want.minimum);
      EXPECT_EQ(got.maximum, want.maximum);
      EXPECT_EQ(got.has_mean, want.has_mean);
      EXPECT_NEAR(got.mean, want.mean, 1e-12 * std::fabs(want.mean) + 1e-300);
      EXPECT_NEAR(got.stddev, want.stddev, 1e-10 * want.stddev + 1e-300);
    }
  }
}

TEST(PixelStats, VectorKernelsAgreeWithThePortableLoop) {
  if (vector_kernels().empty())
    GTEST_SKIP() << "no vector kernel on this processor";
  expect_kernels_agree<int32_t>(1200, -100);
  expect_kernels_agree<uint32_t>(1200, 0);
  // Unsigned values above 2^31, where a signed view would call them masked.
  expect_kernels_agree<uint32_t>(1u << 24, static_cast<int32_t>(0x7FF00000));
}

// Elements of 8 and 16 bits go through exact integer sums; against a
// two-pass reference in long double, over lengths past the blocks.
template <typename T>
void expect_matches_two_pass(size_t n, uint32_t seed) {
  std::vector<T> v(n);
  uint32_t state = seed;
  for (T &x : v) {
    state = state * 1103515245u + 12345u;
    x = static_cast<T>(state >> 13);
  }
  v[n / 3] = std::numeric_limits<T>::max();
  v[n / 2] = std::numeric_limits<T>::min();
  const double overload = std::numeric_limits<T>::max() - 3.0;
  long double sum = 0;
  size_t counted = 0, masked = 0, overloaded = 0;
  T mn = std::numeric_limits<T>::max(), mx = std::numeric_limits<T>::min();
  for (T x : v) {
    mn = std::min(mn, x);
    mx = std::max(mx, x);
    if (x < 0) {
      ++masked;
      continue;
    }
    ++counted;
    sum += x;
    overloaded += x >= overload;
  }
  const long double mean = sum / counted;
  long double squares = 0;
  for (T x : v)
    if (!(x < 0))
      squares += (x - mean) * (x - mean);
  const PixelStats s = stats_of(v, &overload);
  EXPECT_EQ(s.masked, masked);
  EXPECT_EQ(s.overloaded, overloaded);
  EXPECT_EQ(s.minimum, mn);
  EXPECT_EQ(s.maximum, mx);
  EXPECT_NEAR(s.mean, static_cast<double>(mean), 1e-12 * std::fabs(static_cast<double>(mean)));
  EXPECT_NEAR(s.stddev, static_cast<double>(std::sqrt(squares / counted)),
              1e-10 * static_cast<double>(std::sqrt(squares / counted)));
}

TEST(PixelStats, SmallIntegersMatchATwoPassReference) {
  for (size_t n : {size_t{7}, size_t{65536}, size_t{300001}}) {
    SCOPED_TRACE(n);
    expect_matches_two_pass<uint16_t>(n, 1);
    expect_matches_two_pass<int16_t>(n, 2);
    expect_matches_two_pass<uint8_t>(n, 3);
    expect_matches_two_pass<int8_t>(n, 4);
  }
}

}  // namespace
