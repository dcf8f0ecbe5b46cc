// The statistics of a decoded array, in one pass over its elements: what
// `vesk info --stats` prints.  Plain C++ over memory, no library calls, so
// that the benchmarks can time it beside the decoder.
#ifndef VESK_CLI_STATS_H
#define VESK_CLI_STATS_H

#include <cstddef>

namespace vesk_cli {

struct PixelStats {
  size_t elements = 0;
  // Masked: negative (for reals also not a number).  Detectors mark gaps
  // between modules and dead pixels with negative values; they are left
  // out of the mean and the standard deviation.
  size_t masked = 0;
  // At or above the overload value, when one is given (masked pixels never
  // count).
  size_t overloaded = 0;
  bool has_extremes = false;  // false only for an array of NaNs, or none
  double minimum = 0, maximum = 0;  // over every element, masked ones too
  bool has_mean = false;            // some element is not masked
  double mean = 0;
  double stddev = 0;  // population: divided by the number of unmasked elements
};

// The statistics of `elements` values of `elsize` bytes (1, 2, 4 or 8) in
// the machine's byte order: signed or unsigned integers, or IEEE reals
// (elsize 4 or 8) when `real`.  `overload` is null when there is no
// overload value.  False for a kind of element it does not know.
bool pixel_stats(const void *data, size_t elements, size_t elsize, bool is_signed, bool real,
                 const double *overload, PixelStats *out);

// The loops that can do the work: the portable one, and vector kernels
// for 32-bit integers.  pixel_stats takes the fastest the processor has.
enum class Kernel { kPortable, kAvx2, kAvx512 };

// The same with a given kernel, so that tests can hold each to the
// portable loop; false also when the processor lacks the kernel.
bool pixel_stats_with(Kernel kernel, const void *data, size_t elements, size_t elsize,
                      bool is_signed, bool real, const double *overload, PixelStats *out);

}  // namespace vesk_cli

#endif
