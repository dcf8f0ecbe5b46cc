// vesk preview: the mapping of pixel values onto a palette and the PNG
// writer.
#include "cli_preview_image.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vesk_cli {

namespace {

// Integer values below this are counted in a histogram of one bin per
// value; the rare pixels above it (hot pixels, strong spots) are ranked
// exactly in a second pass when a percentile falls among them.
constexpr size_t kHistogramBins = size_t{1} << 16;

constexpr size_t kHistogramWays = 4;

// A logarithmic ramp over integers spanning up to this many values is
// looked up in a table.
constexpr uint64_t kTableSpan = uint64_t{1} << 20;

// The linear ramp: an offset d above the low end is shown at level
// 1 + d * 254 / span, the offsets beyond the ends at the ends.  It is
// worked out in float, the same way for every pixel, so that the loop over
// 32-bit counts runs in vector registers.
float linear_scale(double span) { return span > 0 ? static_cast<float>(254.0 / span) : 254.0f; }

inline int32_t linear_level(float d, float scale) {
  float q = d * scale;
  q = q < 0.0f ? 0.0f : q;
  q = q > 253.0f ? 253.0f : q;
  return kDarkestIndex + static_cast<int32_t>(q);
}

// A count of up to 32 bits on the linear ramp, in 32-bit arithmetic
// without a branch: every step in 32-bit lanes, as masks, narrowed once at
// the end.  An overloaded count (above `over_above`) becomes 255, all bits
// of a byte; a masked one, whose sign spreads over the word, 0.
inline uint8_t linear_count(int32_t x, int32_t low, int32_t over_above, float scale) {
  const auto d = static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(low));
  int32_t level = linear_level(static_cast<float>(d), scale);
  level |= -static_cast<int32_t>(x > over_above) & int32_t{kOverloadIndex};
  level &= ~(x >> 31);
  return static_cast<uint8_t>(level);
}

#if defined(__x86_64__)
bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// linear_count over n 32-bit counts, 32 at a time; the same operations in
// the same order, so each pixel gets the very level linear_count gives.
__attribute__((target("avx2"))) void linear_counts_avx2(const int32_t *in, uint8_t *out, size_t n, int32_t low,
                                                        int32_t over_above, float scale) {
  const __m256i vlow = _mm256_set1_epi32(low), vover = _mm256_set1_epi32(over_above);
  const __m256i v255 = _mm256_set1_epi32(kOverloadIndex), vdark = _mm256_set1_epi32(kDarkestIndex);
  const __m256 vscale = _mm256_set1_ps(scale), vzero = _mm256_setzero_ps(), vtop = _mm256_set1_ps(253.0f);
  // packs and packus work within 128-bit lanes; this puts the bytes back
  // in pixel order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i level[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i + 8 * k));
      __m256 q = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(x, vlow)), vscale);
      q = _mm256_min_ps(_mm256_max_ps(q, vzero), vtop);
      __m256i l = _mm256_add_epi32(_mm256_cvttps_epi32(q), vdark);
      l = _mm256_or_si256(l, _mm256_and_si256(_mm256_cmpgt_epi32(x, vover), v255));
      level[k] = _mm256_andnot_si256(_mm256_srai_epi32(x, 31), l);
    }
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(level[0], level[1]), _mm256_packs_epi32(level[2], level[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_permutevar8x32_epi32(bytes, order));
  }
  for (; i < n; ++i)
    out[i] = linear_count(in[i], low, over_above, scale);
}
#endif

// The logarithmic ramp, as where each of its 253 steps begins, as an
// offset from the low end: a value d above the low end is shown at level
// 1 + (the number of steps at or below d).
struct LogRamp {
  std::array<double, 256> step{};

  explicit LogRamp(double span) {
    for (size_t k = 1; k <= 253; ++k) {
      const double t = static_cast<double>(k) / 254.0;
      // One value only: it is dark, anything above it bright.
      step[k - 1] = span > 0 ? std::expm1(t * std::log1p(span)) : std::nextafter(0.0, 1.0);
    }
    for (size_t k = 253; k < step.size(); ++k)
      step[k] = std::numeric_limits<double>::infinity();
  }

  uint8_t level(double d) const {
    size_t i = 0;
    for (size_t half = 128; half > 0; half >>= 1)
      i += step[i + half - 1] <= d ? half : 0;
    return static_cast<uint8_t>(kDarkestIndex + i);
  }
};

// Which picture pixel each image column (or row) falls in, as the first
// image column of each picture column, with one past the end at the back.
std::vector<size_t> block_starts(size_t in, size_t out) {
  std::vector<size_t> starts(out + 1);
  for (size_t o = 0; o <= out; ++o)
    starts[o] = static_cast<size_t>((static_cast<unsigned __int128>(o) * in + out - 1) / out);
  return starts;
}

// Below this many pixels per thread, starting one costs more than it saves.
constexpr size_t kPixelsPerThread = size_t{1} << 18;

size_t parts_for(size_t pixels, unsigned int threads) {
  return std::max<size_t>(1, std::min<size_t>(threads, pixels / kPixelsPerThread));
}

// Part p of `parts` equal shares of n.
size_t share(size_t n, size_t p, size_t parts) {
  return static_cast<size_t>(static_cast<unsigned __int128>(n) * p / parts);
}

// Runs work(p) for p = 0 .. parts - 1, each in its own thread but the
// first; a thread that cannot be started runs its part here.  `work` must
// not throw.
template <typename Work>
void in_parallel(size_t parts, const Work &work) {
  std::vector<std::thread> threads;
  for (size_t p = 1; p < parts; ++p) {
    try {
      threads.emplace_back([&work, p] { work(p); });
    } catch (...) {
      work(p);
    }
  }
  work(0);
  for (std::thread &t : threads)
    t.join();
}

// A row mapper (pixels -> palette indices, n at a time) from a mapper of
// one pixel.  The loop works with its own copy of `index_of`: the output
// bytes may alias anything, so a mapping reached by reference would be
// read again after every store.
template <typename T, typename IndexOf>
auto per_pixel(const IndexOf &index_of) {
  return [index_of](const T *in, uint8_t *out, size_t n) {
    const IndexOf map = index_of;
    for (size_t i = 0; i < n; ++i)
      out[i] = map(in[i]);
  };
}

// Maps the image through `map_row` into the picture, taking the maximum
// over each block when it is smaller: first down each block's rows, then
// across its columns.
template <typename T, typename MapRow>
void fill_picture(const T *pixels, size_t width, size_t height, const MapRow &map_row, unsigned int threads,
                  PreviewPicture *picture) {
  const size_t out_w = picture->width, out_h = picture->height;
  uint8_t *out = picture->indices.data();
  const size_t parts = parts_for(width * height, threads);
  if (out_w == width && out_h == height) {
    in_parallel(parts, [&](size_t p) {
      const size_t begin = share(width * height, p, parts);
      map_row(pixels + begin, out + begin, share(width * height, p + 1, parts) - begin);
    });
    return;
  }
  const std::vector<size_t> columns = block_starts(width, out_w);
  const std::vector<size_t> rows = block_starts(height, out_h);
  // Every block is `narrow` or `narrow` + 1 columns wide.
  const size_t narrow = width / out_w;
  std::vector<uint8_t> scratch(2 * width * parts);
  in_parallel(parts, [&](size_t p) {
    const size_t *const column_starts = columns.data();
    const size_t w = width, ow = out_w, k = narrow;
    uint8_t *const line = scratch.data() + 2 * p * width;
    uint8_t *const mapped = line + width;
    const size_t end = share(out_h, p + 1, parts);
    for (size_t oy = share(out_h, p, parts); oy < end; ++oy) {
      std::fill(line, line + w, kMaskedIndex);
      for (size_t y = rows[oy]; y < rows[oy + 1]; ++y) {
        map_row(pixels + y * w, mapped, w);
        for (size_t x = 0; x < w; ++x)
          line[x] = std::max(line[x], mapped[x]);
      }
      // A loop of the same length for every block, and the extra column
      // of a wide block taken without a branch.
      uint8_t *const acc = out + oy * ow;
      for (size_t ox = 0; ox < ow; ++ox) {
        const size_t c = column_starts[ox];
        uint8_t m = line[c];
        for (size_t j = 1; j < k; ++j)
          m = std::max(m, line[c + j]);
        const uint8_t extra = line[std::min(c + k, w - 1)];
        acc[ox] = column_starts[ox + 1] - c > k ? std::max(m, extra) : m;
      }
    }
  });
}

// The smallest value of T at or above `overload`, or false when T holds
// none (nothing is then overloaded).
template <typename T>
bool integer_threshold(double overload, T *from) {
  const double c = std::ceil(overload);
  if (c >= std::ldexp(1.0, std::numeric_limits<T>::digits))
    return false;
  *from = c <= 0 ? T{0} : static_cast<T>(c);
  return true;
}

size_t rank_of(double percent, size_t n) {
  const double r = std::floor(percent / 100.0 * static_cast<double>(n - 1) + 0.5);
  return r <= 0 ? 0 : r >= static_cast<double>(n - 1) ? n - 1 : static_cast<size_t>(r);
}

template <typename T>
bool map_integers(const T *pixels, size_t width, size_t height, const PreviewOptions &options,
                  PreviewPicture *picture) {
  using Wide = uint64_t;
  const size_t n = width * height;
  T over_from = std::numeric_limits<T>::max();
  const bool any_over = options.has_overload && integer_threshold(options.overload, &over_from);
  // A shown pixel is one that is neither masked nor overloaded.  As an
  // unsigned number a negative value is beyond every shown one, so one
  // comparison tells the common case: a shown value in the histogram.
  const Wide shown_below = any_over ? static_cast<Wide>(over_from) : std::numeric_limits<Wide>::max();
  const Wide histogram_below = std::min<Wide>(kHistogramBins, shown_below);
  const auto masked = [](T v) -> bool {
    if constexpr (std::is_signed_v<T>) {
      return v < 0;
    } else {
      (void)v;
      return false;
    }
  };
  const auto overloaded = [any_over, shown_below](Wide u) { return any_over && u >= shown_below; };
  const auto shown = [&](T v) { return !masked(v) && !overloaded(static_cast<Wide>(v)); };

  // One pass, in parts: masked and overloaded pixels counted, the others
  // in the histogram or, above it, counted with their extremes.
  struct Tally {
    std::vector<uint32_t> histogram;
    size_t masked = 0, over = 0, high = 0;
    Wide high_min = std::numeric_limits<Wide>::max(), high_max = 0;
  };
  const size_t parts = parts_for(n, options.threads);
  std::vector<Tally> tallies(parts);
  for (Tally &t : tallies)
    t.histogram.assign(kHistogramWays * kHistogramBins, 0);
  in_parallel(parts, [&, histogram_below](size_t p) {
    uint32_t *const histogram = tallies[p].histogram.data();
    size_t n_masked = 0, n_over = 0, n_high = 0;
    Wide high_min = std::numeric_limits<Wide>::max(), high_max = 0;
    const auto count = [&](T v, uint32_t *way) {
      const Wide u = static_cast<Wide>(v);
      if (u < histogram_below) {
        ++way[u];
      } else if (masked(v)) {
        ++n_masked;
      } else if (overloaded(u)) {
        ++n_over;
      } else {
        ++n_high;
        high_min = std::min(high_min, u);
        high_max = std::max(high_max, u);
      }
    };
    const T *const from = pixels + share(n, p, parts);
    const size_t m = share(n, p + 1, parts) - share(n, p, parts);
    // Neighbouring pixels of a low background often hold the same value;
    // counting alternate pixels in separate histograms keeps the
    // increments of one counter from waiting on each other.
    size_t i = 0;
    for (; i + kHistogramWays <= m; i += kHistogramWays)
      for (size_t w = 0; w < kHistogramWays; ++w)
        count(from[i + w], histogram + w * kHistogramBins);
    for (; i < m; ++i)
      count(from[i], histogram);
    for (size_t w = 1; w < kHistogramWays; ++w)
      for (size_t b = 0; b < kHistogramBins; ++b)
        histogram[b] += histogram[w * kHistogramBins + b];
    Tally &t = tallies[p];
    t.masked = n_masked;
    t.over = n_over;
    t.high = n_high;
    t.high_min = high_min;
    t.high_max = high_max;
  });
  Tally &total = tallies[0];
  for (size_t p = 1; p < parts; ++p) {
    const Tally &t = tallies[p];
    for (size_t b = 0; b < kHistogramBins; ++b)
      total.histogram[b] += t.histogram[b];
    total.masked += t.masked;
    total.over += t.over;
    total.high += t.high;
    total.high_min = std::min(total.high_min, t.high_min);
    total.high_max = std::max(total.high_max, t.high_max);
  }
  const size_t n_shown = n - total.masked - total.over;
  const size_t in_histogram = n_shown - total.high;

  // The value of rank k among the shown pixels, ascending.
  std::vector<Wide> high_values;
  const auto value_at = [&](size_t k) -> Wide {
    if (k < in_histogram) {
      size_t seen = 0;
      for (size_t b = 0; b < kHistogramBins; ++b) {
        seen += total.histogram[b];
        if (seen > k)
          return b;
      }
    }
    if (high_values.empty()) {
      high_values.reserve(total.high);
      for (size_t i = 0; i < n; ++i) {
        const T v = pixels[i];
        if (shown(v) && static_cast<Wide>(v) >= kHistogramBins)
          high_values.push_back(static_cast<Wide>(v));
      }
    }
    const auto at = high_values.begin() + static_cast<std::ptrdiff_t>(k - in_histogram);
    std::nth_element(high_values.begin(), at, high_values.end());
    return *at;
  };

  Wide low = 0, high = 0;
  if (n_shown > 0) {
    if (options.stretch == Stretch::kPercentile) {
      low = value_at(rank_of(options.low_percent, n_shown));
      high = value_at(rank_of(options.high_percent, n_shown));
    } else {
      low = in_histogram > 0 ? value_at(0) : total.high_min;
      high = total.high > 0 ? total.high_max : value_at(n_shown - 1);
    }
  }
  picture->masked = total.masked;
  picture->overloaded = total.over;
  picture->shown = n_shown;
  picture->low = static_cast<double>(low);
  picture->high = static_cast<double>(high);
  tallies = std::vector<Tally>();

  const Wide span = high - low;
  // Pixels that the fast paths below do not answer for: masked,
  // overloaded, below the low end, or (without them) any.
  const auto other = [masked, overloaded, low](T v, auto grey) -> uint8_t {
    if (masked(v))
      return kMaskedIndex;
    const Wide u = static_cast<Wide>(v);
    if (overloaded(u))
      return kOverloadIndex;
    return u < low ? kDarkestIndex : grey(u - low);
  };
  if (options.stretch == Stretch::kPercentile) {
    const float scale = linear_scale(static_cast<double>(span));
    if constexpr (std::is_signed_v<T> ? sizeof(T) <= 4 : sizeof(T) <= 2) {
      // Counts of up to 32 bits, in 32-bit arithmetic without a branch.
      const int32_t low32 = static_cast<int32_t>(low);
      // Overloaded: above this (INT32_MAX itself when nothing is).
      const int32_t over_above =
          any_over ? static_cast<int32_t>(static_cast<int64_t>(over_from) - 1) : std::numeric_limits<int32_t>::max();
#if defined(__x86_64__)
      if constexpr (std::is_same_v<T, int32_t>) {
        if (have_avx2()) {
          fill_picture(
              pixels, width, height,
              [low32, over_above, scale](const int32_t *in, uint8_t *out, size_t count) {
                linear_counts_avx2(in, out, count, low32, over_above, scale);
              },
              options.threads, picture);
          return true;
        }
      }
#endif
      fill_picture(
          pixels, width, height,
          per_pixel<T>([low32, over_above, scale](T v) { return linear_count(v, low32, over_above, scale); }),
          options.threads, picture);
    } else {
      fill_picture(
          pixels, width, height,
          per_pixel<T>([other, scale](T v) {
            return other(v, [scale](Wide d) { return static_cast<uint8_t>(linear_level(static_cast<float>(d), scale)); });
          }),
          options.threads, picture);
    }
    return true;
  }
  const LogRamp ramp(static_cast<double>(span));
  if (span < kTableSpan) {
    // Every level as a run of table entries, from the steps' integer
    // starts; one more entry stands for everything above the high end.
    std::vector<uint8_t> table(static_cast<size_t>(span) + 2, kBrightestIndex);
    size_t from = 0;
    for (size_t k = 0; k <= 253; ++k) {
      const double s = k < 253 ? std::ceil(ramp.step[k]) : static_cast<double>(table.size());
      const size_t to = std::min(table.size(), static_cast<size_t>(std::max(0.0, s)));
      if (to > from)
        std::memset(table.data() + from, kDarkestIndex + static_cast<int>(k), to - from);
      from = std::max(from, to);
    }
    const uint8_t *t = table.data();
    const Wide last = static_cast<Wide>(table.size() - 1);
    // Offsets from the low end below this are shown values in the table.
    const Wide table_below = std::min<Wide>(table.size(), shown_below > low ? shown_below - low : 0);
    const auto grey = [t, last](Wide d) { return t[std::min(d, last)]; };
    fill_picture(
        pixels, width, height,
        per_pixel<T>([other, grey, t, low, table_below](T v) {
          const Wide d = static_cast<Wide>(v) - low;  // below the low end wraps round to large
          return d < table_below ? t[d] : other(v, grey);
        }),
        options.threads, picture);
  } else {
    fill_picture(
        pixels, width, height,
        per_pixel<T>(
            [other, &ramp](T v) { return other(v, [&ramp](Wide d) { return ramp.level(static_cast<double>(d)); }); }),
        options.threads, picture);
  }
  return true;
}

template <typename T>
bool map_reals(const T *pixels, size_t width, size_t height, const PreviewOptions &options,
               PreviewPicture *picture, [[maybe_unused]] std::string *detail) {
  const size_t n = width * height;
  // Without an overload value no pixel is overloaded, +inf included.
  const bool over_given = options.has_overload;
  const double over_from = options.overload;
  std::vector<T> shown_values;
  size_t n_masked = 0, n_over = 0;
  // Masked, as vesk info --stats counts them: negative values, -inf among
  // them, and NaN, which processed frames hold where there is no datum.
  // +inf is above every shown value: overloaded when there is an overload
  // value, else the brightest grey, and out of the stretch either way.
  size_t n_infinite = 0;
  for (size_t i = 0; i < n; ++i) {
    const T v = pixels[i];
    if (!(v >= 0))
      ++n_masked;
    else if ((over_given && static_cast<double>(v) >= over_from))
      ++n_over;
    else if (std::isinf(v))
      ++n_infinite;
  }
  const size_t shown = n - n_masked - n_over;
  double low = 0, high = 0;
  if (shown > n_infinite) {
    shown_values.reserve(shown - n_infinite);
    for (size_t i = 0; i < n; ++i) {
      const T v = pixels[i];
      if (v >= 0 && !(over_given && static_cast<double>(v) >= over_from) && !std::isinf(v))
        shown_values.push_back(v);
    }
    const size_t finite = shown_values.size();
    if (options.stretch == Stretch::kPercentile) {
      auto at = shown_values.begin() + static_cast<std::ptrdiff_t>(rank_of(options.low_percent, finite));
      std::nth_element(shown_values.begin(), at, shown_values.end());
      low = static_cast<double>(*at);
      at = shown_values.begin() + static_cast<std::ptrdiff_t>(rank_of(options.high_percent, finite));
      std::nth_element(shown_values.begin(), at, shown_values.end());
      high = static_cast<double>(*at);
    } else {
      const auto [lo, hi] = std::minmax_element(shown_values.begin(), shown_values.end());
      low = static_cast<double>(*lo);
      high = static_cast<double>(*hi);
    }
  }
  picture->masked = n_masked;
  picture->overloaded = n_over;
  picture->shown = shown;
  picture->low = low;
  picture->high = high;
  const bool linear = options.stretch == Stretch::kPercentile;
  const float scale = linear_scale(high - low);
  const LogRamp ramp(high - low);
  fill_picture(
      pixels, width, height,
      per_pixel<T>([&ramp, linear, scale, over_given, over_from, low](T v) -> uint8_t {
        if (!(v >= 0))
          return kMaskedIndex;
        if ((over_given && static_cast<double>(v) >= over_from))
          return kOverloadIndex;
        if (std::isinf(v))
          return kBrightestIndex;
        const double d = static_cast<double>(v) - low;
        return linear ? static_cast<uint8_t>(linear_level(static_cast<float>(d), scale)) : ramp.level(d);
      }),
      options.threads, picture);
  return true;
}

}  // namespace

bool pixel_type_of(size_t elsize, bool is_signed, bool is_real, PixelType *type) {
  if (is_real) {
    if (elsize != 4 && elsize != 8)
      return false;
    *type = elsize == 4 ? PixelType::kFloat32 : PixelType::kFloat64;
    return true;
  }
  switch (elsize) {
    case 1: *type = is_signed ? PixelType::kInt8 : PixelType::kUInt8; return true;
    case 2: *type = is_signed ? PixelType::kInt16 : PixelType::kUInt16; return true;
    case 4: *type = is_signed ? PixelType::kInt32 : PixelType::kUInt32; return true;
    case 8: *type = is_signed ? PixelType::kInt64 : PixelType::kUInt64; return true;
    default: return false;
  }
}

void fit_size(size_t width, size_t height, size_t box_width, size_t box_height, size_t *out_width,
              size_t *out_height) {
  *out_width = width;
  *out_height = height;
  if (width == 0 || height == 0)
    return;
  const bool fits_w = box_width == 0 || width <= box_width;
  const bool fits_h = box_height == 0 || height <= box_height;
  if (fits_w && fits_h)
    return;
  // The side that is cut the most sets the scale; the other follows it,
  // rounded, and is at least one pixel.
  const auto scaled = [](size_t side, size_t to, size_t from) {
    const auto s = (static_cast<unsigned __int128>(side) * to * 2 + from) / (static_cast<unsigned __int128>(from) * 2);
    return std::max<size_t>(1, static_cast<size_t>(s));
  };
  const bool width_rules = fits_h || (!fits_w && static_cast<unsigned __int128>(width) * box_height >=
                                                     static_cast<unsigned __int128>(height) * box_width);
  if (width_rules) {
    *out_width = box_width;
    *out_height = std::min(height, scaled(height, box_width, width));
  } else {
    *out_height = box_height;
    *out_width = std::min(width, scaled(width, box_height, height));
  }
}

bool map_preview(const void *pixels, PixelType type, size_t width, size_t height, const PreviewOptions &options,
                 PreviewPicture *picture, std::string *detail) {
  // The picture's bytes are reused: every one of them is written below.
  std::vector<uint8_t> storage = std::move(picture->indices);
  *picture = PreviewPicture{};
  if (width == 0 || height == 0 || options.out_width == 0 || options.out_height == 0 ||
      options.out_width > width || options.out_height > height) {
    *detail = "no pixels to show";
    return false;
  }
  // The histograms count in 32 bits.
  if (width > std::numeric_limits<uint32_t>::max() / height) {
    *detail = "more pixels than a preview takes";
    return false;
  }
  if (!(options.low_percent >= 0 && options.low_percent <= options.high_percent && options.high_percent <= 100)) {
    *detail = "the percentiles must satisfy 0 <= LOW <= HIGH <= 100";
    return false;
  }
  PreviewPicture result;
  result.width = options.out_width;
  result.height = options.out_height;
  result.indices = std::move(storage);
  result.indices.resize(result.width * result.height);
  bool ok = true;
  switch (type) {
    case PixelType::kInt8: ok = map_integers(static_cast<const int8_t *>(pixels), width, height, options, &result); break;
    case PixelType::kUInt8: ok = map_integers(static_cast<const uint8_t *>(pixels), width, height, options, &result); break;
    case PixelType::kInt16: ok = map_integers(static_cast<const int16_t *>(pixels), width, height, options, &result); break;
    case PixelType::kUInt16: ok = map_integers(static_cast<const uint16_t *>(pixels), width, height, options, &result); break;
    case PixelType::kInt32: ok = map_integers(static_cast<const int32_t *>(pixels), width, height, options, &result); break;
    case PixelType::kUInt32: ok = map_integers(static_cast<const uint32_t *>(pixels), width, height, options, &result); break;
    case PixelType::kInt64: ok = map_integers(static_cast<const int64_t *>(pixels), width, height, options, &result); break;
    case PixelType::kUInt64: ok = map_integers(static_cast<const uint64_t *>(pixels), width, height, options, &result); break;
    case PixelType::kFloat32: ok = map_reals(static_cast<const float *>(pixels), width, height, options, &result, detail); break;
    case PixelType::kFloat64: ok = map_reals(static_cast<const double *>(pixels), width, height, options, &result, detail); break;
  }
  if (ok)
    *picture = std::move(result);
  return ok;
}

std::vector<uint8_t> preview_palette(bool invert) {
  std::vector<uint8_t> palette(256 * 3);
  for (int i = kDarkestIndex; i <= kBrightestIndex; ++i) {
    // 254 levels from 0 to 255, evenly and rounded.
    int grey = ((i - kDarkestIndex) * 255 * 2 + (kBrightestIndex - kDarkestIndex)) /
               ((kBrightestIndex - kDarkestIndex) * 2);
    if (invert)
      grey = 255 - grey;
    std::memset(&palette[static_cast<size_t>(i) * 3], grey, 3);
  }
  const uint8_t masked[3] = {0, 0, 255}, overload[3] = {255, 0, 0};
  std::memcpy(&palette[kMaskedIndex * 3], masked, 3);
  std::memcpy(&palette[kOverloadIndex * 3], overload, 3);
  return palette;
}

namespace {

// libpng reports errors by a long jump back to where the write began; the
// frames it jumps over hold nothing that needs destroying.
struct PngErrors {
  char message[256];
};

[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
  auto *errors = static_cast<PngErrors *>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

void png_to_memory(png_structp png, png_bytep data, png_size_t size) {
  auto *memory = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
  bool stored = true;
  try {
    memory->insert(memory->end(), data, data + size);
  } catch (...) {
    stored = false;
  }
  if (!stored)
    png_error(png, "out of memory");
}

void png_flush_memory(png_structp) {}

// The libpng calls themselves, between setjmp and the end; every object
// with a destructor lives in the caller.
bool run_png(png_structp png, png_infop info, const PreviewPicture &picture, const std::vector<uint8_t> &palette,
             FILE *stream, std::vector<uint8_t> *memory, const std::vector<png_bytep> &rows) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  if (stream)
    png_init_io(png, stream);
  else
    png_set_write_fn(png, memory, png_to_memory, png_flush_memory);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[256];
  for (size_t i = 0; i < 256; ++i)
    colours[i] = png_color{palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]};
  png_set_PLTE(png, info, colours, 256);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  // Run-length matches only: on detector images twice as fast as the full
  // search for matches, and smaller too, for the runs of masked gaps and
  // empty background.
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  png_write_rows(png, const_cast<png_bytepp>(rows.data()), static_cast<png_uint_32>(rows.size()));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool write_preview_png(const PreviewPicture &picture, const std::vector<uint8_t> &palette, FILE *stream,
                       std::vector<uint8_t> *memory, std::string *detail) {
  // The format's own limit on each side.
  if (picture.width == 0 || picture.height == 0 || picture.width > 0x7fffffff || picture.height > 0x7fffffff) {
    *detail = "a PNG image is 1 to 2147483647 pixels on each side, not " + std::to_string(picture.width) + "x" +
              std::to_string(picture.height);
    return false;
  }
  if (palette.size() != 256 * 3 || picture.indices.size() != picture.width * picture.height) {
    *detail = "inconsistent picture";
    return false;
  }
  std::vector<png_bytep> rows(picture.height);
  for (size_t y = 0; y < picture.height; ++y)
    rows[y] = const_cast<png_bytep>(picture.indices.data() + y * picture.width);
  PngErrors errors{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, png_failed, png_warned);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    *detail = "cannot start the PNG writer";
    return false;
  }
  const bool ok = run_png(png, info, picture, palette, stream, memory, rows);
  png_destroy_write_struct(&png, &info);
  if (!ok)
    *detail = std::string("cannot write the PNG image: ") + errors.message;
  return ok;
}

}  // namespace vesk_cli
