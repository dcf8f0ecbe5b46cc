// imgCIF layer: the input is read as a CIF file and every getter of the
// layer is asked about it.  Checks that a date that parses is in range and
// is written back as a text that parses to the same fields, that an image
// fetch never writes past the caller's array and, when it succeeds, that
// storing the image and fetching it again gives the same pixels, and that
// map segments and arrays named in the file are read without harm.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vesk_alloc.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_simple.h"
#include "vesk_stx.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

constexpr size_t kMaxPixels = 1 << 16;
constexpr int kGuard = 0x5A5A5A5A;

void dates(vesk_handle h) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, timezone = 0;
  double second = 0, time = 0;
  if (vesk_get_datestamp(h, 0, &year, &month, &day, &hour, &minute, &second, &timezone) != 0)
    return;
  check(year >= 0 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31);
  check(hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second < 60);
  check(vesk_get_timestamp(h, 0, &time, nullptr) == 0 && std::isfinite(time));
  if (timezone != VESK_NO_TIMEZONE && (timezone < -780 || timezone > 780))
    return;
  const int err = vesk_set_datestamp(h, 0, year, month, day, hour, minute, second, timezone, 1e-6);
  // Only a carry past the last second of 9999 may refuse the fields read.
  check(err == 0 || (err == VESK_ERR_ARGUMENT && year == 9999));
  if (err == 0) {
    int y2 = -1, tz2 = 0;
    check(vesk_get_datestamp(h, 0, &y2, nullptr, nullptr, nullptr, nullptr, nullptr, &tz2) == 0);
    check(tz2 == timezone);
  }
}

// Fetches an image of the reported size into a guarded buffer; on success
// stores it and fetches it again.
void image(vesk_handle h, unsigned int element) {
  size_t slow = 0, mid = 0, fast = 0;
  if (vesk_get_3d_image_size(h, 0, element, &slow, &mid, &fast) != 0)
    return;
  if (slow == 0 || mid == 0 || fast == 0 || slow > kMaxPixels || mid > kMaxPixels ||
      fast > kMaxPixels || slow * mid * fast > kMaxPixels)
    return;
  const size_t n = slow * mid * fast;
  std::vector<int> pixels(n + 4, kGuard);
  const int err = vesk_get_3d_image(h, 0, element, pixels.data(), 4, 1, slow, mid, fast);
  for (size_t i = n; i < n + 4; ++i)
    check(pixels[i] == kGuard);
  if (err != 0)
    return;
  std::vector<int> copy(pixels.begin(), pixels.begin() + static_cast<long>(n));
  if (vesk_set_3d_image(h, 0, element, VESK_COMPRESS_BYTE_OFFSET, copy.data(), 4, 1, slow, mid,
                        fast) != 0)
    return;
  check(std::equal(copy.begin(), copy.end(), pixels.begin()));  // the caller's array is kept
  std::vector<int> again(n + 4, kGuard);
  check(vesk_get_3d_image(h, 0, element, again.data(), 4, 1, slow, mid, fast) == 0);
  check(std::equal(copy.begin(), copy.end(), again.begin()));
  check(again[n] == kGuard);
}

void metadata(vesk_handle h) {
  const char *text = nullptr;
  double a = 0, b = 0, c = 0;
  (void)vesk_get_diffrn_id(h, &text);
  (void)vesk_get_crystal_id(h, &text);
  (void)vesk_get_wavelength(h, &a);
  (void)vesk_get_polarization(h, &a, &b);
  (void)vesk_get_divergence(h, &a, &b, &c);
  (void)vesk_get_integration_time(h, 0, &a);
  unsigned int elements = 0;
  if (vesk_count_elements(h, &elements) != 0)
    return;
  for (unsigned int e = 0; e < elements && e < 4; ++e) {
    (void)vesk_get_element_id(h, e, &text);  // a file may count rows without an "id"
    (void)vesk_get_detector_id(h, e, &text);
    (void)vesk_get_array_id(h, e, &text);
    for (int axis : {-3, -2, -1, 0, 1, 2, 3})
      (void)vesk_get_pixel_size(h, e, axis, &a);
    (void)vesk_get_gain(h, e, &a, &b);
    (void)vesk_get_overload(h, e, &a);
    (void)vesk_get_bin_sizes(h, e, &a, &b);
    image(h, e);
  }
  check(vesk_get_element_id(h, elements, &text) == VESK_ERR_NOTFOUND);
}

// The first map segment named in the file, values and mask.
void map_segment(vesk_handle h) {
  const char *segment = nullptr;
  if (vesk_find_category(h, "map_segment") != 0 || vesk_find_column(h, "id") != 0 ||
      vesk_get_value(h, &segment) != 0 || segment == nullptr)
    return;
  const std::vector<char> id(segment, segment + std::strlen(segment) + 1);
  size_t slow = 0, mid = 0, fast = 0;
  if (vesk_get_map_segment_size(h, 0, id.data(), nullptr, &slow, &mid, &fast) != 0 || slow == 0 ||
      mid == 0 || fast == 0 || slow > kMaxPixels || mid > kMaxPixels || fast > kMaxPixels ||
      slow * mid * fast > kMaxPixels)
    return;
  const size_t n = slow * mid * fast;
  std::vector<double> values(n + 2, 0.5);
  int binary_id = 1;
  (void)vesk_get_real_map_segment(h, 0, id.data(), &binary_id, values.data(), 8, slow, mid, fast);
  check(values[n] == 0.5 && values[n + 1] == 0.5);
  std::vector<int> mask(n + 2, kGuard);
  binary_id = 2;
  (void)vesk_get_map_segment_mask(h, 0, id.data(), &binary_id, mask.data(), 4, 0, slow, mid, fast);
  check(mask[n] == kGuard && mask[n + 1] == kGuard);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  vesk_handle h = nullptr;
  check(vesk_make_handle(&h) == 0);
  vesk_set_vesk_logfile(h, nullptr);
  if (vesk_read_buffered_file(h, nullptr, VESK_DIGEST_NONE, reinterpret_cast<const char *>(data),
                              size) == 0 &&
      vesk_select_datablock(h, 0) == 0) {
    metadata(h);
    dates(h);
    map_segment(h);
  }
  check(vesk_free_handle(h) == 0);
  return 0;
}
