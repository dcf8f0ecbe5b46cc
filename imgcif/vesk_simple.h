/* Vesk: the imgCIF convenience layer.  Experiment metadata, detector
 * images, three-dimensional arrays and map segments, read and written by
 * their imgCIF identity instead of by cursor moves.
 *
 * One experiment per data block: the current experiment is "_diffrn.id" in
 * the first row of "diffrn" of the data block above the cursor.  A detector
 * element is addressed by its number, counted from 0 over the rows of
 * "diffrn_detector_element" that belong to the experiment's detector, in
 * row order; its image lives in the array that "diffrn_data_frame" (or, when
 * that category is missing, "diffrn_frame_data") names for it.
 *
 * Every operation is a chain of handle operations (vesk_handle.h) and
 * leaves the cursor wherever the chain ended: do not rely on it afterwards.
 * "find" steps never create anything; "require" steps create the missing
 * category, column or row.  Categories are looked up in the save frame
 * above the cursor when there is one, else in the data block.
 *
 * Every operation returns 0 or an OR of error flags (vesk_alloc.h):
 * VESK_ERR_ARGUMENT for a null handle, a non-zero reserved argument or an
 * out-of-range argument; VESK_ERR_NOTFOUND for a missing category, column,
 * row or value (including a chained lookup whose key cell is empty); and
 * those of the cell operations (VESK_ERR_FORMAT for a text that is not a
 * number, VESK_ERR_BINARY for a binary cell where text is needed).  The
 * first failing step ends the operation; what was written before it stays.
 * Output pointers are filled as their items are read and may be null
 * (their item is then only checked).  Strings returned through
 * const char ** point into the tree and stay valid until that cell changes.
 * Reals are stored with "%-.15g". */
#ifndef VESK_SIMPLE_H
#define VESK_SIMPLE_H

#include "vesk_types.h"
#include "vesk_geometry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The timezone value meaning "no timezone": none is written, none was
 * read.  Other timezones are minutes east of UTC, -780 to +780. */
#define VESK_NO_TIMEZONE 1440

/* ---- Templates ---- */

/* vesk_read_template: reads stream as a CIF file with 2048-column lines
 * and no digest checks (vesk_read_widefile with VESK_DIGEST_NONE; the
 * stream is owned by the library from now on), then puts the cursor on the
 * first data block.  Errors: those of the read (the partial tree stays),
 * VESK_ERR_NOTFOUND (no data block). */
VESK_API int vesk_read_template(vesk_handle handle, FILE *stream);

/* ---- Experiment and crystal identifiers ---- */

/* vesk_get_diffrn_id: "_diffrn.id" of row 0 (null for an empty cell).
 * Errors: VESK_ERR_NOTFOUND (no "diffrn", no column "id", no row). */
VESK_API int vesk_get_diffrn_id(vesk_handle handle, const char **diffrn_id /* out */);

/* vesk_require_diffrn_id: as vesk_get_diffrn_id, but creates "diffrn", its
 * column "id" and its first row as needed; an empty cell receives a copy
 * of default_id, which is then returned. */
VESK_API int vesk_require_diffrn_id(vesk_handle handle, const char **diffrn_id /* out */,
                                    const char *default_id);

/* vesk_set_diffrn_id: sets "_diffrn.id" of row 0 (category and column
 * must exist) to a copy of diffrn_id, then rewrites "diffrn_id" in every
 * row of each of "diffrn_source", "diffrn_radiation", "diffrn_detector",
 * "diffrn_measurement" and "diffrn_orient_matrix" that exists (such a
 * category without the column is VESK_ERR_NOTFOUND), and last
 * "_cell.entry_id" of row 0 when "cell" exists (a "cell" without that
 * column is VESK_ERR_NOTFOUND).  Nothing is rolled back on failure. */
VESK_API int vesk_set_diffrn_id(vesk_handle handle, const char *diffrn_id);

/* vesk_get_crystal_id, vesk_set_crystal_id: "_diffrn.crystal_id" of row 0
 * (the set form copies crystal_id).  Nothing is created: VESK_ERR_NOTFOUND
 * without "diffrn", its column "crystal_id" or a row. */
VESK_API int vesk_get_crystal_id(vesk_handle handle, const char **crystal_id /* out */);
VESK_API int vesk_set_crystal_id(vesk_handle handle, const char *crystal_id);

/* ---- The source ---- */

/* vesk_get_wavelength: the wavelength (in angstroms) of the row of
 * "diffrn_radiation_wavelength" whose "id" is "_diffrn_radiation.
 * wavelength_id" of row 0; the experiment identifier must exist as for
 * vesk_get_diffrn_id.  Nothing is created. */
VESK_API int vesk_get_wavelength(vesk_handle handle, double *wavelength /* out */);

/* vesk_set_wavelength: the same lookup (without the experiment check, and
 * creating nothing) writes "wavelength", then "1.0" into column "wt" of
 * that row; when the category has no "wt" column the result is
 * VESK_ERR_NOTFOUND with the wavelength already written. */
VESK_API int vesk_set_wavelength(vesk_handle handle, double wavelength);

/* vesk_get_polarization, vesk_set_polarization: "polarizn_source_ratio"
 * and "polarizn_source_norm" of the row of "diffrn_radiation" whose
 * "diffrn_id" is the experiment.  Nothing is created. */
VESK_API int vesk_get_polarization(vesk_handle handle, double *polarizn_source_ratio /* out */,
                                   double *polarizn_source_norm /* out */);
VESK_API int vesk_set_polarization(vesk_handle handle, double polarizn_source_ratio,
                                   double polarizn_source_norm);

/* vesk_get_divergence, vesk_set_divergence: "div_x_source", "div_y_source"
 * and "div_x_y_source" of the experiment's row of "diffrn_radiation".
 * Nothing is created. */
VESK_API int vesk_get_divergence(vesk_handle handle, double *div_x_source /* out */,
                                 double *div_y_source /* out */,
                                 double *div_x_y_source /* out */);
VESK_API int vesk_set_divergence(vesk_handle handle, double div_x_source, double div_y_source,
                                 double div_x_y_source);

/* ---- Detector elements ----
 * The experiment's detector is the row of "diffrn_detector" whose
 * "diffrn_id" is the experiment; its elements are the rows of
 * "diffrn_detector_element" whose "detector_id" is that detector's "id". */

/* vesk_count_elements: the number of the detector's elements (0 is a
 * valid count). */
VESK_API int vesk_count_elements(vesk_handle handle, unsigned int *elements /* out */);

/* vesk_get_element_id, vesk_get_detector_id: "id" and "detector_id" of
 * element element_number.  Errors: VESK_ERR_NOTFOUND when the detector has
 * fewer elements. */
VESK_API int vesk_get_element_id(vesk_handle handle, unsigned int element_number,
                                 const char **element_id /* out */);
VESK_API int vesk_get_detector_id(vesk_handle handle, unsigned int element_number,
                                  const char **detector_id /* out */);

/* vesk_get_array_id: "array_id" of the row of "diffrn_data_frame" (else
 * "diffrn_frame_data") whose "detector_element_id" is the element's id. */
VESK_API int vesk_get_array_id(vesk_handle handle, unsigned int element_number,
                               const char **array_id /* out */);

/* vesk_get_pixel_size, vesk_set_pixel_size: the pixel size in millimetres
 * along one axis of the element's array; "_array_element_size.size" holds
 * it in metres.  axis_number selects the axis of "array_structure_list" by
 * precedence: 1 is the fastest axis, 2 the next; -1 the slowest, -2 the
 * one before it; 0 selects none (VESK_ERR_NOTFOUND).  The axis's "index"
 * is the row's key in "array_element_size".  The set form creates
 * "array_element_size" (columns "array_id", "index", "size") when it is
 * missing and adds a row for the axis when none has it; an existing
 * category must have the three columns.  Errors: VESK_ERR_FORMAT (a
 * precedence or index below 1), VESK_ERR_NOTFOUND (no such axis or size
 * row). */
VESK_API int vesk_get_pixel_size(vesk_handle handle, unsigned int element_number,
                                 int axis_number, double *psize /* out */);
VESK_API int vesk_set_pixel_size(vesk_handle handle, unsigned int element_number,
                                 int axis_number, double psize);

/* ---- Intensities of the element's array ("array_intensities") ----
 * The get forms find the row whose "array_id" is the element's array and
 * create nothing.  vesk_set_bin_sizes needs the category to exist and
 * creates the columns and the row; vesk_set_gain and vesk_set_overload
 * create the category too. */

/* "pixel_slow_bin_size" and "pixel_fast_bin_size". */
VESK_API int vesk_get_bin_sizes(vesk_handle handle, unsigned int element_number,
                                double *slowbinsize /* out */, double *fastbinsize /* out */);
VESK_API int vesk_set_bin_sizes(vesk_handle handle, unsigned int element_number,
                                double slowbinsize, double fastbinsize);

/* "gain" and "gain_esd". */
VESK_API int vesk_get_gain(vesk_handle handle, unsigned int element_number,
                           double *gain /* out */, double *gain_esd /* out */);
VESK_API int vesk_set_gain(vesk_handle handle, unsigned int element_number, double gain,
                           double gain_esd);

/* "overload": the value at and above which a pixel is saturated. */
VESK_API int vesk_get_overload(vesk_handle handle, unsigned int element_number,
                               double *overload /* out */);
VESK_API int vesk_set_overload(vesk_handle handle, unsigned int element_number,
                               double overload);

/* ---- Frame times ("diffrn_scan_frame", row 0) ---- */

/* vesk_get_integration_time, vesk_set_integration_time: "integration_time"
 * in seconds.  The get form creates nothing; the set form creates the
 * category, the column and a first row as needed.  reserved must be 0
 * (else VESK_ERR_ARGUMENT). */
VESK_API int vesk_get_integration_time(vesk_handle handle, unsigned int reserved,
                                       double *time /* out */);
VESK_API int vesk_set_integration_time(vesk_handle handle, unsigned int reserved, double time);

/* vesk_gregorian_julian: the Julian date of an instant of the proleptic
 * Gregorian calendar (month 1 to 12; 1970-01-01T00:00 is 2440587.5,
 * 0000-01-01T00:00 is 1721059.5; the day, hour, minute and second are not
 * range-checked and simply add up).  A month outside 1 to 12 gives NaN. */
VESK_API double vesk_gregorian_julian(int year, int month, int day, int hour, int minute,
                                      double second);

/* vesk_get_datestamp: parses "_diffrn_scan_frame.date", a text of the form
 * YYYY-MM-DD, YYYY-MM-DDThh:mm, YYYY-MM-DDThh:mm:ss[.sss] with an optional
 * timezone +hh:mm or -hh:mm after the seconds.  Missing trailing fields
 * are 0, *timezone is VESK_NO_TIMEZONE when none is given.  The outputs
 * are filled only once the whole text has been checked; each may be null.
 * Errors: VESK_ERR_ARGUMENT (reserved not 0), VESK_ERR_NOTFOUND (no
 * category, column, row or text), VESK_ERR_FORMAT (a text that does not
 * parse or a field out of range: year 0 to 9999, month 1 to 12, day 1 to
 * 31, hour 0 to 23, minute 0 to 59, 0 <= second < 60, timezone hours 0 to
 * 13 and minutes 0 to 59). */
VESK_API int vesk_get_datestamp(vesk_handle handle, unsigned int reserved, int *year /* out */,
                                int *month /* out */, int *day /* out */, int *hour /* out */,
                                int *minute /* out */, double *second /* out */,
                                int *timezone /* out */);

/* vesk_set_datestamp: writes the date as YYYY-MM-DDThh:mm:ss, with as many
 * decimals of the seconds as a precision between 0 and 1 (exclusive) asks
 * for (0.001 gives 3, at most 15; any other precision gives whole
 * seconds), followed by the timezone as +hh:mm or -hh:mm unless it is
 * VESK_NO_TIMEZONE.  Seconds that round up to 60 carry into the minute
 * (and on into the hour, day, month and year), so that the text is always
 * one that vesk_get_datestamp reads.  Creates "diffrn_scan_frame", its
 * column "date" and a first row as needed.  Errors: VESK_ERR_ARGUMENT
 * (reserved not 0; year outside 0 to 9999, month 1 to 12, day 1 to 31,
 * hour 0 to 23, minute 0 to 59, second 0 to below 60, a timezone neither
 * VESK_NO_TIMEZONE nor within -780 to +780; or a carry past 9999-12-31;
 * nothing is written). */
VESK_API int vesk_set_datestamp(vesk_handle handle, unsigned int reserved, int year, int month,
                                int day, int hour, int minute, double second, int timezone,
                                double precision);

/* vesk_get_timestamp: the date as seconds since 1970-01-01T00:00:00 counted
 * in the clock of the stored date (its timezone is handed back in
 * *timezone, not applied).  Errors: those of vesk_get_datestamp. */
VESK_API int vesk_get_timestamp(vesk_handle handle, unsigned int reserved,
                                double *time /* out */, int *timezone /* out */);

/* vesk_set_timestamp: stores a time given in seconds since
 * 1970-01-01T00:00:00, from 0000-01-01T00:00 to 10000-01-01T00:00
 * (VESK_ERR_ARGUMENT outside, or for NaN), with vesk_set_datestamp. */
VESK_API int vesk_set_timestamp(vesk_handle handle, unsigned int reserved, double time,
                                int timezone, double precision);

/* vesk_set_current_timestamp: stores the system clock's time in whole
 * seconds, moved by timezone minutes unless it is VESK_NO_TIMEZONE (in
 * which case the time is UTC without a timezone). */
VESK_API int vesk_set_current_timestamp(vesk_handle handle, unsigned int reserved, int timezone);

/* ---- Arrays by identifier ----
 * An array is named by its array identifier.  Its axes are its rows of
 * "array_structure_list": precedence 1 is the fast index of the caller's
 * array, 2 the mid index, 3 the slow index; "dimension" is the size along
 * the axis, and "direction" "decreasing" (any letter case) means the file
 * stores the axis in reverse.  The caller's array is dense, slowest index
 * first: element (s, m, f) is at (s * ndimmid + m) * ndimfast + f, always
 * in increasing order on every axis; reading and writing mirror the
 * decreasing axes, so that writing and reading back is the identity.
 * The pixels are the binary section in column "data" of the array's row
 * of "array_data" whose "binary_id" is the section's (an empty, "?" or "."
 * binary_id counts as 1).
 *
 * eltype is VESK_INTEGER (elsize and elsign as the array operations of
 * vesk_handle.h take them) or VESK_FLOAT (IEEE reals of elsize 4 or 8;
 * elsign must be non-zero); anything else is VESK_ERR_ARGUMENT before the
 * tree is touched.  reserved must be 0 (VESK_ERR_ARGUMENT).  array is
 * borrowed: read from when storing (never changed), filled when fetching
 * (never beyond ndimslow * ndimmid * ndimfast elements). */

/* vesk_get_3d_array_size: the sizes of the array; an axis that has no
 * row (precedence 2 or 3) has size 1.  Each output may be null.  Errors:
 * VESK_ERR_NOTFOUND (no "array_structure_list", no precedence-1 row),
 * VESK_ERR_FORMAT (a precedence outside 1 to 3 or given twice, a negative
 * dimension). */
VESK_API int vesk_get_3d_array_size(vesk_handle handle, unsigned int reserved,
                                    const char *array_id, size_t *ndimslow /* out */,
                                    size_t *ndimmid /* out */, size_t *ndimfast /* out */);

/* vesk_get_3d_array: reads ndimslow * ndimmid * ndimfast elements of the
 * array into array.  ndimmid and ndimfast must be the stored sizes;
 * ndimslow may be smaller (the first planes are read) unless the slow axis
 * is decreasing, when it must be the stored size too.  *binary_id (in/out,
 * may be null for the array's first row) chooses the section and receives
 * the id the section itself carries.  Errors: VESK_ERR_ARGUMENT (a size
 * that does not match, a size of 0, a null array or array_id),
 * VESK_ERR_NOTFOUND (no structure, no "array_data" row or section with
 * that binary id), VESK_ERR_FORMAT (bad structure rows), VESK_ERR_ENDOFDATA
 * (the section holds fewer elements; those read are in array), and those
 * of decoding. */
VESK_API int vesk_get_3d_array(vesk_handle handle, unsigned int reserved, const char *array_id,
                               int *binary_id /* in/out */, void *array /* out */, int eltype,
                               size_t elsize, int elsign, size_t ndimslow, size_t ndimmid,
                               size_t ndimfast);

/* vesk_set_3d_array: stores the array, compressed by compression (a
 * VESK_COMPRESS_* identifier with its flags), in the array's row of
 * "array_data" for the binary id, and describes it in "array_structure"
 * ("encoding_type", "compression_type", "compression_type_flag",
 * "byte_order").  Sizes of 0 count as 1; each must fit an int.  The
 * array's rows of "array_structure_list" must exist for every axis of size
 * above 1 (they are never made here); their "dimension" is overwritten.
 * "array_data" with its columns and rows is made as needed: a *binary_id
 * of 0 becomes 1 (written back); a binary id that the array has no row for
 * gets a new row; the chosen row's "binary_id" is written when it was
 * empty.  A null binary_id uses the array's first row.  Errors:
 * VESK_ERR_ARGUMENT (bad element type, size or sign, sizes too large, a
 * compression flag other than VESK_UNCORRELATED_SECTIONS or
 * VESK_FLAT_IMAGE, found after the data were stored), VESK_ERR_NOTFOUND
 * (no "array_structure_list", no axis row for a size above 1),
 * VESK_ERR_FORMAT (bad structure rows), and those of compression. */
VESK_API int vesk_set_3d_array(vesk_handle handle, unsigned int reserved, const char *array_id,
                               int *binary_id /* in/out */, unsigned int compression, void *array,
                               int eltype, size_t elsize, int elsign, size_t ndimslow,
                               size_t ndimmid, size_t ndimfast);

/* ---- Images of detector elements ----
 * The array of element element_number (vesk_get_array_id), binary id 1.
 * A two-dimensional image is a three-dimensional array of slow size 1: the
 * image's slow index is the array's precedence-2 axis.  The real forms
 * pass VESK_FLOAT and elsign 1, the others VESK_INTEGER and elsign.
 * Errors: those of vesk_get_array_id and of the array operations above. */

/* vesk_get_image_size: the image's slow and fast sizes; an array whose
 * slow size is not 1 is VESK_ERR_ARGUMENT. */
VESK_API int vesk_get_image_size(vesk_handle handle, unsigned int reserved,
                                 unsigned int element_number, size_t *ndimslow /* out */,
                                 size_t *ndimfast /* out */);
VESK_API int vesk_get_3d_image_size(vesk_handle handle, unsigned int reserved,
                                    unsigned int element_number, size_t *ndimslow /* out */,
                                    size_t *ndimmid /* out */, size_t *ndimfast /* out */);

VESK_API int vesk_get_image(vesk_handle handle, unsigned int reserved, unsigned int element_number,
                            void *array /* out */, size_t elsize, int elsign, size_t ndimslow,
                            size_t ndimfast);
VESK_API int vesk_get_real_image(vesk_handle handle, unsigned int reserved,
                                 unsigned int element_number, void *array /* out */,
                                 size_t elsize, size_t ndimslow, size_t ndimfast);
VESK_API int vesk_get_3d_image(vesk_handle handle, unsigned int reserved,
                               unsigned int element_number, void *array /* out */, size_t elsize,
                               int elsign, size_t ndimslow, size_t ndimmid, size_t ndimfast);
VESK_API int vesk_get_real_3d_image(vesk_handle handle, unsigned int reserved,
                                    unsigned int element_number, void *array /* out */,
                                    size_t elsize, size_t ndimslow, size_t ndimmid,
                                    size_t ndimfast);

VESK_API int vesk_set_image(vesk_handle handle, unsigned int reserved, unsigned int element_number,
                            unsigned int compression, void *array, size_t elsize, int elsign,
                            size_t ndimslow, size_t ndimfast);
VESK_API int vesk_set_real_image(vesk_handle handle, unsigned int reserved,
                                 unsigned int element_number, unsigned int compression,
                                 void *array, size_t elsize, size_t ndimslow, size_t ndimfast);
VESK_API int vesk_set_3d_image(vesk_handle handle, unsigned int reserved,
                               unsigned int element_number, unsigned int compression, void *array,
                               size_t elsize, int elsign, size_t ndimslow, size_t ndimmid,
                               size_t ndimfast);
VESK_API int vesk_set_real_3d_image(vesk_handle handle, unsigned int reserved,
                                    unsigned int element_number, unsigned int compression,
                                    void *array, size_t elsize, size_t ndimslow, size_t ndimmid,
                                    size_t ndimfast);

/* ---- Map segments ----
 * A map segment (a density map, or its mask) is a row of "map_segment";
 * its values and its mask are the arrays that the row's "array_id" and
 * "mask_array_id" name (by default the segment identifier itself, so the
 * two are told apart in "array_data" only by the binary id the caller
 * passes). */

/* vesk_get_map_array_id: *array_id (out, points into the tree) receives
 * the array of the segment's values, or with ismask of its mask.  Without
 * require nothing but an empty column is made: an unknown segment, or a
 * segment whose cell is empty, "?" or ".", is VESK_ERR_NOTFOUND.  With
 * require the segment's row and the cell are made (the cell set to the
 * segment identifier), together with the default frame when the cell was
 * empty: the fractional axes CELL_A_AXIS, CELL_B_AXIS, CELL_C_AXIS in
 * "axis" and their rows of "array_structure_list_axis" (precedences 1, 2,
 * 3, dimensions ndimfast, ndimmid, ndimslow, direction "increasing"),
 * each made only when no row has its name yet.  The array's rows of
 * "array_structure_list" are not made here.  Nothing made is undone on
 * failure. */
VESK_API int vesk_get_map_array_id(vesk_handle handle, unsigned int reserved,
                                   const char *segment_id, const char **array_id /* out */,
                                   int ismask, int require, size_t ndimslow, size_t ndimmid,
                                   size_t ndimfast);

/* vesk_get_map_segment_size: vesk_get_3d_array_size of the segment's
 * values (binary_id is not used). */
VESK_API int vesk_get_map_segment_size(vesk_handle handle, unsigned int reserved,
                                       const char *segment_id, int *binary_id,
                                       size_t *ndimslow /* out */, size_t *ndimmid /* out */,
                                       size_t *ndimfast /* out */);

/* The get forms look the segment up without require and read with
 * vesk_get_3d_array; the set forms look it up with require and store with
 * vesk_set_3d_array (which fails with VESK_ERR_NOTFOUND when the data block
 * has no "array_structure_list" rows for the segment's array, after the
 * segment and its frame were made).  reserved is checked by the array
 * operation, after the lookup. */
VESK_API int vesk_get_map_segment(vesk_handle handle, unsigned int reserved,
                                  const char *segment_id, int *binary_id /* in/out */,
                                  void *array /* out */, size_t elsize, int elsign,
                                  size_t ndimslow, size_t ndimmid, size_t ndimfast);
VESK_API int vesk_get_map_segment_mask(vesk_handle handle, unsigned int reserved,
                                       const char *segment_id, int *binary_id /* in/out */,
                                       void *array /* out */, size_t elsize, int elsign,
                                       size_t ndimslow, size_t ndimmid, size_t ndimfast);
VESK_API int vesk_get_real_map_segment(vesk_handle handle, unsigned int reserved,
                                       const char *segment_id, int *binary_id /* in/out */,
                                       void *array /* out */, size_t elsize, size_t ndimslow,
                                       size_t ndimmid, size_t ndimfast);
VESK_API int vesk_get_real_map_segment_mask(vesk_handle handle, unsigned int reserved,
                                            const char *segment_id, int *binary_id /* in/out */,
                                            void *array /* out */, size_t elsize,
                                            size_t ndimslow, size_t ndimmid, size_t ndimfast);
VESK_API int vesk_set_map_segment(vesk_handle handle, unsigned int reserved,
                                  const char *segment_id, int *binary_id /* in/out */,
                                  unsigned int compression, void *array, size_t elsize,
                                  int elsign, size_t ndimslow, size_t ndimmid, size_t ndimfast);
VESK_API int vesk_set_map_segment_mask(vesk_handle handle, unsigned int reserved,
                                       const char *segment_id, int *binary_id /* in/out */,
                                       unsigned int compression, void *array, size_t elsize,
                                       int elsign, size_t ndimslow, size_t ndimmid,
                                       size_t ndimfast);
VESK_API int vesk_set_real_map_segment(vesk_handle handle, unsigned int reserved,
                                       const char *segment_id, int *binary_id /* in/out */,
                                       unsigned int compression, void *array, size_t elsize,
                                       size_t ndimslow, size_t ndimmid, size_t ndimfast);
VESK_API int vesk_set_real_map_segment_mask(vesk_handle handle, unsigned int reserved,
                                            const char *segment_id, int *binary_id /* in/out */,
                                            unsigned int compression, void *array,
                                            size_t elsize, size_t ndimslow, size_t ndimmid,
                                            size_t ndimfast);

#ifdef __cplusplus
}
#endif

#endif
