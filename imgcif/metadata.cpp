// Experiment metadata by name: identifiers, the source, the detector's
// elements and the arrays that hold their images, pixel sizes, gain,
// overload, integration time and the frame's date.
#include <cstdio>
#include <cstring>

#include "detail/imgcif_chain.h"
#include "vesk_alloc.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_simple.h"
#include "vesk_read.h"

namespace vesk::detail::imgcif {
namespace {

// Fifteen significant digits is the most a double holds through decimal text and back, so 0.1 is
// written as "0.1" and not as "0.10000000000000001". A computed value that needs 16 or 17 digits
// may read back slightly different in its last bits.
constexpr const char *kRealFormat = "%-.15g";

// Reads one real item of the current row, by column name.
int get_real(vesk_handle handle, const char *column, double *value) {
  // The column lookup keeps the current row, so callers place the row first and may then read
  // several columns of it in turn.
  if (int err = vesk_find_column(handle, column))
    return err;
  return vesk_get_doublevalue(handle, value);
}

// Unlike require_real, this one only looks the column up: a column that is not there makes the
// write fail and is not added.
int set_real(vesk_handle handle, const char *column, double value) {
  if (int err = vesk_find_column(handle, column))
    return err;
  return vesk_set_doublevalue(handle, kRealFormat, value);
}

// Makes the column when the category lacks it, for items that a file may leave out, such as
// "gain_esd" or "overload".
int require_real(vesk_handle handle, const char *column, double value) {
  if (int err = vesk_require_column(handle, column))
    return err;
  return vesk_set_doublevalue(handle, kRealFormat, value);
}

// The row of "diffrn_radiation" that belongs to the experiment.
int experiment_radiation_row(vesk_handle handle) {
  const char *diffrn_id = nullptr;
  if (int err = vesk_get_diffrn_id(handle, &diffrn_id))
    return err;
  if (int err = find_column_of(handle, "diffrn_radiation", "diffrn_id"))
    return err;
  // An identifier that counts as missing is passed on as a null key, so its own text is never used
  // as the value to match.
  return find_key_row(handle, is_missing(diffrn_id) ? nullptr : diffrn_id);
}

// The row of "diffrn_radiation_wavelength" named by the wavelength
// identifier of the first row of "diffrn_radiation".
int wavelength_row(vesk_handle handle) {
  // The link is followed in two steps: the identifier is read from "diffrn_radiation" and then
  // looked up in column "id" of the other category. The text must be fetched before the second
  // category is selected, since that moves the cursor away from it.
  const char *wavelength_id = nullptr;
  if (int err = find_column_of(handle, "diffrn_radiation", "wavelength_id"))
    return err;
  if (int err = key_value(handle, &wavelength_id))
    return err;
  if (int err = find_column_of(handle, "diffrn_radiation_wavelength", "id"))
    return err;
  return find_key_row(handle, wavelength_id);
}

// Walks the experiment's detector elements.  With want_all the walk counts
// every element into *count; otherwise it stops on element number
// `element` with the cursor on column "detector_id" of its row.
int walk_elements(vesk_handle handle, unsigned int element, bool want_all, unsigned int *count) {
  // Two links lead to the elements: the experiment identifier finds the row of "diffrn_detector",
  // and that row's "id" is the value matched in column "detector_id" of "diffrn_detector_element".
  // A detector shared by no element row is no error when counting; the count is then 0.
  const char *diffrn_id = nullptr, *detector_id = nullptr;
  if (int err = vesk_get_diffrn_id(handle, &diffrn_id))
    return err;
  if (int err = find_column_of(handle, "diffrn_detector", "diffrn_id"))
    return err;
  if (int err = find_key_row(handle, is_missing(diffrn_id) ? nullptr : diffrn_id))
    return err;
  if (int err = vesk_find_column(handle, "id"))
    return err;
  if (int err = key_value(handle, &detector_id))
    return err;
  if (int err = find_column_of(handle, "diffrn_detector_element", "detector_id"))
    return err;
  unsigned int found = 0;
  for (;;) {
    // Each call moves on to the next matching row, and the loop never leaves column "detector_id",
    // so the search can simply be repeated. Running out of rows is the normal end; any other error
    // is returned and *count stays unwritten.
    const int err = vesk_find_nextrow(handle, detector_id);
    if (err == VESK_ERR_NOTFOUND)
      break;
    if (err != 0)
      return err;
    // Elements are numbered from 0 in file order among the rows of this detector. For element 1
    // the first match has found 0 and is passed over, and the second has found 1 and ends the walk
    // there.
    if (!want_all && found == element)
      return 0;
    ++found;
  }
  if (want_all) {
    *count = found;
    return 0;
  }
  // Reached only in a search, when element is not below the number of matching rows.
  return VESK_ERR_NOTFOUND;
}

// The null count is acceptable because walk_elements writes it only when want_all is set.
int element_row(vesk_handle handle, unsigned int element) {
  return walk_elements(handle, element, false, nullptr);
}

int element_array_id(vesk_handle handle, unsigned int element, const char **array_id) {
  const char *element_id = nullptr;
  if (int err = element_row(handle, element))
    return err;
  if (int err = vesk_find_column(handle, "id"))
    return err;
  if (int err = key_value(handle, &element_id))
    return err;
  // Either category name is accepted. The second is tried only when the first is not found, and
  // any other error from the first lookup ends the call.
  int err = vesk_find_category(handle, "diffrn_data_frame");
  if (err == VESK_ERR_NOTFOUND)
    err = vesk_find_category(handle, "diffrn_frame_data");
  if (err != 0)
    return err;
  if (int e = vesk_find_column(handle, "detector_element_id"))
    return e;
  if (int e = find_key_row(handle, element_id))
    return e;
  if (int e = vesk_find_column(handle, "array_id"))
    return e;
  // The value is handed out as it stands and may count as missing; callers that use it as a key go
  // through element_array_key, which turns that case into VESK_ERR_NOTFOUND.
  return vesk_get_value(handle, array_id);
}

// The element's array identifier, which must be present to be looked up.
int element_array_key(vesk_handle handle, unsigned int element, const char **array_id) {
  if (int err = element_array_id(handle, element, array_id))
    return err;
  return is_missing(*array_id) ? VESK_ERR_NOTFOUND : 0;
}

// The "index" of the array axis chosen by axis_number: a positive number
// is a precedence, a negative one counts back from the slowest axis.
int axis_index(vesk_handle handle, const char *array_id, int axis_number, int *index) {
  // Works in two passes. The first handles a positive axis_number directly and also finds the
  // highest precedence, which a negative number needs before it can be turned into a precedence.
  // An axis_number of 0 matches nothing, because precedences start at 1, and ends as
  // VESK_ERR_NOTFOUND.
  if (int err = find_column_of(handle, "array_structure_list", "array_id"))
    return err;
  long long max_precedence = 0;
  bool found = false;
  for (;;) {
    int err = vesk_find_nextrow(handle, array_id);
    if (err == VESK_ERR_NOTFOUND)
      break;
    if (err != 0)
      return err;
    int precedence = 0;
    if ((err = vesk_find_column(handle, "precedence")) != 0 ||
        (err = vesk_get_integervalue(handle, &precedence)) != 0)
      return err;
    // The pass goes on after a match, so every row of the array is checked: a precedence below 1
    // in any of them fails the whole lookup, even when the wanted axis was already found. If two
    // rows share the precedence, the later one sets *index.
    if (precedence < 1)
      return VESK_ERR_FORMAT;
    if (precedence > max_precedence)
      max_precedence = precedence;
    if (precedence == axis_number) {
      int value = 0;
      if ((err = vesk_find_column(handle, "index")) != 0 ||
          (err = vesk_get_integervalue(handle, &value)) != 0)
        return err;
      if (value < 1)
        return VESK_ERR_FORMAT;
      *index = value;
      found = true;
    }
    // The search for the next row compares values in the current column, so the cursor must return
    // from "precedence" or "index" to "array_id" before the loop repeats.
    if ((err = vesk_find_column(handle, "array_id")) != 0)
      return err;
  }
  if (!found && axis_number < 0) {
    // With precedences 1 and 2, axis_number -1 gives 2 - 1 + 1 = 2, the slowest axis, and -2 gives
    // 1. With -3 the result is 0, which no row can have, so the lookup ends as not found.
    const long long wanted = max_precedence + axis_number + 1;
    // The first pass has run past the last match, so the second must start again from the top. The
    // cursor is still on column "array_id", where the search needs it.
    if (int err = vesk_rewind_row(handle))
      return err;
    for (;;) {
      int err = vesk_find_nextrow(handle, array_id);
      if (err == VESK_ERR_NOTFOUND)
        break;
      if (err != 0)
        return err;
      int precedence = 0;
      if ((err = vesk_find_column(handle, "precedence")) != 0 ||
          (err = vesk_get_integervalue(handle, &precedence)) != 0)
        return err;
      if (precedence == wanted) {
        int value = 0;
        if ((err = vesk_find_column(handle, "index")) != 0 ||
            (err = vesk_get_integervalue(handle, &value)) != 0)
          return err;
        if (value < 1)
          return VESK_ERR_FORMAT;
        *index = value;
        found = true;
        // This pass stops at the first row with the wanted precedence, as the values of precedence
        // were all checked in the first pass.
        break;
      }
      if ((err = vesk_find_column(handle, "array_id")) != 0)
        return err;
    }
  }
  return found ? 0 : VESK_ERR_NOTFOUND;
}

// Puts the current row of "array_element_size" on the first row of the
// array whose "index" is `index`, with the cursor on column "size".
// VESK_ERR_NOTFOUND when there is none (the cursor then rests on column
// "array_id").
int element_size_row(vesk_handle handle, const char *array_id, int index) {
  if (int err = vesk_find_column(handle, "array_id"))
    return err;
  // The rewind makes the search cover the whole category, wherever earlier lookups left the row.
  if (int err = vesk_rewind_row(handle))
    return err;
  for (;;) {
    int err = vesk_find_nextrow(handle, array_id);
    if (err != 0)
      return err;
    int value = 0;
    if ((err = vesk_find_column(handle, "index")) != 0)
      return err;
    err = vesk_get_integervalue(handle, &value);
    // A row whose "index" has no value is passed over as not matching, while an index that cannot
    // be read for another reason ends the search.
    if (err != 0 && err != VESK_ERR_NOTFOUND)
      return err;
    if (err == 0 && value == index)
      return vesk_find_column(handle, "size");
    if ((err = vesk_find_column(handle, "array_id")) != 0)
      return err;
  }
}

int set_text(vesk_handle handle, const char *column, const char *text) {
  if (int err = vesk_find_column(handle, column))
    return err;
  return vesk_set_value(handle, text);
}

// Finds the array and the axis index first, so a bad element or axis number fails before anything
// is changed. Then it either builds "array_element_size" with a single row, adds a row to it, or
// overwrites the size in the matching row.
int set_pixel_size(vesk_handle handle, unsigned int element, int axis_number, double psize) {
  const char *array_id = nullptr;
  int index = 0;
  if (int err = element_array_key(handle, element, &array_id))
    return err;
  if (int err = axis_index(handle, array_id, axis_number, &index))
    return err;
  // axis_index only yields values from 1 up, so a 32-bit index takes at most 10 digits and the
  // terminator, well within 16 bytes.
  char index_text[16];
  std::snprintf(index_text, sizeof index_text, "%d", index);
  // The caller's size is in millimetres and the file's in metres: 0.172 becomes 0.000172.
  const double metres = psize * 0.001;
  int err = vesk_find_category(handle, "array_element_size");
  if (err == VESK_ERR_NOTFOUND) {
    if ((err = vesk_require_category(handle, "array_element_size")) != 0)
      return err;
    // The columns are made before the row, and the chain stops at the first step that fails, with
    // err holding that step's error for the cleanup below.
    if ((err = vesk_require_column(handle, "array_id")) != 0 ||
        (err = vesk_require_column(handle, "index")) != 0 ||
        (err = vesk_require_column(handle, "size")) != 0 || (err = vesk_new_row(handle)) != 0 ||
        (err = set_text(handle, "array_id", array_id)) != 0 ||
        (err = set_text(handle, "index", index_text)) != 0 ||
        (err = set_real(handle, "size", metres)) != 0) {
      // A category left half made would refuse every later attempt for
      // want of its columns.
      if (vesk_find_category(handle, "array_element_size") == 0)
        err |= vesk_remove_category(handle);
    }
    return err;
  }
  if (err != 0)
    return err;
  // Both columns are checked before the search because element_size_row also reports a missing
  // column as VESK_ERR_NOTFOUND. Without this, a category lacking "index" or "size" would be taken
  // for one lacking the row, and a new row would be added to it.
  if ((err = vesk_find_column(handle, "index")) != 0 ||
      (err = vesk_find_column(handle, "size")) != 0)
    return err;
  err = element_size_row(handle, array_id, index);
  if (err == VESK_ERR_NOTFOUND) {
    if ((err = vesk_new_row(handle)) != 0 || (err = set_text(handle, "array_id", array_id)) != 0 ||
        (err = set_text(handle, "index", index_text)) != 0)
      return err;
    return set_real(handle, "size", metres);
  }
  if (err != 0)
    return err;
  // element_size_row has left the cursor on column "size" of the matching row, so the value is
  // written without another lookup.
  return vesk_set_doublevalue(handle, kRealFormat, metres);
}

int get_pixel_size(vesk_handle handle, unsigned int element, int axis_number, double *psize) {
  const char *array_id = nullptr;
  int index = 0;
  if (int err = element_array_key(handle, element, &array_id))
    return err;
  if (int err = axis_index(handle, array_id, axis_number, &index))
    return err;
  if (int err = vesk_find_category(handle, "array_element_size"))
    return err;
  if (int err = element_size_row(handle, array_id, index))
    return err;
  double metres = 0;
  if (int err = vesk_get_doublevalue(handle, &metres))
    return err;
  // The size is converted back from metres to millimetres, so 0.000172 gives 0.172. With a null
  // psize the lookups and the read still take place, and the result only tells whether a size is
  // there.
  if (psize != nullptr)
    *psize = metres * 1000.0;
  return 0;
}

// The row of "array_intensities" of the element's array: found, or with
// `require` made (category included when make_category is set).
int intensities_row(vesk_handle handle, unsigned int element, bool require, bool make_category) {
  const char *array_id = nullptr;
  if (int err = element_array_key(handle, element, &array_id))
    return err;
  // Reading never adds anything: the category, its "array_id" column and the row must all exist,
  // and make_category is ignored.
  if (!require) {
    if (int err = find_column_of(handle, "array_intensities", "array_id"))
      return err;
    return find_key_row(handle, array_id);
  }
  if (int err = make_category ? vesk_require_category(handle, "array_intensities")
                              : vesk_find_category(handle, "array_intensities"))
    return err;
  if (int err = vesk_require_column(handle, "array_id"))
    return err;
  // The row is matched by array identifier, so values set one after another for the same element,
  // such as gain and overload, land in one row.
  return vesk_require_row(handle, array_id);
}

}  // namespace
}  // namespace vesk::detail::imgcif

using namespace vesk::detail::imgcif;

// ---- Templates and identifiers ----

VESK_API int vesk_read_template(vesk_handle handle, FILE *stream) {
  if (int err = vesk_read_widefile(handle, stream, VESK_DIGEST_NONE))
    return err;
  // The lookups in this code name categories but never a data block, so they depend on a block
  // being selected; this makes it the first one.
  return vesk_select_datablock(handle, 0);
}

VESK_API int vesk_get_diffrn_id(vesk_handle handle, const char **diffrn_id) {
  if (int err = find_column_of(handle, "diffrn", "id"))
    return err;
  return vesk_get_value(handle, diffrn_id);
}

// Goes through the require forms, where vesk_get_diffrn_id only searches. The cursor must be on a
// row before the value can be asked for, hence first_row between the column and the value;
// default_id is for an identifier that has none.
VESK_API int vesk_require_diffrn_id(vesk_handle handle, const char **diffrn_id,
                                    const char *default_id) {
  if (int err = require_column_of(handle, "diffrn", "id"))
    return err;
  if (int err = first_row(handle))
    return err;
  return vesk_require_value(handle, diffrn_id, default_id);
}

VESK_API int vesk_set_diffrn_id(vesk_handle handle, const char *caller_id) {
  // The identifier is written many times below, and the caller may pass text that came from this
  // same handle, which the first write could replace. The copy keeps the value steady until the
  // last write.
  const TextCopy copy(caller_id);
  if (!copy.ok())
    return VESK_ERR_ALLOC;
  const char *diffrn_id = copy.get();
  if (int err = find_column_of(handle, "diffrn", "id"))
    return err;
  if (int err = vesk_set_value(handle, diffrn_id))
    return err;
  // These categories refer to the experiment by "diffrn_id", and lookups such as
  // experiment_radiation_row match on it, so they must change together with "diffrn". A category
  // that is absent is skipped, but one that is present without the column ends the call with an
  // error.
  static const char *const kUsers[] = {"diffrn_source", "diffrn_radiation", "diffrn_detector",
                                       "diffrn_measurement", "diffrn_orient_matrix"};
  for (const char *category : kUsers) {
    int err = vesk_find_category(handle, category);
    if (err == VESK_ERR_NOTFOUND)
      continue;
    if (err != 0 || (err = vesk_find_column(handle, "diffrn_id")) != 0)
      return err;
    unsigned int rows = 0;
    if ((err = vesk_count_rows(handle, &rows)) != 0)
      return err;
    // Every row is given the new identifier, whatever it held before, so rows that named another
    // experiment are joined to this one as well.
    for (unsigned int row = 0; row < rows; ++row)
      if ((err = vesk_select_row(handle, row)) != 0 || (err = vesk_set_value(handle, diffrn_id)) != 0)
        return err;
  }
  // The cell refers to the experiment through "entry_id", not "diffrn_id", so it is handled apart
  // from the loop, and a file without a cell is a success.
  int err = vesk_find_category(handle, "cell");
  if (err == VESK_ERR_NOTFOUND)
    return 0;
  if (err != 0 || (err = vesk_find_column(handle, "entry_id")) != 0)
    return err;
  return vesk_set_value(handle, diffrn_id);
}

VESK_API int vesk_get_crystal_id(vesk_handle handle, const char **crystal_id) {
  if (int err = find_column_of(handle, "diffrn", "crystal_id"))
    return err;
  return vesk_get_value(handle, crystal_id);
}

VESK_API int vesk_set_crystal_id(vesk_handle handle, const char *crystal_id) {
  if (int err = find_column_of(handle, "diffrn", "crystal_id"))
    return err;
  return vesk_set_value(handle, crystal_id);
}

// ---- The source ----

VESK_API int vesk_get_wavelength(vesk_handle handle, double *wavelength) {
  // The identifier itself is not used: the call only makes the read fail when the experiment's
  // "id" cannot be found. The wavelength is then reached through the first radiation row.
  if (int err = vesk_get_diffrn_id(handle, nullptr))
    return err;
  if (int err = wavelength_row(handle))
    return err;
  return get_real(handle, "wavelength", wavelength);
}

VESK_API int vesk_set_wavelength(vesk_handle handle, double wavelength) {
  if (int err = wavelength_row(handle))
    return err;
  if (int err = set_real(handle, "wavelength", wavelength))
    return err;
  // The wavelength is stored with a weight of 1.0. Column "wt" must already exist, as set_text
  // does not add it.
  return set_text(handle, "wt", "1.0");
}

VESK_API int vesk_get_polarization(vesk_handle handle, double *polarizn_source_ratio,
                                   double *polarizn_source_norm) {
  // Both values come from the same row, and the first is stored before the second is looked up, so
  // a failure on the second can leave only the ratio filled.
  if (int err = experiment_radiation_row(handle))
    return err;
  if (int err = get_real(handle, "polarizn_source_ratio", polarizn_source_ratio))
    return err;
  return get_real(handle, "polarizn_source_norm", polarizn_source_norm);
}

VESK_API int vesk_set_polarization(vesk_handle handle, double polarizn_source_ratio,
                                   double polarizn_source_norm) {
  if (int err = experiment_radiation_row(handle))
    return err;
  if (int err = set_real(handle, "polarizn_source_ratio", polarizn_source_ratio))
    return err;
  return set_real(handle, "polarizn_source_norm", polarizn_source_norm);
}

VESK_API int vesk_get_divergence(vesk_handle handle, double *div_x_source, double *div_y_source,
                                 double *div_x_y_source) {
  if (int err = experiment_radiation_row(handle))
    return err;
  if (int err = get_real(handle, "div_x_source", div_x_source))
    return err;
  if (int err = get_real(handle, "div_y_source", div_y_source))
    return err;
  return get_real(handle, "div_x_y_source", div_x_y_source);
}

VESK_API int vesk_set_divergence(vesk_handle handle, double div_x_source, double div_y_source,
                                 double div_x_y_source) {
  if (int err = experiment_radiation_row(handle))
    return err;
  if (int err = set_real(handle, "div_x_source", div_x_source))
    return err;
  if (int err = set_real(handle, "div_y_source", div_y_source))
    return err;
  return set_real(handle, "div_x_y_source", div_x_y_source);
}

// ---- Detector elements ----

VESK_API int vesk_count_elements(vesk_handle handle, unsigned int *elements) {
  unsigned int count = 0;
  // Counting into a local means *elements changes only when the whole walk succeeds, and lets the
  // caller pass null.
  if (int err = walk_elements(handle, 0, true, &count))
    return err;
  if (elements != nullptr)
    *elements = count;
  return 0;
}

VESK_API int vesk_get_element_id(vesk_handle handle, unsigned int element_number,
                                 const char **element_id) {
  if (int err = element_row(handle, element_number))
    return err;
  if (int err = vesk_find_column(handle, "id"))
    return err;
  return vesk_get_value(handle, element_id);
}

VESK_API int vesk_get_detector_id(vesk_handle handle, unsigned int element_number,
                                  const char **detector_id) {
  if (int err = element_row(handle, element_number))
    return err;
  // No column lookup is needed here, because element_row stops with the cursor already on
  // "detector_id".
  return vesk_get_value(handle, detector_id);
}

VESK_API int vesk_get_array_id(vesk_handle handle, unsigned int element_number,
                               const char **array_id) {
  return element_array_id(handle, element_number, array_id);
}

VESK_API int vesk_get_pixel_size(vesk_handle handle, unsigned int element_number, int axis_number,
                                 double *psize) {
  return get_pixel_size(handle, element_number, axis_number, psize);
}

VESK_API int vesk_set_pixel_size(vesk_handle handle, unsigned int element_number, int axis_number,
                                 double psize) {
  return set_pixel_size(handle, element_number, axis_number, psize);
}

// ---- Intensities ----

VESK_API int vesk_get_bin_sizes(vesk_handle handle, unsigned int element_number,
                                double *slowbinsize, double *fastbinsize) {
  if (int err = intensities_row(handle, element_number, false, false))
    return err;
  if (int err = get_real(handle, "pixel_slow_bin_size", slowbinsize))
    return err;
  return get_real(handle, "pixel_fast_bin_size", fastbinsize);
}

VESK_API int vesk_set_bin_sizes(vesk_handle handle, unsigned int element_number,
                                double slowbinsize, double fastbinsize) {
  // The category must already exist here, unlike for gain and overload, but the array's row and
  // the two bin size columns are made when missing.
  if (int err = intensities_row(handle, element_number, true, false))
    return err;
  if (int err = require_real(handle, "pixel_slow_bin_size", slowbinsize))
    return err;
  return require_real(handle, "pixel_fast_bin_size", fastbinsize);
}

VESK_API int vesk_get_gain(vesk_handle handle, unsigned int element_number, double *gain,
                           double *gain_esd) {
  if (int err = intensities_row(handle, element_number, false, false))
    return err;
  if (int err = get_real(handle, "gain", gain))
    return err;
  return get_real(handle, "gain_esd", gain_esd);
}

VESK_API int vesk_set_gain(vesk_handle handle, unsigned int element_number, double gain,
                           double gain_esd) {
  // Makes whatever is missing, from the category down to the array's row, so a gain can be set in
  // a file that has no "array_intensities" yet. The element's array identifier must still exist,
  // as it is the key of that row.
  if (int err = intensities_row(handle, element_number, true, true))
    return err;
  if (int err = require_real(handle, "gain", gain))
    return err;
  return require_real(handle, "gain_esd", gain_esd);
}

VESK_API int vesk_get_overload(vesk_handle handle, unsigned int element_number,
                               double *overload) {
  if (int err = intensities_row(handle, element_number, false, false))
    return err;
  return get_real(handle, "overload", overload);
}

VESK_API int vesk_set_overload(vesk_handle handle, unsigned int element_number, double overload) {
  if (int err = intensities_row(handle, element_number, true, true))
    return err;
  return require_real(handle, "overload", overload);
}

// ---- Integration time ----

VESK_API int vesk_get_integration_time(vesk_handle handle, unsigned int reserved, double *time) {
  // Refused before the handle is touched, so a nonzero value leaves the cursor where it was.
  if (reserved != 0)
    return VESK_ERR_ARGUMENT;
  if (int err = find_column_of(handle, "diffrn_scan_frame", "integration_time"))
    return err;
  return vesk_get_doublevalue(handle, time);
}

VESK_API int vesk_set_integration_time(vesk_handle handle, unsigned int reserved, double time) {
  if (reserved != 0)
    return VESK_ERR_ARGUMENT;
  if (int err = require_column_of(handle, "diffrn_scan_frame", "integration_time"))
    return err;
  // The column may have just been made, so the cursor is put on the first row before writing; the
  // time goes into that row without a lookup by frame identifier.
  if (int err = first_row(handle))
    return err;
  return vesk_set_doublevalue(handle, kRealFormat, time);
}
