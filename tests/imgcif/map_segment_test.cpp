// Map segments and their masks: lookups, the default cell-axis frame, and
// the values through whole files.
#include <string>
#include <vector>

#include "imgcif_test_support.h"

namespace {

using imgcif_test::cell;
using imgcif_test::Handle;
using imgcif_test::read_text;
using imgcif_test::rows;

// A data block with the structure rows of the array MAP_1 (slow 10, mid
// 20, fast 40 in the caller's terms once written).
const char kMapTemplate[] = R"(data_map
loop_
_array_structure_list.array_id
_array_structure_list.index
_array_structure_list.dimension
_array_structure_list.precedence
_array_structure_list.direction
_array_structure_list.axis_set_id
MAP_1 1 ? 1 increasing CELL_A_AXIS
MAP_1 2 ? 2 decreasing CELL_B_AXIS
MAP_1 3 ? 3 increasing CELL_C_AXIS
)";

// Sawtooth test data. Since 1001 is 7 * 143, the pattern repeats after 143 elements: element 0 is
// -500, element 142 is 494 and element 143 is -500 again, plus offset. Neighbours thus differ by 7
// except at the drop of 994, which doesn't fit in a one-byte difference, so byte-offset
// compression meets both short and long steps.
std::vector<int> density(size_t n, int offset) {
  std::vector<int> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<int>((i * 7) % 1001) - 500 + offset;
  return v;
}

TEST(MapSegment, FirstWriteMakesTheSegmentAndItsFrame) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "empty"), 0);
  std::vector<int> v = density(10 * 20 * 40, 0);
  int id = 1;
  // The segment and its frame are made; the array needs structure rows,
  // which the block does not have.
  EXPECT_EQ(vesk_set_map_segment(h, 0, "MAP_1", &id, VESK_COMPRESS_BYTE_OFFSET, v.data(), 4, 1,
                                 10, 20, 40),
            VESK_ERR_NOTFOUND);
  EXPECT_EQ(cell(h, "map_segment", "id"), "MAP_1");
  EXPECT_EQ(cell(h, "map_segment", "array_id"), "MAP_1");
  // rows gives ~0u for a missing category, so this also fails when no axis category was made. It
  // is an ASSERT because the loop reads rows 0 to 2.
  ASSERT_EQ(rows(h, "axis"), 3u);
  const char *names[] = {"CELL_A_AXIS", "CELL_B_AXIS", "CELL_C_AXIS"};
  // The reverse of the argument order: the call passes slow 10, mid 20, fast 40, while precedence
  // 1 is the fastest index. CELL_A_AXIS therefore gets 40 and CELL_C_AXIS gets 10.
  const char *dimensions[] = {"40", "20", "10"};
  for (unsigned int k = 0; k < 3; ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_EQ(cell(h, "axis", "id", k), names[k]);
    EXPECT_EQ(cell(h, "axis", "system", k), "fractional");
    for (unsigned int j = 0; j < 3; ++j) {
      const std::string column = "vector[" + std::to_string(j + 1) + "]";
      // The three vectors form the identity matrix, so each axis runs along one fractional cell
      // coordinate.
      EXPECT_EQ(cell(h, "axis", column.c_str(), k), j == k ? "1" : "0");
    }
    EXPECT_EQ(cell(h, "array_structure_list_axis", "axis_id", k), names[k]);
    EXPECT_EQ(cell(h, "array_structure_list_axis", "array_id", k), "MAP_1");
    EXPECT_EQ(cell(h, "array_structure_list_axis", "dimension", k), dimensions[k]);
    EXPECT_EQ(cell(h, "array_structure_list_axis", "precedence", k), std::to_string(k + 1));
    EXPECT_EQ(cell(h, "array_structure_list_axis", "index", k), std::to_string(k + 1));
    EXPECT_EQ(cell(h, "array_structure_list_axis", "direction", k), "increasing");
    // "<null>" demands more than absence: cell returns "<error>" for a missing column, so the
    // column must exist with its value left unset.
    EXPECT_EQ(cell(h, "array_structure_list_axis", "fract_displacement", k), "<null>");
    EXPECT_EQ(cell(h, "array_structure_list_axis", "fract_displacement_increment", k), "<null>");
  }
  // A second segment shares the frame.
  EXPECT_EQ(vesk_set_map_segment(h, 0, "MAP_2", &id, VESK_COMPRESS_BYTE_OFFSET, v.data(), 4, 1,
                                 10, 20, 40),
            VESK_ERR_NOTFOUND);
  // The failing call still adds its map_segment row, as the first one did, but the axis rows must
  // not be duplicated.
  EXPECT_EQ(rows(h, "map_segment"), 2u);
  EXPECT_EQ(rows(h, "axis"), 3u);
  EXPECT_EQ(rows(h, "array_structure_list_axis"), 3u);
}

TEST(MapSegment, ValuesAndMaskThroughFiles) {
  for (int ciforcbf : {VESK_OUTPUT_CBF, VESK_OUTPUT_CIF}) {
    SCOPED_TRACE(ciforcbf == VESK_OUTPUT_CIF ? "imgCIF" : "CBF");
    Handle h;
    ASSERT_EQ(read_text(h, kMapTemplate), 0);
    std::vector<int> values = density(10 * 20 * 40, 0);
    std::vector<unsigned char> mask(values.size());
    for (size_t i = 0; i < mask.size(); ++i)
      mask[i] = static_cast<unsigned char>(i % 3 == 0);
    // Values and mask both land under the array MAP_1, so the binary ids must differ to keep them
    // apart.
    int values_id = 1, mask_id = 2;
    ASSERT_EQ(vesk_set_map_segment(h, 0, "MAP_1", &values_id, VESK_COMPRESS_BYTE_OFFSET,
                                   values.data(), 4, 1, 10, 20, 40),
              0);
    ASSERT_EQ(vesk_set_map_segment_mask(h, 0, "MAP_1", &mask_id, VESK_COMPRESS_NONE, mask.data(),
                                        1, 0, 10, 20, 40),
              0);
    // The template has no map_segment category, so the mask's array identifier defaults to the
    // segment's own.
    EXPECT_EQ(cell(h, "map_segment", "mask_array_id"), "MAP_1");
    // The template leaves the dimensions as "?"; the write fills them in. Row 0 has precedence 1
    // and takes the fast size, row 2 the slow one.
    EXPECT_EQ(cell(h, "array_structure_list", "dimension", 0), "40");
    EXPECT_EQ(cell(h, "array_structure_list", "dimension", 2), "10");

    const std::string file = imgcif_test::write_text(h, ciforcbf);
    // A fresh handle, so whatever is read below can come from nowhere but the written file.
    Handle back;
    ASSERT_EQ(read_text(back, file), 0);
    size_t slow = 0, mid = 0, fast = 0;
    ASSERT_EQ(vesk_get_map_segment_size(back, 0, "MAP_1", nullptr, &slow, &mid, &fast), 0);
    // Packs the three sizes into one number: 10 * 10000 + 20 * 100 + 40 = 102040. Swapping slow
    // and fast would give 402010, so the order is checked as well as the sizes.
    EXPECT_EQ(slow * 10000 + mid * 100 + fast, 102040u);
    std::vector<int> values_back(values.size());
    std::vector<unsigned char> mask_back(mask.size());
    int id = 1;
    ASSERT_EQ(vesk_get_map_segment(back, 0, "MAP_1", &id, values_back.data(), 4, 1, 10, 20, 40),
              0);
    EXPECT_EQ(values_back, values);
    // Same array as the values; the binary id 2 is what selects the mask.
    id = 2;
    ASSERT_EQ(vesk_get_map_segment_mask(back, 0, "MAP_1", &id, mask_back.data(), 1, 0, 10, 20,
                                        40),
              0);
    EXPECT_EQ(mask_back, mask);
  }
}

TEST(MapSegment, MaskWithTheValuesBinaryIdReplacesThem) {
  Handle h;
  ASSERT_EQ(read_text(h, kMapTemplate), 0);
  // The two sets differ by 17 in each element, so stale data would show at once: element 0 is -500
  // in values and -483 in other.
  std::vector<int> values = density(2 * 3 * 4, 0), other = density(2 * 3 * 4, 17);
  int id = 1;
  ASSERT_EQ(vesk_set_map_segment(h, 0, "MAP_1", &id, VESK_COMPRESS_NONE, values.data(), 4, 1, 2,
                                 3, 4),
            0);
  ASSERT_EQ(vesk_set_map_segment_mask(h, 0, "MAP_1", &id, VESK_COMPRESS_NONE, other.data(), 4, 1,
                                      2, 3, 4),
            0);
  std::vector<int> back(values.size());
  ASSERT_EQ(vesk_get_map_segment(h, 0, "MAP_1", &id, back.data(), 4, 1, 2, 3, 4), 0);
  EXPECT_EQ(back, other);
  // One row means the second write replaced the first binary rather than adding another beside it.
  EXPECT_EQ(rows(h, "array_data"), 1u);
}

TEST(MapSegment, RealSegments) {
  Handle h;
  ASSERT_EQ(read_text(h, kMapTemplate), 0);
  std::vector<float> values(5 * 6 * 7), mask(values.size()), back(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // Multiples of 1/8 from -3 to 23.125 are exact in a float, so the comparison below can ask for
    // equality without a tolerance.
    values[i] = static_cast<float>(i) * 0.125f - 3.0f;
    mask[i] = i % 2 ? 1.0f : 0.0f;
  }
  int values_id = 1, mask_id = 2;
  ASSERT_EQ(vesk_set_real_map_segment(h, 0, "MAP_1", &values_id, VESK_COMPRESS_NONE,
                                      values.data(), 4, 5, 6, 7),
            0);
  ASSERT_EQ(vesk_set_real_map_segment_mask(h, 0, "MAP_1", &mask_id, VESK_COMPRESS_NONE,
                                           mask.data(), 4, 5, 6, 7),
            0);
  ASSERT_EQ(vesk_get_real_map_segment(h, 0, "MAP_1", &values_id, back.data(), 4, 5, 6, 7), 0);
  EXPECT_EQ(back, values);
  // back still holds the density here, so the comparison passes only if the read overwrites it
  // with the mask.
  ASSERT_EQ(vesk_get_real_map_segment_mask(h, 0, "MAP_1", &mask_id, back.data(), 4, 5, 6, 7), 0);
  EXPECT_EQ(back, mask);
  EXPECT_EQ(cell(h, "array_structure", "encoding_type"), "signed 32-bit real IEEE");
  // An element size of 2 is refused for reals, although the same segment was just read with size
  // 4.
  EXPECT_EQ(vesk_get_real_map_segment(h, 0, "MAP_1", &values_id, back.data(), 2, 5, 6, 7),
            VESK_ERR_ARGUMENT);
}

TEST(MapSegment, ArraysWithTheirOwnIdentifiers) {
  // A file whose segment names arrays other than itself: the lookup gives
  // the stored identifiers, and the values come from those arrays.
  Handle h;
  ASSERT_EQ(read_text(h, R"(data_own
loop_
_map_segment.id
_map_segment.array_id
_map_segment.mask_array_id
SEG DENSITY DENSITY_MASK
loop_
_array_structure_list.array_id
_array_structure_list.precedence
_array_structure_list.dimension
DENSITY 1 4
DENSITY_MASK 1 4
)"),
            0);
  const char *array_id = nullptr;
  // The two flags after the output pointer are the mask choice and require. Here 0 picks array_id;
  // the next call's 1 picks mask_array_id, and its require leaves the filled cell as it is.
  ASSERT_EQ(vesk_get_map_array_id(h, 0, "SEG", &array_id, 0, 0, 1, 1, 4), 0);
  EXPECT_STREQ(array_id, "DENSITY");
  ASSERT_EQ(vesk_get_map_array_id(h, 0, "SEG", &array_id, 1, 1, 1, 1, 4), 0);
  EXPECT_STREQ(array_id, "DENSITY_MASK");
  int values[4] = {1, 2, 3, 4}, mask[4] = {0, 1, 1, 0}, back[4] = {};
  int id = 1;
  ASSERT_EQ(vesk_set_map_segment(h, 0, "SEG", &id, VESK_COMPRESS_NONE, values, 4, 1, 1, 1, 4), 0);
  // The same binary id is fine for both here, because the arrays differ: the mask goes under
  // DENSITY_MASK and does not replace the values in DENSITY.
  id = 1;
  ASSERT_EQ(vesk_set_map_segment_mask(h, 0, "SEG", &id, VESK_COMPRESS_NONE, mask, 4, 1, 1, 1, 4),
            0);
  EXPECT_EQ(cell(h, "array_data", "array_id", 0), "DENSITY");
  EXPECT_EQ(cell(h, "array_data", "array_id", 1), "DENSITY_MASK");
  // The stored identifiers were not empty, so no frame was made.
  EXPECT_EQ(vesk_find_category(h, "axis"), VESK_ERR_NOTFOUND);
  id = 1;
  ASSERT_EQ(vesk_get_map_segment(h, 0, "SEG", &id, back, 4, 1, 1, 1, 4), 0);
  EXPECT_EQ(back[3], 4);
  ASSERT_EQ(vesk_get_map_segment_mask(h, 0, "SEG", &id, back, 4, 1, 1, 1, 4), 0);
  // back is reused from the values read, so element 3 going from 4 to 0 shows that the mask was
  // really fetched.
  EXPECT_EQ(back[1], 1);
  EXPECT_EQ(back[3], 0);
}

TEST(MapSegment, LookupsThatFindNothing) {
  Handle h;
  ASSERT_EQ(read_text(h, kMapTemplate), 0);
  int out[8] = {}, id = 1;
  size_t slow = 0;
  const char *array_id = nullptr;
  // An unknown segment: nothing is made.
  EXPECT_EQ(vesk_get_map_segment(h, 0, "NONE", &id, out, 4, 1, 1, 1, 8), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_map_segment_size(h, 0, "NONE", nullptr, &slow, nullptr, nullptr),
            VESK_ERR_NOTFOUND);
  // The failed lookups above must leave no empty category behind.
  EXPECT_EQ(vesk_find_category(h, "map_segment"), VESK_ERR_NOTFOUND);
  // A known segment without an array column: the column is added, empty.
  ASSERT_EQ(vesk_require_category(h, "map_segment"), 0);
  // The order matters: the value goes to the current column and row, so the id column and the new
  // row must be in place before it is set.
  ASSERT_EQ(vesk_require_column(h, "id"), 0);
  ASSERT_EQ(vesk_new_row(h), 0);
  ASSERT_EQ(vesk_set_value(h, "SEG"), 0);
  EXPECT_EQ(vesk_get_map_segment(h, 0, "SEG", &id, out, 4, 1, 1, 1, 8), VESK_ERR_NOTFOUND);
  // A missing column would read "<error>", so "<null>" shows that the failed read itself added
  // array_id.
  EXPECT_EQ(cell(h, "map_segment", "array_id"), "<null>");
  // "?" and "." are empty too, as an empty cell reads back from a file.
  for (const char *empty : {"?", "."}) {
    // Setting a value acts on the current position, so the category and column are found again on
    // each pass rather than relying on where the previous lookup left them.
    ASSERT_EQ(vesk_find_category(h, "map_segment"), 0);
    ASSERT_EQ(vesk_find_column(h, "array_id"), 0);
    ASSERT_EQ(vesk_set_value(h, empty), 0);
    EXPECT_EQ(vesk_get_map_array_id(h, 0, "SEG", &array_id, 0, 0, 1, 1, 1), VESK_ERR_NOTFOUND);
  }
  // A nonzero second argument is refused, and so is a null segment identifier in the next call.
  EXPECT_EQ(vesk_get_map_array_id(h, 1, "SEG", &array_id, 0, 0, 1, 1, 1), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_get_map_array_id(h, 0, nullptr, &array_id, 0, 0, 1, 1, 1), VESK_ERR_ARGUMENT);
  // With require the empty cell gets the segment's own identifier.
  ASSERT_EQ(vesk_get_map_array_id(h, 0, "SEG", &array_id, 0, 1, 1, 1, 8), 0);
  // The cell held "." from the last pass, and it now names the segment itself. The lookup succeeds
  // although the template has structure rows for MAP_1 alone, and it makes the three frame axes as
  // a first write does.
  EXPECT_STREQ(array_id, "SEG");
  EXPECT_EQ(rows(h, "axis"), 3u);
}

}  // namespace
