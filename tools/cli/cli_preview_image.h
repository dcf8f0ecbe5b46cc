// vesk preview: from a decoded detector image to an 8-bit picture and its
// PNG file.  Kept apart from the command, and from the library, so that the
// benchmarks can time the mapping on its own.
#ifndef VESK_CLI_PREVIEW_IMAGE_H
#define VESK_CLI_PREVIEW_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk_cli {

// The element types an array can have.
enum class PixelType { kInt8, kUInt8, kInt16, kUInt16, kInt32, kUInt32, kInt64, kUInt64, kFloat32, kFloat64 };

// Which element type `elsize` bytes of that kind are; false when none is.
bool pixel_type_of(size_t elsize, bool is_signed, bool is_real, PixelType *type);

// How the values between the low and the high end of the grey ramp are
// spread over it.
enum class Stretch {
  kPercentile,  // linear between two percentiles of the unmasked pixels
  kLog,         // log(1 + v - min) / log(1 + max - min) over all of them
};

// The picture's palette indices: 0 a masked pixel (a negative value),
// 1 to 254 the grey ramp from the lowest to the highest value shown, 255
// an overloaded pixel.  The order makes downsampling by maximum show an
// overloaded pixel before anything, then the brightest one, and a masked
// one only where every pixel it covers is masked.
constexpr uint8_t kMaskedIndex = 0;
constexpr uint8_t kDarkestIndex = 1;
constexpr uint8_t kBrightestIndex = 254;
constexpr uint8_t kOverloadIndex = 255;

struct PreviewOptions {
  Stretch stretch = Stretch::kPercentile;
  double low_percent = 0.5;  // percentile stretch: the ends of the ramp
  double high_percent = 99.5;
  // Values at or above this are overloaded.  Without it, no value is.
  bool has_overload = false;
  double overload = 0;
  // The picture's size; equal to the image's, or smaller, each picture
  // pixel then showing the maximum of the block of pixels it covers.
  size_t out_width = 0;
  size_t out_height = 0;
  // Threads for the passes over a large image.
  unsigned int threads = 1;
};

struct PreviewPicture {
  size_t width = 0;
  size_t height = 0;
  std::vector<uint8_t> indices;  // width * height palette indices, row by row
  // What the image held, for the summary line.
  size_t masked = 0;
  size_t overloaded = 0;
  size_t shown = 0;  // pixels on the grey ramp
  double low = 0;    // the values at the dark and the bright end
  double high = 0;
};

// The picture size that fits `width` x `height` into a box of at most
// `box_width` x `box_height` (0 for no limit), keeping the aspect ratio and
// never enlarging.
void fit_size(size_t width, size_t height, size_t box_width, size_t box_height, size_t *out_width,
              size_t *out_height);

// Maps `width` x `height` pixels of `type` (local byte order, fastest
// index first) into *picture, reusing its buffer.  Real NaN pixels are
// masked like negative ones, and +inf is overloaded or the brightest grey.
// Returns false with *detail when the image has more than 2^32 - 1
// pixels or the options are inconsistent; *picture is then empty.
bool map_preview(const void *pixels, PixelType type, size_t width, size_t height,
                 const PreviewOptions &options, PreviewPicture *picture, std::string *detail);

// The palette of 256 colours as red, green, blue bytes: masked pixels
// blue (0, 0, 255), overloaded ones red (255, 0, 0), the ramp from black to
// white, or from white to black when `invert`.
std::vector<uint8_t> preview_palette(bool invert);

// Writes the picture as an 8-bit palette PNG to `stream` (or, with a null
// stream, appends it to *memory).  A preview is looked at once, so speed
// comes before size: deflate at level 1 with run-length matches only, and
// no row filter.  Returns false
// with *detail on failure.
bool write_preview_png(const PreviewPicture &picture, const std::vector<uint8_t> &palette, FILE *stream,
                       std::vector<uint8_t> *memory, std::string *detail);

}  // namespace vesk_cli

#endif
