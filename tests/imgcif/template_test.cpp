// A frame made the way detector software makes one: a hand-written
// template read with vesk_read_template, filled with an image and its
// metadata, written as CBF and imgCIF, and read back.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "imgcif_test_support.h"

namespace {

using imgcif_test::cell;
using imgcif_test::Handle;
using imgcif_test::read_text;

// Adjacent string literals are joined by the compiler, so VESK_SOURCE_DIR has to be defined as a
// quoted string.
const char kTemplate[] = VESK_SOURCE_DIR "/tests/imgcif/template.cif";

// Opens the template in binary mode, so line ends reach the parser untranslated. A file that
// cannot be opened gives -1, which fails the callers' check for 0.
int read_template(vesk_handle h) {
  FILE *stream = std::fopen(kTemplate, "rb");
  if (stream == nullptr)
    return -1;
  return vesk_read_template(h, stream);
}

// Slow counts the rows and fast the pixels within a row. The two differ, so swapped dimensions
// cannot pass unnoticed.
constexpr size_t kSlow = 100, kFast = 200;

// Builds a repeatable image with values scattered over 0 to 4095, except that each pixel with i %
// 1000 equal to 7 drops by 1048576. Pixel 1 is 2481 and pixel 7 is 983 - 1048576 = -1047593. Such
// jumps between neighbours do not fit 16 bits, so the byte-offset compression has to use its wider
// steps.
std::vector<int> frame() {
  std::vector<int> v(kSlow * kFast);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<int>((i * 2654435761u) % 4096) - (i % 1000 == 7 ? 1 << 20 : 0);
  return v;
}

// Writes the metadata and the image that check() expects to read, so the two functions must be
// changed together. It returns void because the ASSERT macros need that; a failure leaves only
// this function and the caller carries on.
void fill(vesk_handle h, std::vector<int> &image) {
  ASSERT_EQ(vesk_set_crystal_id(h, "CRYSTAL_7"), 0);
  ASSERT_EQ(vesk_set_wavelength(h, 0.9795), 0);
  ASSERT_EQ(vesk_set_polarization(h, 0.99, 0.0), 0);
  ASSERT_EQ(vesk_set_divergence(h, 0.08, 0.01, 0.0), 0);
  // The two axes get different sizes, so a mix-up of fast and slow shows in check().
  ASSERT_EQ(vesk_set_pixel_size(h, 0, 1, 0.172), 0);
  ASSERT_EQ(vesk_set_pixel_size(h, 0, 2, 0.175), 0);
  ASSERT_EQ(vesk_set_gain(h, 0, 1.5, 0.1), 0);
  ASSERT_EQ(vesk_set_overload(h, 0, 1048500), 0);
  ASSERT_EQ(vesk_set_bin_sizes(h, 0, 1, 2), 0);
  ASSERT_EQ(vesk_set_integration_time(h, 0, 0.1), 0);
  ASSERT_EQ(vesk_set_datestamp(h, 0, 2026, 12, 24, 10, 11, 12.345, 60, 0.001), 0);
  // The 4 and 1 describe the pixels as four-byte signed integers, which the negative values in the
  // image need.
  ASSERT_EQ(vesk_set_image(h, 0, 0, VESK_COMPRESS_BYTE_OFFSET, image.data(), 4, 1, kSlow, kFast),
            0);
}

// Run on the filled source and again on each file read back, so it compares against constants and
// not against another handle. It changes no values but does move the handle's current category and
// column.
void check(vesk_handle h, const std::vector<int> &image) {
  const char *text = nullptr;
  ASSERT_EQ(vesk_get_diffrn_id(h, &text), 0);
  EXPECT_STREQ(text, "EXPERIMENT_1");
  ASSERT_EQ(vesk_get_crystal_id(h, &text), 0);
  EXPECT_STREQ(text, "CRYSTAL_7");
  ASSERT_EQ(vesk_get_element_id(h, 0, &text), 0);
  EXPECT_STREQ(text, "ELEMENT_1");
  ASSERT_EQ(vesk_get_detector_id(h, 0, &text), 0);
  EXPECT_STREQ(text, "DETECTOR_1");
  ASSERT_EQ(vesk_get_array_id(h, 0, &text), 0);
  EXPECT_STREQ(text, "IMAGE_1");
  unsigned int elements = 0;
  ASSERT_EQ(vesk_count_elements(h, &elements), 0);
  EXPECT_EQ(elements, 1u);

  double a = 0, b = 0, c = 0;
  ASSERT_EQ(vesk_get_wavelength(h, &a), 0);
  EXPECT_EQ(a, 0.9795);
  ASSERT_EQ(vesk_get_polarization(h, &a, &b), 0);
  EXPECT_EQ(a, 0.99);
  EXPECT_EQ(b, 0.0);
  ASSERT_EQ(vesk_get_divergence(h, &a, &b, &c), 0);
  EXPECT_EQ(a, 0.08);
  EXPECT_EQ(b, 0.01);
  EXPECT_EQ(c, 0.0);
  ASSERT_EQ(vesk_get_pixel_size(h, 0, 1, &a), 0);
  EXPECT_NEAR(a, 0.172, 1e-12);
  // In a two-axis array -1 is the slowest axis, the one fill() set as axis 2.
  ASSERT_EQ(vesk_get_pixel_size(h, 0, -1, &a), 0);
  EXPECT_NEAR(a, 0.175, 1e-12);
  ASSERT_EQ(vesk_get_gain(h, 0, &a, &b), 0);
  EXPECT_EQ(a, 1.5);
  EXPECT_EQ(b, 0.1);
  ASSERT_EQ(vesk_get_overload(h, 0, &a), 0);
  EXPECT_EQ(a, 1048500);
  ASSERT_EQ(vesk_get_bin_sizes(h, 0, &a, &b), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  ASSERT_EQ(vesk_get_integration_time(h, 0, &a), 0);
  EXPECT_EQ(a, 0.1);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, timezone = 0;
  double second = 0;
  ASSERT_EQ(vesk_get_datestamp(h, 0, &year, &month, &day, &hour, &minute, &second, &timezone), 0);
  // Packs the date into one number for a single comparison: 2026 * 10000 + 12 * 100 + 24 is
  // 20261224.
  EXPECT_EQ(year * 10000 + month * 100 + day, 20261224);
  EXPECT_EQ(hour * 100 + minute, 1011);
  EXPECT_EQ(second, 12.345);
  EXPECT_EQ(timezone, 60);
  // The zone is given in minutes, so 60 becomes "+01:00" in the stored text.
  EXPECT_EQ(cell(h, "diffrn_scan_frame", "date"), "2026-12-24T10:11:12.345+01:00");

  size_t slow = 0, fast = 0;
  ASSERT_EQ(vesk_get_image_size(h, 0, 0, &slow, &fast), 0);
  EXPECT_EQ(slow, kSlow);
  EXPECT_EQ(fast, kFast);
  // One extra element holding -9 sits after the image. It must still be -9 after the read, which
  // shows that the call stayed within kSlow * kFast elements.
  std::vector<int> back(image.size() + 1, -9);
  ASSERT_EQ(vesk_get_image(h, 0, 0, back.data(), 4, 1, kSlow, kFast), 0);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));
  EXPECT_EQ(back.back(), -9);

  // The template's slow axis is "decreasing": the file holds the rows
  // from the last to the first.
  std::vector<int> raw(image.size());
  size_t read = 0;
  ASSERT_EQ(vesk_find_category(h, "array_data"), 0);
  ASSERT_EQ(vesk_find_column(h, "data"), 0);
  // Reads the binary value of the current cell in stored order, with no regard to axis directions.
  // That is why the category and column are found first.
  ASSERT_EQ(vesk_get_integerarray(h, nullptr, raw.data(), 4, 1, raw.size(), &read), 0);
  // Image row 0 lies in stored row 99, row 1 in 98 and row 99 in 0. vesk_get_image above returned
  // the rows in the caller's order, so the reversal is undone on the way out.
  for (size_t row : {size_t{0}, size_t{1}, kSlow - 1})
    EXPECT_TRUE(std::equal(image.begin() + row * kFast, image.begin() + (row + 1) * kFast,
                           raw.begin() + (kSlow - 1 - row) * kFast))
        << row;
}

TEST(Template, FilledWrittenAndReadBack) {
  std::vector<int> image = frame();
  // Storing reverses the rows, so this copy is kept to show that the reversal was not done in the
  // caller's own buffer.
  const std::vector<int> original = image;
  Handle source;
  ASSERT_EQ(read_template(source), 0);
  fill(source, image);
  EXPECT_EQ(image, original);
  check(source, image);
  EXPECT_EQ(cell(source, "array_data", "binary_id"), "1");
  EXPECT_EQ(cell(source, "array_structure", "compression_type"), "byte_offsets");
  // Row 0 of the list is the fast axis with 200 pixels and row 1 the slow axis with 100.
  EXPECT_EQ(cell(source, "array_structure_list", "dimension", 0), "200");
  EXPECT_EQ(cell(source, "array_structure_list", "dimension", 1), "100");

  struct Output {
    const char *name;
    int ciforcbf, flags, encoding;
  };
  const Output outputs[] = {{"CBF", VESK_OUTPUT_CBF, 0, 0},
                            {"CBF with digest", VESK_OUTPUT_CBF, VESK_DIGEST_CHECK, 0},
                            {"imgCIF base64", VESK_OUTPUT_CIF, 0, VESK_ENC_BASE64},
                            {"imgCIF base16", VESK_OUTPUT_CIF, 0, VESK_ENC_BASE16}};
  // Each output is read into a new handle, checked in full, then written with the same settings.
  // Requiring identical text catches losses that the getters in check() do not look at.
  for (const Output &o : outputs) {
    SCOPED_TRACE(o.name);
    const std::string file = imgcif_test::write_text(source, o.ciforcbf, o.flags, o.encoding);
    Handle back;
    ASSERT_EQ(read_text(back, file), 0);
    check(back, image);
    // What was read is written out again unchanged.
    EXPECT_EQ(imgcif_test::write_text(back, o.ciforcbf, o.flags, o.encoding), file);
  }
}

// Stores several kinds of image in turn under element 0 of one handle, so each set call replaces
// the image before it and the reads must follow their own write.
TEST(Images, RealAndThreeDimensionalImages) {
  Handle h;
  ASSERT_EQ(read_template(h), 0);
  std::vector<double> real(kSlow * kFast);
  for (size_t i = 0; i < real.size(); ++i)
    real[i] = std::sin(static_cast<double>(i)) * 1e5;
  ASSERT_EQ(vesk_set_real_image(h, 0, 0, VESK_COMPRESS_NONE, real.data(), 8, kSlow, kFast), 0);
  EXPECT_EQ(cell(h, "array_structure", "encoding_type"), "signed 64-bit real IEEE");
  std::vector<double> real_back(real.size());
  ASSERT_EQ(vesk_get_real_image(h, 0, 0, real_back.data(), 8, kSlow, kFast), 0);
  EXPECT_EQ(real_back, real);
  std::vector<float> single(real.size());
  // Two bytes is not a size for a real element, so the call is refused as a bad argument although
  // the dimensions are right.
  EXPECT_EQ(vesk_get_real_image(h, 0, 0, single.data(), 2, kSlow, kFast), VESK_ERR_ARGUMENT);

  // A 3-D image needs a third axis in the structure.
  std::vector<short> cube(4 * 10 * 20);
  // Values run from -9000 to 799 * 31 - 9000 = 15769, so they fit a short and cover both signs.
  for (size_t i = 0; i < cube.size(); ++i)
    cube[i] = static_cast<short>(i * 31 - 9000);
  EXPECT_EQ(vesk_set_3d_image(h, 0, 0, VESK_COMPRESS_BYTE_OFFSET, cube.data(), 2, 1, 4, 10, 20),
            VESK_ERR_NOTFOUND);
  ASSERT_EQ(vesk_find_category(h, "array_structure_list"), 0);
  ASSERT_EQ(vesk_new_row(h), 0);
  // The four values must land in the one new row, so only the column changes between them. No
  // dimension is given, and the set call below succeeds without it.
  for (auto [column, value] : {std::pair{"array_id", "IMAGE_1"}, {"index", "3"},
                               {"precedence", "3"}, {"direction", "decreasing"}}) {
    ASSERT_EQ(vesk_find_column(h, column), 0);
    ASSERT_EQ(vesk_set_value(h, value), 0);
  }
  ASSERT_EQ(vesk_set_3d_image(h, 0, 0, VESK_COMPRESS_BYTE_OFFSET, cube.data(), 2, 1, 4, 10, 20),
            0);
  size_t slow = 0, mid = 0, fast = 0;
  ASSERT_EQ(vesk_get_3d_image_size(h, 0, 0, &slow, &mid, &fast), 0);
  // Packs the three sizes into one number: 4 * 10000 + 10 * 100 + 20 is 41020.
  EXPECT_EQ(slow * 10000 + mid * 100 + fast, 41020u);
  // The two-dimensional getter refuses a three-axis image rather than reporting two of its sizes.
  EXPECT_EQ(vesk_get_image_size(h, 0, 0, &slow, &fast), VESK_ERR_ARGUMENT);
  std::vector<short> cube_back(cube.size());
  ASSERT_EQ(vesk_get_3d_image(h, 0, 0, cube_back.data(), 2, 1, 4, 10, 20), 0);
  EXPECT_EQ(cube_back, cube);

  std::vector<float> fcube(cube.begin(), cube.end()), fcube_back(cube.size());
  // The first 4 is the size of a float in bytes and the second is the slow dimension.
  ASSERT_EQ(vesk_set_real_3d_image(h, 0, 0, VESK_COMPRESS_NONE, fcube.data(), 4, 4, 10, 20), 0);
  ASSERT_EQ(vesk_get_real_3d_image(h, 0, 0, fcube_back.data(), 4, 4, 10, 20), 0);
  EXPECT_EQ(fcube_back, fcube);

  // An element the detector does not have.
  EXPECT_EQ(vesk_get_3d_image(h, 0, 1, cube_back.data(), 2, 1, 4, 10, 20), VESK_ERR_NOTFOUND);
  // Here 40 * 20 matches the 800 values in the buffer, so the error can only come from element 1.
  // The number before it behaves differently: 1 there is a bad argument, not a missing item.
  EXPECT_EQ(vesk_set_image(h, 0, 1, VESK_COMPRESS_NONE, cube.data(), 2, 1, 40, 20),
            VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_image(h, 1, 0, cube_back.data(), 2, 1, 40, 20), VESK_ERR_ARGUMENT);
}

}  // namespace
