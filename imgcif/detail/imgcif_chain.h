// Small steps shared by the imgCIF operations: each is a short chain of
// handle operations, and these helpers keep the chains readable.
#pragma once

#include <cstring>

#include "vesk_alloc.h"
#include "vesk_handle.h"
#include "vesk_string.h"

namespace vesk::detail::imgcif {

// Finds a category and one of its columns; the row is reset to 0 by the
// category lookup and kept by the column lookup.
inline int find_column_of(vesk_handle handle, const char *category, const char *column) {
  if (int err = vesk_find_category(handle, category))
    return err;
  return vesk_find_column(handle, column);
}

// Requires a category and one of its columns.
inline int require_column_of(vesk_handle handle, const char *category, const char *column) {
  if (int err = vesk_require_category(handle, category))
    return err;
  return vesk_require_column(handle, column);
}

// The texts that stand for "no value" in a key cell: nothing, the empty
// text, and the CIF null markers.  A cell left empty in the tree comes
// back from a written file as "?", so both must mean the same.
inline bool is_missing(const char *text) {
  return text == nullptr || text[0] == '\0' || std::strcmp(text, "?") == 0 ||
         std::strcmp(text, ".") == 0;
}

// With the cursor on a column: puts the current row on row 0, adding a
// first row when the category has none (a category just required has no
// rows, and its first row is the one to fill).
inline int first_row(vesk_handle handle) {
  const int err = vesk_select_row(handle, 0);
  return err == VESK_ERR_NOTFOUND ? vesk_new_row(handle) : err;
}

// The text of the cursor's column in the current row, which must be there
// to serve as a key for the next lookup.
inline int key_value(vesk_handle handle, const char **key) {
  if (int err = vesk_get_value(handle, key))
    return err;
  return is_missing(*key) ? VESK_ERR_NOTFOUND : 0;
}

// Finds the row whose cell in the cursor's column holds exactly key.
inline int find_key_row(vesk_handle handle, const char *key) {
  if (key == nullptr)
    return VESK_ERR_NOTFOUND;
  return vesk_find_row(handle, key);
}

// A private copy of a caller's text, for operations that write it into
// several cells: the caller's pointer may point into one of them, and is
// released by the first write there.
class TextCopy {
 public:
  explicit TextCopy(const char *text)
      : text_(text != nullptr ? vesk_copy_string(nullptr, text, 0) : nullptr),
        ok_(text == nullptr || text_ != nullptr) {}
  ~TextCopy() { vesk_free_string(nullptr, text_); }
  TextCopy(const TextCopy &) = delete;
  TextCopy &operator=(const TextCopy &) = delete;

  bool ok() const { return ok_; }
  const char *get() const { return text_; }

 private:
  const char *text_;
  bool ok_;
};

}  // namespace vesk::detail::imgcif
