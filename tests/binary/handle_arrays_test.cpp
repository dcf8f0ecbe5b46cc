// The array operations of the handle.
#include <cstring>
#include <string>
#include <vector>

#include "binary_test_support.h"

namespace {

// Fixture for array calls that act on the cell under the handle's cursor. Each test starts with a
// new handle and one datablock; category() fills a table and leaves the cursor on the last cell it
// set, and array_cell() goes on to make that cell binary. The tests then store arrays, read back
// data, parameters and dimensions, and check the error codes for unsuitable cells. The cursor is
// shared state, so the last find or set before an array call decides what the call works on.
class HandleArrays : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vesk_make_handle(&h_), 0);
    ASSERT_EQ(vesk_new_datablock(h_, "image"), 0);
  }
  void TearDown() override { EXPECT_EQ(vesk_free_handle(h_), 0); }

  // A category of text rows, column by column.
  void category(const char *name, const std::vector<const char *> &columns,
                const std::vector<std::vector<const char *>> &rows) {
    // A failing ASSERT returns from this helper only, which is why it must return void; the
    // calling test still runs on, marked as failed.
    ASSERT_EQ(vesk_new_category(h_, name), 0);
    for (const char *c : columns)
      ASSERT_EQ(vesk_new_column(h_, c), 0);
    for (const auto &row : rows) {
      ASSERT_EQ(vesk_new_row(h_), 0);
      for (size_t i = 0; i < columns.size(); ++i) {
        // Looking the column up by name puts row[i] under columns[i] wherever the cursor was left.
        // Each row needs at least as many values as there are columns, as row[i] is not checked.
        ASSERT_EQ(vesk_find_column(h_, columns[i]), 0);
        ASSERT_EQ(vesk_set_value(h_, row[i]), 0);
      }
    }
  }
  // The "array_data" row of array A, with the cursor on its data cell.
  void array_cell(const char *id) {
    category("array_data", {"array_id", "data"}, {{id, "placeholder"}});
    ASSERT_EQ(vesk_find_column(h_, "data"), 0);
    short values[4] = {1, 2, 3, 4};
    // The array replaces the placeholder text in the current cell: four signed elements of 2 bytes
    // each.
    ASSERT_EQ(vesk_set_integerarray(h_, VESK_COMPRESS_NONE, 1, values, 2, 1, 4), 0);
  }

  vesk_handle h_ = nullptr;
};

TEST_F(HandleArrays, IntegerArrayThroughTheCurrentCell) {
  category("array_data", {"data"}, {{"x"}});
  ASSERT_EQ(vesk_find_column(h_, "data"), 0);
  std::vector<short> values(100);
  // The values climb from -3000 to 3000 in steps of 1000 and then drop by 6000, so both signs
  // occur and no difference between neighbours fits in one byte.
  for (int i = 0; i < 100; ++i)
    values[i] = static_cast<short>((i % 7) * 1000 - 3000);
  ASSERT_EQ(vesk_set_integerarray(h_, VESK_COMPRESS_BYTE_OFFSET, 3, values.data(), 2, 1, 100), 0);
  std::vector<short> back(100);
  size_t nelem_read = 0;
  int id = 0;
  ASSERT_EQ(vesk_get_integerarray(h_, &id, back.data(), 2, 1, 100, &nelem_read), 0);
  EXPECT_EQ(back, values);
  EXPECT_EQ(nelem_read, 100u);
  EXPECT_EQ(id, 3);

  unsigned compression = 0;
  size_t elsize = 0, nelem = 0;
  // The two flags start out opposite to the expected results, so the call has to write both of
  // them.
  int elsigned = 0, elunsigned = 1;
  ASSERT_EQ(vesk_get_integerarrayparameters(h_, &compression, &id, &elsize, &elsigned,
                                            &elunsigned, &nelem, nullptr, nullptr),
            0);
  EXPECT_EQ(compression, unsigned(VESK_COMPRESS_BYTE_OFFSET));
  EXPECT_EQ(elsize, 2u);
  EXPECT_EQ(elsigned, 1);
  EXPECT_EQ(elunsigned, 0);
  EXPECT_EQ(nelem, 100u);
}

TEST_F(HandleArrays, RealArrayWithDimensions) {
  category("array_data", {"data"}, {{"x"}});
  ASSERT_EQ(vesk_find_column(h_, "data"), 0);
  // 3e100 and 1e-300 would not survive a detour through float, and -0.0 is there for its sign bit.
  const double values[6] = {0.5, -1.25, 3e100, -0.0, 1e-300, 42};
  // The dimensions 3, 2 and 1 multiply to the 6 elements stored; the final 0 is the padding.
  ASSERT_EQ(vesk_set_realarray_wdims(h_, VESK_COMPRESS_NONE, 2, const_cast<double *>(values), 8, 6,
                                     "little_endian", 3, 2, 1, 0),
            0);
  unsigned compression = 0;
  int id = 0, realarray = 0;
  // Padding starts at 9 so that the 0 expected below must come from the call.
  size_t elsize = 0, nelem = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 9;
  const char *byteorder = nullptr;
  ASSERT_EQ(vesk_get_arrayparameters_wdims(h_, &compression, &id, &elsize, nullptr, nullptr,
                                           &nelem, nullptr, nullptr, &realarray, &byteorder,
                                           &dimfast, &dimmid, &dimslow, &padding),
            0);
  EXPECT_EQ(realarray, 1);
  EXPECT_STREQ(byteorder, "little_endian");
  EXPECT_EQ(elsize, 8u);
  EXPECT_EQ(nelem, 6u);
  // Packs three results into one number, 3 * 100 + 2 * 10 + 1 = 321, so swapped dimensions show up
  // as a different value.
  EXPECT_EQ(dimfast * 100 + dimmid * 10 + dimslow, 321u);
  EXPECT_EQ(padding, 0u);
  double back[6];
  size_t nelem_read = 0;
  ASSERT_EQ(vesk_get_realarray(h_, &id, back, 8, 6, &nelem_read), 0);
  // Compares bytes because == takes -0.0 and 0.0 as equal.
  EXPECT_EQ(std::memcmp(back, values, sizeof back), 0);
  EXPECT_EQ(vesk_set_realarray_wdims(h_, VESK_COMPRESS_NONE, 2, const_cast<double *>(values), 8,
                                     6, "big_endian", 3, 2, 1, 0),
            VESK_ERR_FORMAT);
}

TEST_F(HandleArrays, TextCellsAndWrongPlaces) {
  category("array_data", {"data"}, {{"text"}});
  ASSERT_EQ(vesk_find_column(h_, "data"), 0);
  unsigned compression = 0;
  EXPECT_EQ(vesk_get_arrayparameters(h_, &compression, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr),
            VESK_ERR_ASCII);
  short v[2];
  size_t nelem_read = 0;
  EXPECT_EQ(vesk_get_integerarray(h_, nullptr, v, 2, 1, 2, &nelem_read), VESK_ERR_ASCII);
  EXPECT_EQ(vesk_get_arraydimensions(h_, nullptr, nullptr, nullptr, nullptr), VESK_ERR_ASCII);
  ASSERT_EQ(vesk_find_category(h_, "array_data"), 0);  // cursor on a category
  // With a category found but no column or row chosen there is no cell to store into; a null
  // handle gets the same error code.
  EXPECT_EQ(vesk_set_integerarray(h_, VESK_COMPRESS_NONE, 1, v, 2, 1, 2), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_set_integerarray(nullptr, VESK_COMPRESS_NONE, 1, v, 2, 1, 2), VESK_ERR_ARGUMENT);
}

TEST_F(HandleArrays, DimensionsFromTheStructureList) {
  // Only the first two rows may count. The others have another identifier, a precedence of 4, or
  // an "a" that differs from "A" in case.
  category("array_structure_list", {"array_id", "precedence", "dimension"},
           {{"A", "1", "100"}, {"A", "2", "50"}, {"B", "1", "7"}, {"A", "4", "9"}, {"a", "3", "8"}});
  // Comes after the list, because the cursor must end on the binary data cell.
  array_cell("A");
  size_t dimover = 0, dimfast = 0, dimmid = 0, dimslow = 12345;
  ASSERT_EQ(vesk_get_arraydimensions(h_, &dimover, &dimfast, &dimmid, &dimslow), 0);
  // 100 * 50, the product of the two dimensions found; neither the 9 nor the 8 enters into it.
  EXPECT_EQ(dimover, 5000u);
  EXPECT_EQ(dimfast, 100u);
  EXPECT_EQ(dimmid, 50u);
  EXPECT_EQ(dimslow, 12345u);  // no precedence 3 for A: left as it was
}

TEST_F(HandleArrays, DimensionsNeedATextIdentifierAndTheListColumns) {
  struct Case {
    const char *what;
    std::vector<const char *> list_columns;
    int identifier;  // 0 text "A", 1 binary, 2 no value
    int error;
  };
  const Case cases[] = {
      {"no precedence column", {"array_id", "dimension"}, 0, VESK_ERR_NOTFOUND},
      {"no dimension column", {"array_id", "precedence"}, 0, VESK_ERR_NOTFOUND},
      {"no array_id column", {"precedence", "dimension"}, 0, VESK_ERR_NOTFOUND},
      {"binary identifier", {"array_id", "precedence", "dimension"}, 1, VESK_ERR_FORMAT},
      {"identifier without value", {"array_id", "precedence", "dimension"}, 2, VESK_ERR_FORMAT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A datablock of its own keeps the complete or partial lists of earlier cases out of this
    // one's lookup.
    ASSERT_EQ(vesk_new_datablock(h_, c.what), 0);
    // One row with "1" in each of the columns that the case provides.
    category("array_structure_list", c.list_columns,
             {std::vector<const char *>(c.list_columns.size(), "1")});
    ASSERT_EQ(vesk_new_category(h_, "array_data"), 0);
    ASSERT_EQ(vesk_new_column(h_, "array_id"), 0);
    ASSERT_EQ(vesk_new_column(h_, "data"), 0);
    ASSERT_EQ(vesk_new_row(h_), 0);
    short v[1] = {1};
    ASSERT_EQ(vesk_find_column(h_, "array_id"), 0);
    // Identifier 2 matches neither branch, so the array_id cell stays without a value.
    if (c.identifier == 0) {
      ASSERT_EQ(vesk_set_value(h_, "A"), 0);
    } else if (c.identifier == 1) {
      ASSERT_EQ(vesk_set_integerarray(h_, VESK_COMPRESS_NONE, 1, v, 2, 1, 1), 0);
    }
    ASSERT_EQ(vesk_find_column(h_, "data"), 0);
    // The data cell is binary in each case, so the error has to come from the identifier or the
    // list.
    ASSERT_EQ(vesk_set_integerarray(h_, VESK_COMPRESS_NONE, 1, v, 2, 1, 1), 0);
    size_t dimover = 0;
    EXPECT_EQ(vesk_get_arraydimensions(h_, &dimover, nullptr, nullptr, nullptr), c.error);
  }
}

TEST_F(HandleArrays, DimensionsNeedTheRightCategories) {
  array_cell("A");
  size_t dimover = 0;
  // The datablock has no array_structure_list at all.
  EXPECT_EQ(vesk_get_arraydimensions(h_, &dimover, nullptr, nullptr, nullptr), VESK_ERR_NOTFOUND);
  // A binary cell in another category.
  category("other", {"data"}, {{"x"}});
  ASSERT_EQ(vesk_find_column(h_, "data"), 0);
  short v[1] = {1};
  ASSERT_EQ(vesk_set_integerarray(h_, VESK_COMPRESS_NONE, 1, v, 2, 1, 1), 0);
  // There is still no structure list, so getting this code instead of VESK_ERR_NOTFOUND shows that
  // the cell's own category is judged first.
  EXPECT_EQ(vesk_get_arraydimensions(h_, &dimover, nullptr, nullptr, nullptr), VESK_ERR_ARGUMENT);
}

}  // namespace
