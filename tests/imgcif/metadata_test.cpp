// Experiment metadata by name: identifiers, the source, the detector's
// elements, pixel sizes, intensities and the integration time.
#include <cmath>
#include <string>

#include "imgcif_test_support.h"

namespace {

using imgcif_test::cell;
using imgcif_test::Handle;
using imgcif_test::read_text;
using imgcif_test::rows;

// One experiment with a two-element detector, a second detector of
// another experiment, and the arrays of both elements.
const char kExperiment[] = R"(data_experiment
_diffrn.id EXPT1
_diffrn.crystal_id XTAL1
_diffrn_source.diffrn_id EXPT1
loop_
_diffrn_radiation.diffrn_id
_diffrn_radiation.wavelength_id
_diffrn_radiation.polarizn_source_ratio
_diffrn_radiation.polarizn_source_norm
_diffrn_radiation.div_x_source
_diffrn_radiation.div_y_source
_diffrn_radiation.div_x_y_source
EXPT1 WL2 0.8 0.1 0.08 0.01 0.002
OTHER WL1 0.5 0.5 0.5 0.5 0.5
OTHER WL1 0.5 0.5 0.5 0.5 0.5
loop_
_diffrn_radiation_wavelength.id
_diffrn_radiation_wavelength.wavelength
_diffrn_radiation_wavelength.wt
WL1 1.5418 1.0
WL2 0.9795 0.5
loop_
_diffrn_detector.diffrn_id
_diffrn_detector.id
OTHER DET_OTHER
EXPT1 DET1
loop_
_diffrn_detector_element.id
_diffrn_detector_element.detector_id
ELEMENT_X DET_OTHER
ELEMENT_A DET1
ELEMENT_Y DET_OTHER
ELEMENT_B DET1
loop_
_diffrn_data_frame.id
_diffrn_data_frame.detector_element_id
_diffrn_data_frame.array_id
FRAME_B ELEMENT_B ARRAY_B
FRAME_A ELEMENT_A ARRAY_A
loop_
_array_structure_list.array_id
_array_structure_list.index
_array_structure_list.dimension
_array_structure_list.precedence
_array_structure_list.direction
ARRAY_A 1 100 1 increasing
ARRAY_B 7 50 1 increasing
ARRAY_A 2 200 2 increasing
ARRAY_B 8 60 2 increasing
loop_
_array_element_size.array_id
_array_element_size.index
_array_element_size.size
ARRAY_A 1 0.000172
ARRAY_A 2 0.000175
ARRAY_B 8 1e-4
loop_
_array_intensities.array_id
_array_intensities.gain
_array_intensities.gain_esd
_array_intensities.overload
_array_intensities.pixel_slow_bin_size
_array_intensities.pixel_fast_bin_size
ARRAY_A 1.25 0.05 1048575 2 1
_diffrn_scan_frame.frame_id FRAME_A
_diffrn_scan_frame.integration_time 0.1
_cell.entry_id EXPT1
)";

// Each TEST_F gets its own handle with kExperiment freshly read into it, so the many edits below
// never leak from one test into another. A fatal failure in SetUp makes googletest skip the test
// body, which lets the bodies assume the experiment is loaded.
class Metadata : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(read_text(h_, kExperiment), 0); }
  Handle h_;
};

// Goes from the plain identifiers to values reached through a key. The setters run on the same
// handle as the getters, so each later expectation depends on the edits before it.
TEST_F(Metadata, IdentifiersAndTheSource) {
  const char *id = nullptr;
  ASSERT_EQ(vesk_get_diffrn_id(h_, &id), 0);
  EXPECT_STREQ(id, "EXPT1");
  ASSERT_EQ(vesk_get_crystal_id(h_, &id), 0);
  EXPECT_STREQ(id, "XTAL1");
  ASSERT_EQ(vesk_set_crystal_id(h_, "XTAL2"), 0);
  ASSERT_EQ(vesk_get_crystal_id(h_, &id), 0);
  EXPECT_STREQ(id, "XTAL2");

  // The wavelength is the one named by the first radiation row.
  double wavelength = 0;
  // The first radiation row holds WL2, which is the second row of the wavelength table, so the
  // answer is 0.9795. Taking the first wavelength row instead would give 1.5418.
  ASSERT_EQ(vesk_get_wavelength(h_, &wavelength), 0);
  EXPECT_DOUBLE_EQ(wavelength, 0.9795);
  ASSERT_EQ(vesk_set_wavelength(h_, 1.0332), 0);
  // Rows are counted from 0, so row 1 is WL2. The setter also resets its weight, from 0.5 to the
  // text "1.0", while WL1 in row 0 keeps its wavelength.
  EXPECT_EQ(cell(h_, "diffrn_radiation_wavelength", "wavelength", 1), "1.0332");
  EXPECT_EQ(cell(h_, "diffrn_radiation_wavelength", "wt", 1), "1.0");
  EXPECT_EQ(cell(h_, "diffrn_radiation_wavelength", "wavelength", 0), "1.5418");

  // Polarization and divergence are those of the experiment's own row.
  double ratio = 0, norm = 0, dx = 0, dy = 0, dxy = 0;
  ASSERT_EQ(vesk_get_polarization(h_, &ratio, &norm), 0);
  EXPECT_DOUBLE_EQ(ratio, 0.8);
  EXPECT_DOUBLE_EQ(norm, 0.1);
  ASSERT_EQ(vesk_get_divergence(h_, &dx, &dy, &dxy), 0);
  EXPECT_DOUBLE_EQ(dx, 0.08);
  EXPECT_DOUBLE_EQ(dy, 0.01);
  EXPECT_DOUBLE_EQ(dxy, 0.002);
  ASSERT_EQ(vesk_set_polarization(h_, 0.99, 0.25), 0);
  ASSERT_EQ(vesk_set_divergence(h_, 0.1, 0.2, 0.3), 0);
  ASSERT_EQ(vesk_get_polarization(h_, &ratio, &norm), 0);
  ASSERT_EQ(vesk_get_divergence(h_, &dx, &dy, &dxy), 0);
  // Compared exactly, unlike the values read from the template text above: the number a setter
  // writes as text must carry enough digits to come back as the same double.
  EXPECT_EQ(ratio, 0.99);
  EXPECT_EQ(norm, 0.25);
  EXPECT_EQ(dx, 0.1);
  EXPECT_EQ(dy, 0.2);
  EXPECT_EQ(dxy, 0.3);
  // Row 1 belongs to OTHER. Its ratio staying "0.5" shows that the setter wrote the row of EXPT1
  // alone and not the whole column.
  EXPECT_EQ(cell(h_, "diffrn_radiation", "polarizn_source_ratio", 1), "0.5");
}

// The new identifier has to reach the diffrn category and the columns that refer to it, whatever
// those cells held before. The test covers the full rewrite first, then categories that are absent
// or lack the needed column.
TEST_F(Metadata, SettingTheExperimentRewritesEveryReference) {
  // The caller's text may be the tree's own (as vesk_get_diffrn_id hands
  // it out): it is written into many cells, the first of which is its own.
  ASSERT_EQ(vesk_find_category(h_, "diffrn_source"), 0);
  // Two cells are moved to EXPT2 by hand, so the string passed in later differs from the EXPT1 and
  // OTHER still held elsewhere. A call that skipped those other cells would then be noticed.
  ASSERT_EQ(vesk_find_column(h_, "diffrn_id"), 0);
  ASSERT_EQ(vesk_set_value(h_, "EXPT2"), 0);
  ASSERT_EQ(vesk_find_category(h_, "diffrn"), 0);
  ASSERT_EQ(vesk_find_column(h_, "id"), 0);
  ASSERT_EQ(vesk_set_value(h_, "EXPT2"), 0);
  const char *own = nullptr;
  // The pointer is handed straight back to the setter without a copy. If writing the first cell
  // released the old text before the remaining cells were written, the later ones would get
  // garbage.
  ASSERT_EQ(vesk_get_diffrn_id(h_, &own), 0);
  ASSERT_EQ(vesk_set_diffrn_id(h_, own), 0);
  // Row 0 held EXPT1 and rows 1 and 2 held OTHER; the three now agree. The setter therefore
  // replaces whole columns rather than only the cells equal to the old identifier, and the OTHER
  // detector row below changes in the same way.
  for (unsigned int row = 0; row < 3; ++row)
    EXPECT_EQ(cell(h_, "diffrn_radiation", "diffrn_id", row), "EXPT2");
  EXPECT_EQ(cell(h_, "diffrn_detector", "diffrn_id", 0), "EXPT2");
  EXPECT_EQ(cell(h_, "diffrn_detector", "diffrn_id", 1), "EXPT2");
  EXPECT_EQ(cell(h_, "diffrn_source", "diffrn_id"), "EXPT2");
  // The reference in "cell" sits under the column name entry_id, not diffrn_id, so the setter has
  // to treat this category on its own.
  EXPECT_EQ(cell(h_, "cell", "entry_id"), "EXPT2");

  // Without "cell" it succeeds; a "cell" without "entry_id", or a user
  // category without "diffrn_id", is a missing item.
  ASSERT_EQ(vesk_find_category(h_, "cell"), 0);
  // Removal acts on the category found last, so the find just before it decides what is deleted.
  ASSERT_EQ(vesk_remove_category(h_), 0);
  EXPECT_EQ(vesk_set_diffrn_id(h_, "EXPT3"), 0);
  // Brings "cell" back with a length_a column only, which is the case of a category that exists
  // without entry_id.
  ASSERT_EQ(vesk_require_category(h_, "cell"), 0);
  ASSERT_EQ(vesk_require_column(h_, "length_a"), 0);
  EXPECT_EQ(vesk_set_diffrn_id(h_, "EXPT4"), VESK_ERR_NOTFOUND);
  ASSERT_EQ(vesk_require_category(h_, "diffrn_measurement"), 0);
  ASSERT_EQ(vesk_require_column(h_, "method"), 0);
  EXPECT_EQ(vesk_set_diffrn_id(h_, "EXPT5"), VESK_ERR_NOTFOUND);
  // The call failed, yet the detector rows already hold EXPT5. An error from vesk_set_diffrn_id
  // does not mean the tree is unchanged, as there is no rollback.
  EXPECT_EQ(cell(h_, "diffrn_detector", "diffrn_id", 1), "EXPT5");
}

// An element number is resolved by following keys: diffrn.id EXPT1 leads to detector DET1, and
// DET1 selects rows 1 and 3 of the element table. Those become elements 0 and 1, in file order,
// with the DET_OTHER rows between them not counted.
TEST_F(Metadata, ElementsAreTheDetectorsRowsInOrder) {
  unsigned int elements = 0;
  ASSERT_EQ(vesk_count_elements(h_, &elements), 0);
  EXPECT_EQ(elements, 2u);
  const char *id = nullptr;
  ASSERT_EQ(vesk_get_element_id(h_, 0, &id), 0);
  EXPECT_STREQ(id, "ELEMENT_A");
  ASSERT_EQ(vesk_get_element_id(h_, 1, &id), 0);
  EXPECT_STREQ(id, "ELEMENT_B");
  EXPECT_EQ(vesk_get_element_id(h_, 2, &id), VESK_ERR_NOTFOUND);
  // The number here is that of an element, not of a detector. Element 1 belongs to DET1, and 2 is
  // past the end although the file lists two detectors.
  ASSERT_EQ(vesk_get_detector_id(h_, 1, &id), 0);
  EXPECT_STREQ(id, "DET1");
  EXPECT_EQ(vesk_get_detector_id(h_, 2, &id), VESK_ERR_NOTFOUND);
  // The frame table lists ELEMENT_B first, so a lookup by position would return ARRAY_B for
  // element 0. The match has to be made on the element's identifier.
  ASSERT_EQ(vesk_get_array_id(h_, 0, &id), 0);
  EXPECT_STREQ(id, "ARRAY_A");
  ASSERT_EQ(vesk_get_array_id(h_, 1, &id), 0);
  EXPECT_STREQ(id, "ARRAY_B");

  // The older category name serves when the newer one is missing.
  ASSERT_EQ(vesk_find_category(h_, "diffrn_data_frame"), 0);
  ASSERT_EQ(vesk_remove_category(h_), 0);
  EXPECT_EQ(vesk_get_array_id(h_, 0, &id), VESK_ERR_NOTFOUND);
  // Builds the older table by hand. After the two new columns, array_id is the current one, so the
  // first value written is the array; the element's identifier then goes into the same row.
  ASSERT_EQ(vesk_new_category(h_, "diffrn_frame_data"), 0);
  ASSERT_EQ(vesk_new_column(h_, "detector_element_id"), 0);
  ASSERT_EQ(vesk_new_column(h_, "array_id"), 0);
  ASSERT_EQ(vesk_new_row(h_), 0);
  ASSERT_EQ(vesk_set_value(h_, "OLD_ARRAY"), 0);
  ASSERT_EQ(vesk_find_column(h_, "detector_element_id"), 0);
  ASSERT_EQ(vesk_set_value(h_, "ELEMENT_A"), 0);
  ASSERT_EQ(vesk_get_array_id(h_, 0, &id), 0);
  EXPECT_STREQ(id, "OLD_ARRAY");
}

// Tells a detector with no elements from a detector that cannot be found. DET1 still has its own
// row here, so counting succeeds with zero, while asking for element 0 is a missing item.
TEST_F(Metadata, AnEmptyDetectorHasNoElements) {
  ASSERT_EQ(vesk_find_category(h_, "diffrn_detector_element"), 0);
  ASSERT_EQ(vesk_find_column(h_, "detector_id"), 0);
  // Rows 1 and 3 are the two that named DET1. Once they name DET_OTHER, no element row refers to
  // the experiment's detector.
  for (unsigned int row : {1u, 3u}) {
    ASSERT_EQ(vesk_select_row(h_, row), 0);
    ASSERT_EQ(vesk_set_value(h_, "DET_OTHER"), 0);
  }
  // Starts at 7 so that the zero expected below must have been written by the call.
  unsigned int elements = 7;
  ASSERT_EQ(vesk_count_elements(h_, &elements), 0);
  EXPECT_EQ(elements, 0u);
  const char *id = nullptr;
  EXPECT_EQ(vesk_get_element_id(h_, 0, &id), VESK_ERR_NOTFOUND);
}

// An axis number picks a row of array_structure_list by precedence, that row gives the axis index,
// and the index picks the size. The file holds metres and the calls take and return millimetres.
TEST_F(Metadata, PixelSizesByAxisInMillimetres) {
  // Axis numbers count precedences from the fast axis, or back from the
  // slowest; 0 and 3 name no axis of a two-axis array.
  struct Case {
    int axis;
    int err;
    double mm;
  };
  // For ARRAY_A, -1 means precedence 2, whose index is 2, whose size is 0.000175 m or 0.175 mm.
  // Likewise -2 counts back to precedence 1 and 0.172 mm, and -3 runs off the fast end.
  const Case cases[] = {{1, 0, 0.172}, {2, 0, 0.175}, {-1, 0, 0.175}, {-2, 0, 0.172},
                        {0, VESK_ERR_NOTFOUND, 0}, {3, VESK_ERR_NOTFOUND, 0},
                        {-3, VESK_ERR_NOTFOUND, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.axis);
    double mm = -1;
    EXPECT_EQ(vesk_get_pixel_size(h_, 0, c.axis, &mm), c.err);
    if (c.err == 0) {
      // A tolerance is used because turning metres into millimetres can round in the last digit.
      EXPECT_NEAR(mm, c.mm, 1e-12);
    }
  }
  // Element 1's array has axis indices 7 and 8; only index 8 has a size.
  double mm = 0;
  // Axis -1 of ARRAY_B has precedence 2 and index 8, and 1e-4 m is 0.1 mm. Axis 1 has index 7,
  // which has no size row. An axis number mistaken for an index would find neither.
  ASSERT_EQ(vesk_get_pixel_size(h_, 1, -1, &mm), 0);
  EXPECT_NEAR(mm, 0.1, 1e-12);
  EXPECT_EQ(vesk_get_pixel_size(h_, 1, 1, &mm), VESK_ERR_NOTFOUND);

  // Setting writes metres into the axis's row, or adds a row for it.
  ASSERT_EQ(vesk_set_pixel_size(h_, 0, -1, 0.172), 0);
  // Row 1 is ARRAY_A with index 2, the slow axis, which held 0.000175. The text is compared as
  // well as the value, so a change in number formatting would show here.
  EXPECT_EQ(cell(h_, "array_element_size", "size", 1), "0.000172");
  // ARRAY_B's fast axis has no row yet, so the table grows from three rows to four. The new row
  // must receive both keys, array and index 7, or the getter that follows could not find it again.
  ASSERT_EQ(vesk_set_pixel_size(h_, 1, 1, 0.05), 0);
  EXPECT_EQ(rows(h_, "array_element_size"), 4u);
  EXPECT_EQ(cell(h_, "array_element_size", "array_id", 3), "ARRAY_B");
  EXPECT_EQ(cell(h_, "array_element_size", "index", 3), "7");
  EXPECT_EQ(cell(h_, "array_element_size", "size", 3), "5e-05");
  ASSERT_EQ(vesk_get_pixel_size(h_, 1, 1, &mm), 0);
  EXPECT_NEAR(mm, 0.05, 1e-12);

  // Without the category it is made, with its first row.
  ASSERT_EQ(vesk_find_category(h_, "array_element_size"), 0);
  ASSERT_EQ(vesk_remove_category(h_), 0);
  EXPECT_EQ(vesk_get_pixel_size(h_, 0, 1, &mm), VESK_ERR_NOTFOUND);
  // The index is still taken from array_structure_list, so axis 2 gives index 2 in the newly made
  // category.
  ASSERT_EQ(vesk_set_pixel_size(h_, 0, 2, 0.172), 0);
  EXPECT_EQ(rows(h_, "array_element_size"), 1u);
  EXPECT_EQ(cell(h_, "array_element_size", "index"), "2");
  EXPECT_EQ(cell(h_, "array_element_size", "size"), "0.000172");
  ASSERT_EQ(vesk_get_pixel_size(h_, 0, 2, &mm), 0);
  EXPECT_NEAR(mm, 0.172, 1e-12);
}

// A precedence or index below 1 is reported as a format error, not as a missing axis. The getter
// and the setter must agree on this, so that nothing is written on the strength of a bad structure
// row.
TEST_F(Metadata, MalformedAxesAreFormatErrors) {
  struct Case {
    unsigned int row;
    const char *column, *value;
  };
  // Rows 0 and 2 are ARRAY_A's.
  const Case cases[] = {{0, "precedence", "0"}, {2, "precedence", "-1"}, {0, "index", "0"},
                        {2, "index", "-4"}};
  // Each case reads the experiment into its own handle, because the damaged cell would otherwise
  // stay in place for the cases after it.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.value);
    Handle h;
    ASSERT_EQ(read_text(h, kExperiment), 0);
    ASSERT_EQ(vesk_find_category(h, "array_structure_list"), 0);
    ASSERT_EQ(vesk_find_column(h, c.column), 0);
    ASSERT_EQ(vesk_select_row(h, c.row), 0);
    ASSERT_EQ(vesk_set_value(h, c.value), 0);
    double mm = 0;
    // Asks for the axis that the row described before the edit: row 0 had precedence 1 and row 2
    // had precedence 2. With precedence "0" in row 0, no row has precedence 1 any more, yet the
    // bad cell takes priority over "not found".
    const int axis = c.row == 0 ? 1 : 2;
    EXPECT_EQ(vesk_get_pixel_size(h, 0, axis, &mm), VESK_ERR_FORMAT);
    EXPECT_EQ(vesk_set_pixel_size(h, 0, axis, 1.0), VESK_ERR_FORMAT);
  }
}

// The element number leads to an array identifier, and that selects the row of array_intensities.
// The three setters share this row, so the order in which they first run decides which of them
// creates it.
TEST_F(Metadata, IntensitiesOfTheElementsArray) {
  double gain = 0, esd = 0, overload = 0, slow = 0, fast = 0;
  ASSERT_EQ(vesk_get_gain(h_, 0, &gain, &esd), 0);
  EXPECT_EQ(gain, 1.25);
  EXPECT_EQ(esd, 0.05);
  ASSERT_EQ(vesk_get_overload(h_, 0, &overload), 0);
  EXPECT_EQ(overload, 1048575);
  ASSERT_EQ(vesk_get_bin_sizes(h_, 0, &slow, &fast), 0);
  EXPECT_EQ(slow, 2);
  EXPECT_EQ(fast, 1);
  // Element 1's array has no row yet: the getters find nothing, the
  // setters add it.
  EXPECT_EQ(vesk_get_gain(h_, 1, &gain, &esd), VESK_ERR_NOTFOUND);
  // This call adds the row for ARRAY_B, and the two setters after it must reuse that row. The
  // count of 2 below would be 4 if each setter appended its own.
  ASSERT_EQ(vesk_set_gain(h_, 1, 2.5, 0.125), 0);
  ASSERT_EQ(vesk_set_overload(h_, 1, 65535), 0);
  ASSERT_EQ(vesk_set_bin_sizes(h_, 1, 4, 3), 0);
  EXPECT_EQ(rows(h_, "array_intensities"), 2u);
  ASSERT_EQ(vesk_get_gain(h_, 1, &gain, &esd), 0);
  ASSERT_EQ(vesk_get_overload(h_, 1, &overload), 0);
  ASSERT_EQ(vesk_get_bin_sizes(h_, 1, &slow, &fast), 0);
  EXPECT_EQ(gain, 2.5);
  EXPECT_EQ(esd, 0.125);
  EXPECT_EQ(overload, 65535);
  EXPECT_EQ(slow, 4);
  EXPECT_EQ(fast, 3);

  // Gain and overload make the category; bin sizes need it to exist.
  ASSERT_EQ(vesk_find_category(h_, "array_intensities"), 0);
  ASSERT_EQ(vesk_remove_category(h_), 0);
  // Unlike the other two setters, this one refuses when the category is absent, and the find that
  // follows shows it left no empty category behind.
  EXPECT_EQ(vesk_set_bin_sizes(h_, 0, 1, 1), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_find_category(h_, "array_intensities"), VESK_ERR_NOTFOUND);
  ASSERT_EQ(vesk_set_overload(h_, 0, 100000), 0);
  // The created row carries its key, ARRAY_A, looked up from element 0. That is what lets the bin
  // sizes succeed afterwards in the same row.
  EXPECT_EQ(cell(h_, "array_intensities", "array_id"), "ARRAY_A");
  EXPECT_EQ(cell(h_, "array_intensities", "overload"), "100000");
  ASSERT_EQ(vesk_set_bin_sizes(h_, 0, 1, 1), 0);
}

// The number after the handle is 0 in the calls that work; 1 and 2 are refused as bad arguments,
// not as missing items, by getter and setter alike.
TEST_F(Metadata, IntegrationTime) {
  double time = 0;
  EXPECT_EQ(vesk_get_integration_time(h_, 1, &time), VESK_ERR_ARGUMENT);
  ASSERT_EQ(vesk_get_integration_time(h_, 0, &time), 0);
  EXPECT_EQ(time, 0.1);
  ASSERT_EQ(vesk_set_integration_time(h_, 0, 0.25), 0);
  ASSERT_EQ(vesk_get_integration_time(h_, 0, &time), 0);
  EXPECT_EQ(time, 0.25);
  EXPECT_EQ(vesk_set_integration_time(h_, 2, 1.0), VESK_ERR_ARGUMENT);
}

TEST(MetadataMissing, EveryExperimentGetterFailsWithoutDiffrn) {
  Handle h;
  std::string text_without = kExperiment;
  // This must match the start of kExperiment character for character. If the two drift apart, find
  // returns npos and erase throws std::out_of_range.
  const std::string diffrn = "_diffrn.id EXPT1\n_diffrn.crystal_id XTAL1\n";
  text_without.erase(text_without.find(diffrn), diffrn.size());
  ASSERT_EQ(read_text(h, text_without), 0);
  // Confirms the category is really gone, so the errors below come from the broken first link. The
  // radiation, detector and array tables are still in the text.
  ASSERT_EQ(vesk_find_category(h, "diffrn"), VESK_ERR_NOTFOUND);
  const char *text = nullptr;
  double a = 0, b = 0, c = 0;
  unsigned int n = 0;
  EXPECT_EQ(vesk_get_diffrn_id(h, &text), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_crystal_id(h, &text), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_wavelength(h, &a), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_polarization(h, &a, &b), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_divergence(h, &a, &b, &c), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_count_elements(h, &n), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_element_id(h, 0, &text), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_detector_id(h, 0, &text), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_array_id(h, 0, &text), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_pixel_size(h, 0, 1, &a), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_gain(h, 0, &a, &b), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_overload(h, 0, &a), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_bin_sizes(h, 0, &a, &b), VESK_ERR_NOTFOUND);
  // These setters do not create diffrn when it is absent; only the require call below does.
  // Integration time is left out of the list because it works without diffrn, as the last test
  // shows.
  EXPECT_EQ(vesk_set_diffrn_id(h, "X"), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_set_crystal_id(h, "X"), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_set_polarization(h, 1, 1), VESK_ERR_NOTFOUND);

  // vesk_require_diffrn_id makes the category, its column and first row.
  ASSERT_EQ(vesk_require_diffrn_id(h, &text, "DEFAULT"), 0);
  EXPECT_STREQ(text, "DEFAULT");
  // The default is used only when there is no identifier yet, so a second call with another
  // default returns the first one and adds no row.
  ASSERT_EQ(vesk_require_diffrn_id(h, &text, "OTHER"), 0);
  EXPECT_STREQ(text, "DEFAULT");
  EXPECT_EQ(rows(h, "diffrn"), 1u);
}

TEST(MetadataMissing, LookupsThroughEmptyKeysFindNothing) {
  // An empty or null key cell must not match the empty cells of the next
  // category: "?" is what an empty cell becomes in a written file.
  Handle h;
  // If "?" matched "?", the first chain would reach DET1 and count E1 as one element, and the
  // second would return the wavelength 1.0. Both have to stop at the empty key instead.
  ASSERT_EQ(read_text(h, "data_d\n_diffrn.id ?\n"
                         "loop_\n_diffrn_detector.diffrn_id\n_diffrn_detector.id\n? DET1\n"
                         "loop_\n_diffrn_detector_element.id\n_diffrn_detector_element.detector_id\n"
                         "E1 DET1\n"
                         "loop_\n_diffrn_radiation.diffrn_id\n_diffrn_radiation.wavelength_id\n"
                         "? ?\n"
                         "loop_\n_diffrn_radiation_wavelength.id\n"
                         "_diffrn_radiation_wavelength.wavelength\n? 1.0\n"),
            0);
  unsigned int n = 0;
  double wavelength = 0;
  EXPECT_EQ(vesk_count_elements(h, &n), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_wavelength(h, &wavelength), VESK_ERR_NOTFOUND);
}

TEST(MetadataMissing, SettersOnAnEmptyBlockMakeWhatTheyRequire) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "fresh"), 0);
  double time = 0;
  // Works in a block with no categories: the setter builds what it needs, and the getter then
  // reads the value back.
  ASSERT_EQ(vesk_set_integration_time(h, 0, 0.5), 0);
  ASSERT_EQ(vesk_get_integration_time(h, 0, &time), 0);
  EXPECT_EQ(time, 0.5);
  // There is no radiation row to name a wavelength, so the setter cannot tell which row to write.
  // It must fail without leaving a new wavelength category behind.
  EXPECT_EQ(vesk_set_wavelength(h, 1.0), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_find_category(h, "diffrn_radiation_wavelength"), VESK_ERR_NOTFOUND);
  // A wavelength row without "wt": the wavelength is written all the same.
  ASSERT_EQ(read_text(h, "data_w\n_diffrn.id E\n_diffrn_radiation.wavelength_id W\n"
                         "_diffrn_radiation_wavelength.id W\n"
                         "_diffrn_radiation_wavelength.wavelength 1.0\n"),
            0);
  // The error reports the absent "wt" column, but 0.7 is already stored by then, as the getter
  // confirms. Callers cannot take this error to mean that nothing was written.
  EXPECT_EQ(vesk_set_wavelength(h, 0.7), VESK_ERR_NOTFOUND);
  double wavelength = 0;
  ASSERT_EQ(vesk_get_wavelength(h, &wavelength), 0);
  EXPECT_EQ(wavelength, 0.7);
}

}  // namespace
