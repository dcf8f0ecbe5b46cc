// The array operations of the handle: arrays stored in and fetched from
// the current cell, their parameters, and their dimensions from the
// "array_structure_list" category.  They live beside the binary cells they
// are a thin layer over.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_binary.h"
#include "vesk_handle.h"
#include "vesk_string.h"
#include "vesk_tree.h"

namespace {

// The current cell: the cursor's column in the current row.
int current_cell(vesk_handle handle, vesk_node *&column, unsigned int &row) {
  // On failure row is left untouched, while column may already hold whatever the cursor resolved
  // to, so callers use neither unless the result is 0.
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  // The type test applies to the node vesk_get_link returns, and that node, not the cursor's own,
  // is what the callers work on.
  column = vesk_get_link(handle->node);
  if (column == nullptr || column->type != VESK_COLUMN)
    return VESK_ERR_ARGUMENT;
  // The sign is tested before the cast, since -1 would become 4294967295 as an unsigned row. A
  // column with 5 cells accepts rows 0 to 4 and answers row 5 with VESK_ERR_NOTFOUND, so storing
  // an array through here replaces a cell but never appends one.
  if (handle->row < 0 || static_cast<unsigned int>(handle->row) >= column->children)
    return VESK_ERR_NOTFOUND;
  row = static_cast<unsigned int>(handle->row);
  return 0;
}

// Common path of the four setters. The integer forms pass realarray 0 and their own elsign, the
// real forms realarray 1 with elsign fixed at 1.
int set_array(vesk_handle handle, unsigned int compression, int id, void *value, size_t elsize,
              int elsign, size_t nelem, int realarray, const char *byteorder, size_t dimfast,
              size_t dimmid, size_t dimslow, size_t padding) {
  vesk_node *column = nullptr;
  unsigned int row = 0;
  VESK_TRY(current_cell(handle, column, row));
  // nelem goes in twice, as the number of elements and as the overall dimension (dimover). The two
  // therefore always agree, but nothing here compares them with dimfast x dimmid x dimslow.
  return vesk_set_binary(column, row, compression, id, value, elsize, elsign, nelem, realarray,
                         byteorder, nelem, dimfast, dimmid, dimslow, padding);
}

int get_array(vesk_handle handle, int *id, void *value, size_t elsize, int elsign, size_t nelem,
              size_t *nelem_read) {
  vesk_node *column = nullptr;
  unsigned int row = 0;
  VESK_TRY(current_cell(handle, column, row));
  // The element kind, byte order, dimensions and padding land in locals and are dropped; a caller
  // who needs them asks one of the parameter functions.
  int realarray = 0;
  const char *byteorder = nullptr;
  size_t dimover = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 0;
  return vesk_get_binary(column, row, id, value, elsize, elsign, nelem, nelem_read, &realarray,
                         &byteorder, &dimover, &dimfast, &dimmid, &dimslow, &padding);
}

int array_parameters(vesk_handle handle, unsigned int *compression, int *id, size_t *elsize,
                     int *elsigned, int *elunsigned, size_t *nelem, int *minelem, int *maxelem,
                     int *realarray, const char **byteorder, size_t *dimfast, size_t *dimmid,
                     size_t *dimslow, size_t *padding) {
  vesk_node *column = nullptr;
  unsigned int row = 0;
  VESK_TRY(current_cell(handle, column, row));
  // A cell that exists but holds text is told apart here with VESK_ERR_ASCII, after current_cell
  // has settled that the column and row are valid.
  if (!vesk_is_binary(column, row))
    return VESK_ERR_ASCII;
  unsigned int local_compression = 0;
  return vesk_binary_parameters(column, row, compression ? compression : &local_compression, id,
                                nullptr, elsize, elsigned, elunsigned, nelem, minelem, maxelem,
                                realarray, byteorder, dimfast, dimmid, dimslow, padding);
}

// The text of a cell, or null when it holds none (binary or no value).
const char *cell_text(vesk_node *column, unsigned int row) {
  // A failed lookup, a cell without a value and a binary cell all give null, so a caller cannot
  // tell them apart. The text returned starts after the type byte and points into the cell's own
  // string: it is not a copy and must not be freed.
  const char *value = nullptr;
  if (vesk_get_columnrow(&value, column, row) != 0 || value == nullptr ||
      vesk_is_binary(column, row))
    return nullptr;
  return value + 1;
}

}  // namespace

extern "C" {

// Without dimensions the byte order is given as little_endian, and zeros stand for the three
// dimensions and the padding.
int vesk_set_integerarray(vesk_handle handle, unsigned int compression, int id, void *value,
                          size_t elsize, int elsign, size_t nelem) {
  return set_array(handle, compression, id, value, elsize, elsign, nelem, 0, "little_endian", 0,
                   0, 0, 0);
}

int vesk_set_integerarray_wdims(vesk_handle handle, unsigned int compression, int id, void *value,
                                size_t elsize, int elsign, size_t nelem, const char *byteorder,
                                size_t dimfast, size_t dimmid, size_t dimslow, size_t padding) {
  return set_array(handle, compression, id, value, elsize, elsign, nelem, 0, byteorder, dimfast,
                   dimmid, dimslow, padding);
}

int vesk_set_realarray(vesk_handle handle, unsigned int compression, int id, void *value,
                       size_t elsize, size_t nelem) {
  return set_array(handle, compression, id, value, elsize, 1, nelem, 1, "little_endian", 0, 0, 0,
                   0);
}

int vesk_set_realarray_wdims(vesk_handle handle, unsigned int compression, int id, void *value,
                             size_t elsize, size_t nelem, const char *byteorder, size_t dimfast,
                             size_t dimmid, size_t dimslow, size_t padding) {
  return set_array(handle, compression, id, value, elsize, 1, nelem, 1, byteorder, dimfast,
                   dimmid, dimslow, padding);
}

int vesk_get_integerarray(vesk_handle handle, int *id, void *value, size_t elsize, int elsign,
                          size_t nelem, size_t *nelem_read) {
  return get_array(handle, id, value, elsize, elsign, nelem, nelem_read);
}

// Reals are requested as signed, matching the elsign of 1 with which the real setters store them.
int vesk_get_realarray(vesk_handle handle, int *id, void *value, size_t elsize, size_t nelem,
                       size_t *nelem_read) {
  return get_array(handle, id, value, elsize, 1, nelem, nelem_read);
}

int vesk_get_arrayparameters(vesk_handle handle, unsigned int *compression, int *id,
                             size_t *elsize, int *elsigned, int *elunsigned, size_t *nelem,
                             int *minelem, int *maxelem, int *realarray) {
  return array_parameters(handle, compression, id, elsize, elsigned, elunsigned, nelem, minelem,
                          maxelem, realarray, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int vesk_get_arrayparameters_wdims(vesk_handle handle, unsigned int *compression, int *id,
                                   size_t *elsize, int *elsigned, int *elunsigned, size_t *nelem,
                                   int *minelem, int *maxelem, int *realarray,
                                   const char **byteorder, size_t *dimfast, size_t *dimmid,
                                   size_t *dimslow, size_t *padding) {
  return array_parameters(handle, compression, id, elsize, elsigned, elunsigned, nelem, minelem,
                          maxelem, realarray, byteorder, dimfast, dimmid, dimslow, padding);
}

int vesk_get_integerarrayparameters(vesk_handle handle, unsigned int *compression, int *id,
                                    size_t *elsize, int *elsigned, int *elunsigned,
                                    size_t *nelem, int *minelem, int *maxelem) {
  // The kind of element is received here and dropped, so a result of 0 does not tell the caller
  // that the cell holds integers; vesk_get_arrayparameters hands the flag out.
  int realarray = 0;
  return array_parameters(handle, compression, id, elsize, elsigned, elunsigned, nelem, minelem,
                          maxelem, &realarray, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int vesk_get_integerarrayparameters_wdims(vesk_handle handle, unsigned int *compression, int *id,
                                          size_t *elsize, int *elsigned, int *elunsigned,
                                          size_t *nelem, int *minelem, int *maxelem,
                                          const char **byteorder, size_t *dimfast,
                                          size_t *dimmid, size_t *dimslow, size_t *padding) {
  int realarray = 0;
  return array_parameters(handle, compression, id, elsize, elsigned, elunsigned, nelem, minelem,
                          maxelem, &realarray, byteorder, dimfast, dimmid, dimslow, padding);
}

int vesk_get_realarrayparameters(vesk_handle handle, unsigned int *compression, int *id,
                                 size_t *elsize, size_t *nelem) {
  return array_parameters(handle, compression, id, elsize, nullptr, nullptr, nelem, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int vesk_get_realarrayparameters_wdims(vesk_handle handle, unsigned int *compression, int *id,
                                       size_t *elsize, size_t *nelem, const char **byteorder,
                                       size_t *dimfast, size_t *dimmid, size_t *dimslow,
                                       size_t *padding) {
  return array_parameters(handle, compression, id, elsize, nullptr, nullptr, nelem, nullptr,
                          nullptr, nullptr, byteorder, dimfast, dimmid, dimslow, padding);
}

int vesk_get_arraydimensions(vesk_handle handle, size_t *dimover, size_t *dimfast,
                             size_t *dimmid, size_t *dimslow) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_node *column = vesk_get_link(handle->node);
  // current_cell is not used here, so its error codes do not apply: a negative row becomes
  // 4294967295 and is left to the binary test to judge. That test also comes before column->type
  // is read.
  const unsigned int row = handle->row < 0 ? ~0u : static_cast<unsigned int>(handle->row);
  if (!vesk_is_binary(column, row))
    return VESK_ERR_ASCII;
  if (column->type != VESK_COLUMN)
    return VESK_ERR_ARGUMENT;
  vesk_node *category = column->parent;
  if (category == nullptr || category->type != VESK_CATEGORY || category->name == nullptr ||
      vesk_cistrcmp(category->name, "array_data") != 0)
    return VESK_ERR_ARGUMENT;

  vesk_node *id_column = nullptr;
  VESK_TRY(vesk_find_child(&id_column, category, "array_id"));
  // The array's name is taken from the same row as the binary cell, since one row of the category
  // describes one array.
  const char *array_id = cell_text(id_column, row);
  if (array_id == nullptr)
    return VESK_ERR_FORMAT;

  vesk_node *list = nullptr, *ids = nullptr, *precedences = nullptr, *dimensions = nullptr;
  if (category->parent == nullptr)
    return VESK_ERR_NOTFOUND;
  // The list is looked for beside array_data, under the same parent. A missing category or column
  // ends the call before any result is written.
  VESK_TRY(vesk_find_typed_child(&list, category->parent, "array_structure_list", VESK_CATEGORY));
  VESK_TRY(vesk_find_child(&ids, list, "array_id"));
  VESK_TRY(vesk_find_child(&precedences, list, "precedence"));
  VESK_TRY(vesk_find_child(&dimensions, list, "dimension"));

  // Indexed by precedence - 1, with 0 meaning not given. When two rows carry the same precedence,
  // the later one wins.
  size_t kept[3] = {0, 0, 0};
  for (unsigned int r = 0; r < ids->children; ++r) {
    if (vesk_is_binary(ids, r) || vesk_is_binary(precedences, r) || vesk_is_binary(dimensions, r))
      continue;
    const char *id = cell_text(ids, r);
    const char *precedence = cell_text(precedences, r);
    const char *dimension = cell_text(dimensions, r);
    if (id == nullptr || precedence == nullptr || dimension == nullptr ||
        std::strcmp(id, array_id) != 0)
      continue;
    // Text without a leading number reads as 0 and an overflowing one saturates far outside 1 to
    // 3, so both are skipped here without looking at errno.
    const long p = std::strtol(precedence, nullptr, 10);
    if (p < 1 || p > 3)
      continue;
    // strtoll sets errno only on failure and the strtol above may have left ERANGE behind, so it
    // is cleared just before the call.
    errno = 0;
    const long long d = std::strtoll(dimension, nullptr, 10);
    // The sign is tested first, so a number too far below zero, which saturates at the minimum, is
    // a format error; only one too large reaches the overflow result. Text without digits gives 0
    // and counts as not given.
    if (d < 0)
      return VESK_ERR_FORMAT;
    if (errno == ERANGE)
      return VESK_ERR_OVERFLOW;
    kept[p - 1] = static_cast<size_t>(d);
  }
  // Dimensions not given are left out of the product rather than making it 0: 100 and 50 with no
  // third give 5000, and no matching row at all gives 1.
  size_t product = 1;
  for (size_t d : kept)
    if (d != 0 && __builtin_mul_overflow(product, d, &product))
      return VESK_ERR_OVERFLOW;
  // Results are written only once every check has passed. dimover is always set when asked for,
  // but a dimension not given leaves the caller's variable as it was, so callers should preset the
  // other three.
  if (dimover) *dimover = product;
  if (dimfast && kept[0] != 0) *dimfast = kept[0];
  if (dimmid && kept[1] != 0) *dimmid = kept[1];
  if (dimslow && kept[2] != 0) *dimslow = kept[2];
  return 0;
}

}  // extern "C"
