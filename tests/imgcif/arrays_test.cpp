// Three-dimensional arrays by identifier: sizes, axis directions, binary
// ids, the array_structure description and the errors.
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "imgcif_test_support.h"

namespace {

using imgcif_test::cell;
using imgcif_test::Handle;
using imgcif_test::read_text;
using imgcif_test::rows;

// Adds the array's "array_structure_list" rows: one per listed precedence,
// with the direction given for it.
void structure(vesk_handle h, const char *array_id, const std::vector<int> &precedences,
               const std::vector<const char *> &directions) {
  // Each row is filled by selecting a column and then setting the value, so the columns have to
  // exist before the first row is added. directions needs at least as many entries as precedences.
  // A failed ASSERT_EQ leaves this helper alone: the calling test carries on with incomplete rows.
  ASSERT_EQ(vesk_require_category(h, "array_structure_list"), 0);
  for (const char *c : {"array_id", "index", "dimension", "precedence", "direction"})
    ASSERT_EQ(vesk_require_column(h, c), 0);
  for (size_t i = 0; i < precedences.size(); ++i) {
    ASSERT_EQ(vesk_new_row(h), 0);
    ASSERT_EQ(vesk_find_column(h, "array_id"), 0);
    ASSERT_EQ(vesk_set_value(h, array_id), 0);
    ASSERT_EQ(vesk_find_column(h, "index"), 0);
    ASSERT_EQ(vesk_set_integervalue(h, precedences[i]), 0);
    ASSERT_EQ(vesk_find_column(h, "dimension"), 0);
    // The size stays unknown on purpose. vesk_set_3d_array fills it in, while tests that place
    // their data with store_raw must call set_dimension before they read.
    ASSERT_EQ(vesk_set_value(h, "?"), 0);
    ASSERT_EQ(vesk_find_column(h, "precedence"), 0);
    ASSERT_EQ(vesk_set_integervalue(h, precedences[i]), 0);
    ASSERT_EQ(vesk_find_column(h, "direction"), 0);
    ASSERT_EQ(vesk_set_value(h, directions[i]), 0);
  }
}

// Stores values as they lie in the file, bypassing the directions: the
// array's "array_data" row holding a plain integer section.
void store_raw(vesk_handle h, const char *array_id, std::vector<int> values) {
  // No binary_id column is made here, although the section itself is given binary id 1.
  // WithoutABinaryIdColumnOnlySectionOneExists depends on that column being absent.
  ASSERT_EQ(vesk_require_category(h, "array_data"), 0);
  ASSERT_EQ(vesk_require_column(h, "array_id"), 0);
  ASSERT_EQ(vesk_require_column(h, "data"), 0);
  ASSERT_EQ(vesk_new_row(h), 0);
  ASSERT_EQ(vesk_find_column(h, "array_id"), 0);
  ASSERT_EQ(vesk_set_value(h, array_id), 0);
  ASSERT_EQ(vesk_find_column(h, "data"), 0);
  // The 4 and 1 are element size and sign, so the ints go in as signed 32-bit values in exactly
  // the order given.
  ASSERT_EQ(vesk_set_integerarray(h, VESK_COMPRESS_NONE, 1, values.data(), 4, 1, values.size()),
            0);
}

// row counts from 0 over the whole category. It equals the precedence minus one just because the
// callers add one array with precedences starting at 1: row 0 is the fast axis, row 1 the mid
// axis.
void set_dimension(vesk_handle h, unsigned int row, int dimension) {
  ASSERT_EQ(vesk_find_category(h, "array_structure_list"), 0);
  ASSERT_EQ(vesk_find_column(h, "dimension"), 0);
  ASSERT_EQ(vesk_select_row(h, row), 0);
  ASSERT_EQ(vesk_set_integervalue(h, dimension), 0);
}

class Arrays : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can rely on h_ having
  // a data block. Tests that need a new tree for each case declare a Handle of their own instead.
  void SetUp() override { ASSERT_EQ(vesk_new_datablock(h_, "arrays"), 0); }
  Handle h_;
};

// The data go in through store_raw, which ignores directions, so any reordering seen here comes
// from the read alone. The cases also fix that the direction is matched without regard to case and
// that "?" counts as increasing.
TEST_F(Arrays, DecreasingAxesAreMirroredOnReading) {
  // A 2 x 3 array stored as 1 2 3 / 4 5 6.
  struct Case {
    // fast is the direction of precedence 1 and mid that of precedence 2; expected is the order
    // the caller should receive. With fast decreasing, the row 1 2 3 arrives as 3 2 1; with mid
    // decreasing, the two rows change places.
    const char *fast, *mid;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"increasing", "increasing", {1, 2, 3, 4, 5, 6}},
      {"decreasing", "increasing", {3, 2, 1, 6, 5, 4}},
      {"DeCreasing", "increasing", {3, 2, 1, 6, 5, 4}},
      {"increasing", "DECREASING", {4, 5, 6, 1, 2, 3}},
      {"decreasing", "decreasing", {6, 5, 4, 3, 2, 1}},
      {"?", "increasing", {1, 2, 3, 4, 5, 6}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.fast) + " " + c.mid);
    Handle h;
    ASSERT_EQ(vesk_new_datablock(h, "a"), 0);
    structure(h, "A", {1, 2}, {c.fast, c.mid});
    // Sizes are listed fastest first in the rows but passed slowest first in the call: rows 3 and
    // 2 here match the 1, 2, 3 given to vesk_get_3d_array below.
    set_dimension(h, 0, 3);
    set_dimension(h, 1, 2);
    store_raw(h, "A", {1, 2, 3, 4, 5, 6});
    std::vector<int> out(8, -1);  // two guards past the array's end
    ASSERT_EQ(vesk_get_3d_array(h, 0, "A", nullptr, out.data(), VESK_INTEGER, 4, 1, 1, 2, 3), 0);
    std::vector<int> expected = c.expected;
    expected.insert(expected.end(), {-1, -1});
    EXPECT_EQ(out, expected);
  }
}

TEST_F(Arrays, WithoutADirectionColumnAxesIncrease) {
  ASSERT_EQ(read_text(h_, "data_d\nloop_\n_array_structure_list.array_id\n"
                          "_array_structure_list.precedence\n_array_structure_list.dimension\n"
                          "A 1 3\nA 2 2\n"),
            0);
  // No set_dimension is needed, since the text just read already holds the sizes 3 and 2.
  store_raw(h_, "A", {1, 2, 3, 4, 5, 6});
  std::vector<int> out(6);
  ASSERT_EQ(vesk_get_3d_array(h_, 0, "A", nullptr, out.data(), VESK_INTEGER, 4, 1, 1, 2, 3), 0);
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // There is no row of precedence 3, so the slow size must come back as 1. The zeros set here make
  // sure that the 1 was really written by the call.
  size_t slow = 0, mid = 0, fast = 0;
  ASSERT_EQ(vesk_get_3d_array_size(h_, 0, "A", &slow, &mid, &fast), 0);
  EXPECT_EQ(slow, 1u);
  EXPECT_EQ(mid, 2u);
  EXPECT_EQ(fast, 3u);
  // Each size is optional: null pointers are accepted and the call still succeeds.
  ASSERT_EQ(vesk_get_3d_array_size(h_, 0, "A", nullptr, nullptr, nullptr), 0);
}

// ---- Round trips of every element kind, compression and direction ----

struct ElementKind {
  // One way of describing an element to the library. elsize is in bytes and elsign is 1 for
  // signed. The floating-point kinds carry 1 as well, because a real element with sign 0 is
  // refused with VESK_ERR_ARGUMENT.
  const char *name;
  int eltype;
  size_t elsize;
  int elsign;
};

// These 10 kinds, the 5 compressions and the 8 direction sets multiply to 400 combinations in the
// round trip below, so a new entry here adds 40 and a new compression adds 80.
const ElementKind kKinds[] = {
    {"int8", VESK_INTEGER, 1, 1},  {"uint8", VESK_INTEGER, 1, 0},  {"int16", VESK_INTEGER, 2, 1},
    {"uint16", VESK_INTEGER, 2, 0}, {"int32", VESK_INTEGER, 4, 1}, {"uint32", VESK_INTEGER, 4, 0},
    {"int64", VESK_INTEGER, 8, 1}, {"uint64", VESK_INTEGER, 8, 0}, {"float", VESK_FLOAT, 4, 1},
    {"double", VESK_FLOAT, 8, 1},
};

const struct {
  const char *name;
  unsigned int compression;
} kCompressions[] = {
    {"none", VESK_COMPRESS_NONE},           {"byte_offset", VESK_COMPRESS_BYTE_OFFSET},
    {"packed", VESK_COMPRESS_PACKED},       {"packed_v2", VESK_COMPRESS_PACKED_V2},
    {"canonical", VESK_COMPRESS_CANONICAL},
};

// Values of the kind's width: a ramp with the type's extremes and a spike
// mixed in, as raw bytes.
std::vector<unsigned char> sample(const ElementKind &k, size_t n) {
  std::vector<unsigned char> bytes(n * k.elsize);
  for (size_t i = 0; i < n; ++i) {
    unsigned char *p = bytes.data() + i * k.elsize;
    if (k.eltype == VESK_FLOAT) {
      // Every fifth value is huge and negative, the others a small ramp: i = 1 gives -6.75 and i =
      // 5 gives -5e30. At i = 0 the product is -0.0, whose sign bit has to survive because the
      // results are compared as bytes.
      const double v = (i % 5 == 0) ? -1e30 * static_cast<double>(i) : 0.25 * static_cast<double>(i) - 7;
      if (k.elsize == 4) {
        // 3.4e38 lies just below the largest finite float, so the cast stays finite. It replaces
        // the ramp at i = 3, 10, 17 and so on, in the 4-byte kind alone.
        const float f = static_cast<float>(i % 7 == 3 ? 3.4e38 : v);
        std::memcpy(p, &f, 4);
      } else {
        std::memcpy(p, &v, 8);
      }
      continue;
    }
    // Unsigned wraparound followed by keeping the low bytes gives the two's complement value in
    // any width. For i = 0 the result is 2^64 - 100, whose low byte 0x9C reads as -100 in int8 and
    // 156 in uint8.
    uint64_t v = static_cast<uint64_t>(i * 37) - 100;  // wraps around below 0
    // For i = 4, 15, 26 and so on, int8 gets 1 << 7, which is -128, and uint8 gets 255. With
    // 8-byte elements the shift is 63, still within the 64 bits of the operand.
    if (i % 11 == 4)
      v = k.elsign ? (uint64_t{1} << (8 * k.elsize - 1)) : ~uint64_t{0};  // the minimum or maximum
    // The opposite extreme, at i = 6, 19, 32 and so on: 127 for int8 and 0 for the unsigned kinds.
    // The two conditions first meet at i = 136, beyond the 60 elements used, so neither extreme
    // hides the other.
    if (i % 13 == 6)
      v = k.elsign ? (uint64_t{1} << (8 * k.elsize - 1)) - 1 : 0;
    std::memcpy(p, &v, k.elsize);  // the low bytes (little-endian)
  }
  return bytes;
}

// Two independent checks are made. The array must come back unchanged, and the stored section must
// lie in mirrored order. The first alone would also pass if writing and reading both ignored the
// directions.
TEST(ArrayRoundTrip, EveryKindCompressionAndDirection) {
  const size_t slow = 3, mid = 4, fast = 5, n = slow * mid * fast;
  for (const ElementKind &k : kKinds)
    for (const auto &c : kCompressions)
      for (int directions = 0; directions < 8; ++directions) {
        SCOPED_TRACE(std::string(k.name) + " " + c.name + " directions " +
                     std::to_string(directions));
        // Bit 0 mirrors the fast axis, bit 1 the mid axis and bit 2 the slow axis; directions 5,
        // for example, means fast and slow decreasing with mid increasing.
        const bool dec_fast = directions & 1, dec_mid = directions & 2, dec_slow = directions & 4;
        Handle h;
        ASSERT_EQ(vesk_new_datablock(h, "r"), 0);
        structure(h, "A", {1, 2, 3},
                  {dec_fast ? "decreasing" : "increasing", dec_mid ? "decreasing" : "increasing",
                   dec_slow ? "decreasing" : "increasing"});
        const std::vector<unsigned char> values = sample(k, n);
        // The write gets a copy, so that a mirroring done in place in the caller's buffer would
        // show up as a difference from values.
        std::vector<unsigned char> given = values;
        int binary_id = 1;
        const int err = vesk_set_3d_array(h, 0, "A", &binary_id, c.compression, given.data(),
                                          k.eltype, k.elsize, k.elsign, slow, mid, fast);
        // Packed and canonical coding come with their own codecs: until a
        // build has them they report that they are missing, and they code
        // elements of at most 32 bits.
        const bool general = c.compression == VESK_COMPRESS_NONE ||
                             c.compression == VESK_COMPRESS_BYTE_OFFSET;
        // The comparison is exact, so just these two outcomes skip a combination. An uncompressed
        // or byte-offset write must succeed for every kind, and a packed write of int16 that
        // returns VESK_ERR_ARGUMENT still fails at the assertion below. The 8-byte exception
        // covers double as well as the 64-bit integers.
        if (!general && (err == VESK_ERR_NOTIMPLEMENTED ||
                         (err == VESK_ERR_ARGUMENT && k.elsize == 8)))
          continue;
        ASSERT_EQ(err, 0);
        EXPECT_EQ(given, values);  // the caller's array is never touched

        // The 16 extra bytes are guards against writing past the end. Filling the rest with the
        // same pattern means that elements the read leaves out do not look like zeros that happen
        // to match.
        std::vector<unsigned char> back(values.size() + 16, 0xA5);
        ASSERT_EQ(vesk_get_3d_array(h, 0, "A", &binary_id, back.data(), k.eltype, k.elsize,
                                    k.elsign, slow, mid, fast),
                  0);
        EXPECT_TRUE(std::equal(values.begin(), values.end(), back.begin()));
        EXPECT_EQ(std::count(back.begin() + values.size(), back.end(), 0xA5), 16);

        // In the file, each decreasing axis runs backwards.
        std::vector<unsigned char> stored(values.size());
        size_t read = 0;
        ASSERT_EQ(vesk_find_category(h, "array_data"), 0);
        ASSERT_EQ(vesk_find_column(h, "data"), 0);
        // These calls read the section directly and know nothing of the axis directions, so stored
        // keeps the order of the file. Real and integer sections have separate readers, and the
        // real one takes no sign.
        ASSERT_EQ(k.eltype == VESK_FLOAT
                      ? vesk_get_realarray(h, nullptr, stored.data(), k.elsize, n, &read)
                      : vesk_get_integerarray(h, nullptr, stored.data(), k.elsize, k.elsign, n,
                                              &read),
                  0);
        ASSERT_EQ(read, n);
        for (size_t s = 0; s < slow; ++s)
          for (size_t m = 0; m < mid; ++m)
            for (size_t f = 0; f < fast; ++f) {
              // at is the caller's index and in_file the place where that element should be
              // stored. For s = m = f = 0, with all three axes decreasing, at is 0 and in_file is
              // (2 * 4 + 3) * 5 + 4 = 59, the last element. With the fast axis alone decreasing,
              // in_file is 4, the end of the first row.
              const size_t at = (s * mid + m) * fast + f;
              const size_t in_file = ((dec_slow ? slow - 1 - s : s) * mid +
                                      (dec_mid ? mid - 1 - m : m)) * fast +
                                     (dec_fast ? fast - 1 - f : f);
              ASSERT_EQ(std::memcmp(&stored[in_file * k.elsize], &values[at * k.elsize],
                                    k.elsize),
                        0)
                  << s << "," << m << "," << f;
            }
      }
}

TEST(ArrayRoundTrip, TwoDimensionalArraysStoreFlatDimensions) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "r"), 0);
  structure(h, "A", {1, 2}, {"increasing", "increasing"});
  std::vector<int> image(7 * 9);
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<int>(i * i) - 500;
  ASSERT_EQ(vesk_set_3d_array(h, 0, "A", nullptr, VESK_COMPRESS_BYTE_OFFSET, image.data(),
                              VESK_INTEGER, 4, 1, 1, 7, 9),
            0);
  // structure left both dimensions as "?", so these numbers come from the write: row 0 has
  // precedence 1 and receives the fast size, row 1 the mid size.
  EXPECT_EQ(cell(h, "array_structure_list", "dimension", 0), "9");
  EXPECT_EQ(cell(h, "array_structure_list", "dimension", 1), "7");
  ASSERT_EQ(vesk_find_category(h, "array_data"), 0);
  ASSERT_EQ(vesk_find_column(h, "data"), 0);
  size_t dimfast = 0, dimmid = 0, dimslow = 0;
  // The section's own header is examined here, apart from the dimension cells checked above. The
  // other parameters are not wanted, and null pointers are accepted for them.
  ASSERT_EQ(vesk_get_arrayparameters_wdims(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, &dimfast, &dimmid,
                                           &dimslow, nullptr),
            0);
  EXPECT_EQ(dimfast, 9u);
  EXPECT_EQ(dimmid, 7u);
  EXPECT_EQ(dimslow, 1u);
  std::vector<int> back(image.size());
  ASSERT_EQ(vesk_get_3d_array(h, 0, "A", nullptr, back.data(), VESK_INTEGER, 4, 1, 1, 7, 9), 0);
  EXPECT_EQ(back, image);
  // A single row is stored without mid and slow dimensions.
  ASSERT_EQ(vesk_set_3d_array(h, 0, "A", nullptr, VESK_COMPRESS_BYTE_OFFSET, image.data(),
                              VESK_INTEGER, 4, 1, 1, 1, 63),
            0);
  ASSERT_EQ(vesk_find_category(h, "array_data"), 0);
  ASSERT_EQ(vesk_find_column(h, "data"), 0);
  ASSERT_EQ(vesk_get_arrayparameters_wdims(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, &dimfast, &dimmid,
                                           &dimslow, nullptr),
            0);
  EXPECT_EQ(dimfast, 63u);
  // The three variables still held 9, 7 and 1 from the first query, so the zeros prove that the
  // call wrote them and did not just leave absent dimensions alone.
  EXPECT_EQ(dimmid, 0u);
  EXPECT_EQ(dimslow, 0u);
}

// ---- The description in array_structure ----

TEST_F(Arrays, DescriptionFollowsTheElementsAndCompression) {
  // One handle serves all the cases, so every write after the first updates an existing
  // description. The order matters: the signed 8-bit case has to follow the uncorrelated_sections
  // one to show that an old flag is cleared.
  structure(h_, "A", {1}, {"increasing"});
  // The largest element is 8 bytes, so 80 bytes are enough for ten of any kind. The same bytes are
  // reinterpreted for each type, which is harmless because these writes are checked by their
  // description and not by their values.
  std::vector<long long> wide(10, 3);  // room for ten elements of any size
  std::vector<int> v(10, 3);
  struct Case {
    // The first four fields go to the write; the last three are the texts expected in the
    // array_structure row, where "<null>" is what cell gives for a cell without a value.
    int eltype;
    size_t elsize;
    int elsign;
    unsigned int compression;
    const char *encoding, *compression_type, *flag;
  };
  const Case cases[] = {
      {VESK_INTEGER, 4, 1, VESK_COMPRESS_BYTE_OFFSET | VESK_FLAT_IMAGE, "signed 32-bit integer",
       "byte_offsets", "flat"},
      {VESK_INTEGER, 2, 0, VESK_COMPRESS_NONE | VESK_UNCORRELATED_SECTIONS,
       "unsigned 16-bit integer", "none", "uncorrelated_sections"},
      // A flag from an earlier write does not stay behind.
      {VESK_INTEGER, 1, 1, VESK_COMPRESS_NONE, "signed 8-bit integer", "none", "<null>"},
      {VESK_FLOAT, 8, 1, VESK_COMPRESS_NONE, "signed 64-bit real IEEE", "none", "<null>"},
      {VESK_FLOAT, 4, 1, VESK_COMPRESS_NONE, "signed 32-bit real IEEE", "none", "<null>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.encoding);
    ASSERT_EQ(vesk_set_3d_array(h_, 0, "A", nullptr, c.compression, wide.data(), c.eltype,
                                c.elsize, c.elsign, 1, 1, 10),
              0);
    EXPECT_EQ(rows(h_, "array_structure"), 1u);
    EXPECT_EQ(cell(h_, "array_structure", "id"), "A");
    EXPECT_EQ(cell(h_, "array_structure", "encoding_type"), c.encoding);
    EXPECT_EQ(cell(h_, "array_structure", "compression_type"), c.compression_type);
    EXPECT_EQ(cell(h_, "array_structure", "compression_type_flag"), c.flag);
    EXPECT_EQ(cell(h_, "array_structure", "byte_order"), "little_endian");
    const char *type = nullptr;
    ASSERT_EQ(vesk_find_column(h_, "encoding_type"), 0);
    ASSERT_EQ(vesk_get_typeofvalue(h_, &type), 0);
    // The encoding text contains blanks, which a bare CIF word cannot, so it has to be marked as
    // quoted. The compression name is a single word and is stored as one.
    EXPECT_STREQ(type, "dblq");
    ASSERT_EQ(vesk_find_column(h_, "compression_type"), 0);
    ASSERT_EQ(vesk_get_typeofvalue(h_, &type), 0);
    EXPECT_STREQ(type, "word");
  }
  // Another flag alone is refused once the data are stored.
  EXPECT_EQ(vesk_set_3d_array(h_, 0, "A", nullptr, VESK_COMPRESS_BYTE_OFFSET | VESK_NO_EXPAND,
                              v.data(), VESK_INTEGER, 4, 1, 1, 1, 10),
            VESK_ERR_ARGUMENT);
  // The last case left a float section made from wide, so reading ten 3s as integers shows that
  // the refused call had already replaced the data. Here VESK_ERR_ARGUMENT does not mean that
  // nothing was written.
  std::vector<int> back(10);
  EXPECT_EQ(vesk_get_3d_array(h_, 0, "A", nullptr, back.data(), VESK_INTEGER, 4, 1, 1, 1, 10), 0);
  EXPECT_EQ(back, v);
}

// ---- Binary ids ----

TEST_F(Arrays, EachBinaryIdHasItsOwnRow) {
  structure(h_, "A", {1}, {"increasing"});
  std::vector<int> two(4, 2), three(4, 3), back(4);
  int id = 2;
  ASSERT_EQ(vesk_set_3d_array(h_, 0, "A", &id, VESK_COMPRESS_NONE, two.data(), VESK_INTEGER, 4,
                              1, 1, 1, 4),
            0);
  // One row for the array (binary id 1 by default, no data) and one for
  // section 2.
  EXPECT_EQ(rows(h_, "array_data"), 2u);
  EXPECT_EQ(cell(h_, "array_data", "binary_id", 0), "<null>");
  EXPECT_EQ(cell(h_, "array_data", "binary_id", 1), "2");
  ASSERT_EQ(vesk_set_3d_array(h_, 0, "A", &id, VESK_COMPRESS_NONE, two.data(), VESK_INTEGER, 4,
                              1, 1, 1, 4),
            0);
  // Writing binary id 2 again reuses its row, where the new id 3 below adds one.
  EXPECT_EQ(rows(h_, "array_data"), 2u);
  id = 3;
  ASSERT_EQ(vesk_set_3d_array(h_, 0, "A", &id, VESK_COMPRESS_NONE, three.data(), VESK_INTEGER, 4,
                              1, 1, 1, 4),
            0);
  EXPECT_EQ(rows(h_, "array_data"), 3u);
  // Reading both sections back shows that writing 3 left 2 alone; each was filled with its own id
  // as the value.
  for (int wanted : {2, 3}) {
    id = wanted;
    ASSERT_EQ(vesk_get_3d_array(h_, 0, "A", &id, back.data(), VESK_INTEGER, 4, 1, 1, 1, 4), 0);
    EXPECT_EQ(back, std::vector<int>(4, wanted));
    EXPECT_EQ(id, wanted);  // as the section itself says
  }
  id = 4;
  EXPECT_EQ(vesk_get_3d_array(h_, 0, "A", &id, back.data(), VESK_INTEGER, 4, 1, 1, 1, 4),
            VESK_ERR_NOTFOUND);
  // Binary id 0 means 1, and is written back.
  id = 0;
  ASSERT_EQ(vesk_set_3d_array(h_, 0, "A", &id, VESK_COMPRESS_NONE, three.data(), VESK_INTEGER, 4,
                              1, 1, 1, 4),
            0);
  EXPECT_EQ(id, 1);
  // Id 0 became 1 and matched the first row, whose empty binary_id stood for 1. That row was
  // filled in rather than a fourth one added.
  EXPECT_EQ(rows(h_, "array_data"), 3u);
  EXPECT_EQ(cell(h_, "array_data", "binary_id", 0), "1");
}

TEST_F(Arrays, BinaryIdOneIsWrittenAndFoundAgainInTheFile) {
  // A template whose binary_id cell is empty: the id written there is what
  // the reader of the file finds the section by.
  for (const char *empty : {"?", "."}) {
    for (int ciforcbf : {VESK_OUTPUT_CBF, VESK_OUTPUT_CIF}) {
      SCOPED_TRACE(std::string(empty) + (ciforcbf == VESK_OUTPUT_CIF ? " imgCIF" : " CBF"));
      Handle h;
      ASSERT_EQ(read_text(h, std::string("data_t\nloop_\n_array_structure_list.array_id\n"
                                         "_array_structure_list.precedence\n"
                                         "_array_structure_list.dimension\nA 1 ?\n"
                                         "loop_\n_array_data.array_id\n_array_data.binary_id\n"
                                         "_array_data.data\nA ") +
                                 empty + " ?\n"),
                0);
      // Five 2-byte values of alternating sign, so a lost sign or a wrong element size would
      // change the result.
      std::vector<short> v = {1, -2, 3, -4, 5};
      int id = 1;
      ASSERT_EQ(vesk_set_3d_array(h, 0, "A", &id, VESK_COMPRESS_BYTE_OFFSET, v.data(),
                                  VESK_INTEGER, 2, 1, 1, 1, 5),
                0);
      EXPECT_EQ(cell(h, "array_data", "binary_id"), "1");
      // The template row with the empty id was taken over; a second row would leave the file with
      // an empty one beside the data.
      EXPECT_EQ(rows(h, "array_data"), 1u);
      // The text is written out and parsed into a second handle, so the lookup below depends on
      // what the file says and not on anything remembered by h.
      const std::string file = imgcif_test::write_text(h, ciforcbf);
      Handle back;
      ASSERT_EQ(read_text(back, file), 0);
      std::vector<short> out(5);
      id = 1;
      ASSERT_EQ(vesk_get_3d_array(back, 0, "A", &id, out.data(), VESK_INTEGER, 2, 1, 1, 1, 5), 0);
      EXPECT_EQ(out, v);
    }
    // A file whose binary_id is a null marker holds section 1.
    Handle h;
    ASSERT_EQ(read_text(h, std::string("data_t\nloop_\n_array_structure_list.array_id\n"
                                       "_array_structure_list.precedence\n"
                                       "_array_structure_list.dimension\nA 1 3\n"
                                       "loop_\n_array_data.array_id\n_array_data.binary_id\n"
                                       "_array_data.data\nA ") +
                               empty + " ?\n"),
              0);
    ASSERT_EQ(vesk_find_category(h, "array_data"), 0);
    ASSERT_EQ(vesk_find_column(h, "data"), 0);
    int raw[3] = {7, 8, 9};
    // Storing through the plain integer call leaves the binary_id cell as the null marker it was,
    // which is the state under test. It does not fill in the dimension either, so the text above
    // already gives 3.
    ASSERT_EQ(vesk_set_integerarray(h, VESK_COMPRESS_NONE, 1, raw, 4, 1, 3), 0);
    int out[3] = {}, id = 1;
    EXPECT_EQ(vesk_get_3d_array(h, 0, "A", &id, out, VESK_INTEGER, 4, 1, 1, 1, 3), 0);
    EXPECT_EQ(out[2], 9);
  }
}

// Ids 0 and 1 both reach the single section, since 0 stands for 1, while any row matching id 2 is
// impossible without the column.
TEST_F(Arrays, WithoutABinaryIdColumnOnlySectionOneExists) {
  structure(h_, "A", {1}, {"increasing"});
  set_dimension(h_, 0, 6);
  store_raw(h_, "A", {1, 2, 3, 4, 5, 6});
  std::vector<int> out(6);
  for (int id : {0, 1}) {
    int in_out = id;
    EXPECT_EQ(vesk_get_3d_array(h_, 0, "A", &in_out, out.data(), VESK_INTEGER, 4, 1, 1, 1, 6), 0);
  }
  int id = 2;
  EXPECT_EQ(vesk_get_3d_array(h_, 0, "A", &id, out.data(), VESK_INTEGER, 4, 1, 1, 1, 6),
            VESK_ERR_NOTFOUND);
}

// ---- Errors ----

TEST_F(Arrays, ArgumentsAreCheckedBeforeTheTree) {
  Handle empty;  // no data block: a tree lookup would give VESK_ERR_NOTFOUND
  int out[4] = {};
  struct Case {
    unsigned int reserved;
    int eltype;
    size_t elsize;
    int elsign;
  };
  // In order: a reserved argument other than 0, a real of 2 bytes, an unsigned real, a real of 16
  // bytes, and two element types that are neither VESK_INTEGER nor VESK_FLOAT.
  const Case cases[] = {{1, VESK_INTEGER, 4, 1}, {0, VESK_FLOAT, 2, 1}, {0, VESK_FLOAT, 4, 0},
                        {0, VESK_FLOAT, 16, 1},  {0, 0, 4, 1},          {0, 0x30, 4, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.eltype);
    EXPECT_EQ(vesk_get_3d_array(empty, c.reserved, "A", nullptr, out, c.eltype, c.elsize,
                                c.elsign, 1, 1, 4),
              VESK_ERR_ARGUMENT);
    EXPECT_EQ(vesk_set_3d_array(empty, c.reserved, "A", nullptr, VESK_COMPRESS_NONE, out,
                                c.eltype, c.elsize, c.elsign, 1, 1, 4),
              VESK_ERR_ARGUMENT);
  }
  // Starting from 9 shows that the count was written. The result 0 shows that the refused writes
  // did not create a data block along the way.
  unsigned int blocks = 9;
  ASSERT_EQ(vesk_count_datablocks(empty, &blocks), 0);
  EXPECT_EQ(blocks, 0u);
  EXPECT_EQ(vesk_get_3d_array_size(empty, 1, "A", nullptr, nullptr, nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_get_3d_array(empty, 0, "A", nullptr, nullptr, VESK_INTEGER, 4, 1, 1, 1, 4),
            VESK_ERR_ARGUMENT);
}

TEST_F(Arrays, WritingNeedsTheStructureRows) {
  std::vector<int> v(20, 1);
  EXPECT_EQ(vesk_set_3d_array(h_, 0, "A", nullptr, VESK_COMPRESS_NONE, v.data(), VESK_INTEGER, 4,
                              1, 1, 1, 20),
            VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_find_category(h_, "array_data"), VESK_ERR_NOTFOUND);
  // Rows for the fast and mid axes alone are enough for 1 x 5 x 4, but 2 x 5 x 2 needs a row of
  // precedence 3 to hold its slow size. Both have 20 elements, so the buffer fits either way.
  structure(h_, "A", {1, 2}, {"increasing", "increasing"});
  EXPECT_EQ(vesk_set_3d_array(h_, 0, "A", nullptr, VESK_COMPRESS_NONE, v.data(), VESK_INTEGER, 4,
                              1, 2, 5, 2),
            VESK_ERR_NOTFOUND);
  // Nothing was written for the refused array.
  EXPECT_EQ(cell(h_, "array_structure_list", "dimension", 0), "?");
  EXPECT_EQ(vesk_find_category(h_, "array_data"), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_set_3d_array(h_, 0, "A", nullptr, VESK_COMPRESS_NONE, v.data(), VESK_INTEGER, 4,
                              1, 1, 5, 4),
            0);
  // A size of 0 counts as 1.
  EXPECT_EQ(vesk_set_3d_array(h_, 0, "A", nullptr, VESK_COMPRESS_NONE, v.data(), VESK_INTEGER, 4,
                              1, 0, 0, 20),
            0);
  size_t slow = 0, mid = 0, fast = 0;
  ASSERT_EQ(vesk_get_3d_array_size(h_, 0, "A", &slow, &mid, &fast), 0);
  // The three sizes are folded into one number: 1, 1 and 20 give 130. The sizes passed as 0 are
  // therefore reported as 1.
  EXPECT_EQ(slow * 100 + mid * 10 + fast, 100u + 10u + 20u);
  // Sizes that cannot be stored or read back.
  const size_t huge = static_cast<size_t>(INT_MAX) + 1;
  // v holds 20 elements, so the size must be refused before any data are read from it.
  EXPECT_EQ(vesk_set_3d_array(h_, 0, "A", nullptr, VESK_COMPRESS_NONE, v.data(), VESK_INTEGER, 4,
                              1, 1, 1, huge),
            VESK_ERR_ARGUMENT);
  // Here each size fits an int but the product, near 10^28, does not fit 64 bits. The slow size
  // has no row either, so getting VESK_ERR_ARGUMENT shows that the sizes are checked ahead of the
  // rows.
  EXPECT_EQ(vesk_set_3d_array(h_, 0, "A", nullptr, VESK_COMPRESS_NONE, v.data(), VESK_INTEGER, 4,
                              1, INT_MAX, INT_MAX, INT_MAX),
            VESK_ERR_ARGUMENT);
}

TEST_F(Arrays, MalformedStructureRows) {
  // Writing overwrites the dimensions, so only the precedences count there.
  struct Case {
    const char *rows;
    // err is expected from both the size query and the read, write_err from the write.
    int err, write_err;
  };
  const Case cases[] = {
      {"A 1 4\nA 4 2\n", VESK_ERR_FORMAT, VESK_ERR_FORMAT},  // precedence outside 1 to 3
      {"A 1 4\nA 0 2\n", VESK_ERR_FORMAT, VESK_ERR_FORMAT},
      {"A 1 4\nA 1 2\n", VESK_ERR_FORMAT, VESK_ERR_FORMAT},  // precedence given twice
      {"A 2 4\nB 1 4\n", VESK_ERR_NOTFOUND, 0},  // no fast axis, needed only by reading
      {"A 1 -4\n", VESK_ERR_FORMAT, 0},           // negative dimension
      {"A ? 4\n", VESK_ERR_FORMAT, VESK_ERR_FORMAT},  // "?" reads as precedence 0
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rows);
    Handle h;
    ASSERT_EQ(read_text(h, std::string("data_m\nloop_\n_array_structure_list.array_id\n"
                                       "_array_structure_list.precedence\n"
                                       "_array_structure_list.dimension\n") +
                               c.rows),
              0);
    size_t fast = 0;
    EXPECT_EQ(vesk_get_3d_array_size(h, 0, "A", nullptr, nullptr, &fast), c.err);
    int out[8] = {};
    // None of these files has an array_data category, so VESK_ERR_FORMAT here means that the
    // structure rows are checked before the data are looked for.
    EXPECT_EQ(vesk_get_3d_array(h, 0, "A", nullptr, out, VESK_INTEGER, 4, 1, 1, 2, 4), c.err);
    EXPECT_EQ(vesk_set_3d_array(h, 0, "A", nullptr, VESK_COMPRESS_NONE, out, VESK_INTEGER, 4, 1,
                                1, 1, 1),
              c.write_err);
  }
}

TEST_F(Arrays, ReadingChecksTheSizesAndTheData) {
  structure(h_, "A", {1, 2, 3}, {"increasing", "increasing", "increasing"});
  std::vector<int> v(2 * 3 * 4);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<int>(i);
  ASSERT_EQ(vesk_set_3d_array(h_, 0, "A", nullptr, VESK_COMPRESS_BYTE_OFFSET, v.data(),
                              VESK_INTEGER, 4, 1, 2, 3, 4),
            0);
  std::vector<int> out(40, -1);
  struct Case {
    size_t slow, mid, fast;
    int err;
  };
  // The section holds 2 x 3 x 4 = 24 elements. Mid and fast must match exactly, but the slow size
  // may differ: 1 reads the first 12 elements, and 3 asks for 36 and runs out. A slow size of 0 is
  // refused here, although writing takes it as 1.
  const Case cases[] = {{2, 4, 3, VESK_ERR_ARGUMENT}, {2, 3, 5, VESK_ERR_ARGUMENT},
                        {0, 3, 4, VESK_ERR_ARGUMENT}, {1, 3, 4, 0},
                        {3, 3, 4, VESK_ERR_ENDOFDATA}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.slow) + "x" + std::to_string(c.mid) + "x" + std::to_string(c.fast));
    // Refilling keeps one case from passing on what another left behind. The 3 x 3 x 4 case must
    // stay last, because the checks after the loop look at the buffer it filled.
    std::fill(out.begin(), out.end(), -1);
    EXPECT_EQ(vesk_get_3d_array(h_, 0, "A", nullptr, out.data(), VESK_INTEGER, 4, 1, c.slow, c.mid,
                                c.fast),
              c.err);
  }
  // The short read filled what the section holds, and nothing past the
  // caller's 36 elements.
  EXPECT_TRUE(std::equal(v.begin(), v.end(), out.begin()));
  EXPECT_EQ(out[36], -1);
  // A mirrored slow axis reverses the whole stack, so it is read whole.
  ASSERT_EQ(vesk_find_category(h_, "array_structure_list"), 0);
  ASSERT_EQ(vesk_find_column(h_, "direction"), 0);
  // Row 2 is the one with precedence 3, the slow axis. Only its direction changes; the stored data
  // stay as they are.
  ASSERT_EQ(vesk_select_row(h_, 2), 0);
  ASSERT_EQ(vesk_set_value(h_, "decreasing"), 0);
  EXPECT_EQ(vesk_get_3d_array(h_, 0, "A", nullptr, out.data(), VESK_INTEGER, 4, 1, 1, 3, 4),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_get_3d_array(h_, 0, "A", nullptr, out.data(), VESK_INTEGER, 4, 1, 2, 3, 4), 0);
  // A data row for another array, or none at all.
  EXPECT_EQ(vesk_find_category(h_, "array_data"), 0);
  ASSERT_EQ(vesk_find_column(h_, "array_id"), 0);
  // The one data row now belongs to "B", so "A" still has its structure rows but no data, and the
  // read reports VESK_ERR_NOTFOUND.
  ASSERT_EQ(vesk_set_value(h_, "B"), 0);
  EXPECT_EQ(vesk_get_3d_array(h_, 0, "A", nullptr, out.data(), VESK_INTEGER, 4, 1, 2, 3, 4),
            VESK_ERR_NOTFOUND);
}

}  // namespace
