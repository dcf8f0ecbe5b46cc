// Row lookups by key for the constructions that read many axes at once: a
// goniometer or detector of n axes looks up each axis in "axis" and in the
// two scan categories, and a search from the top for each would make the
// construction grow with n squared.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "vesk_geometry.h"
#include "vesk_handle.h"

namespace vesk::detail::imgcif {

// Lookups by key in one column, for a construction that asks for many
// keys.  A lookup lands where a search from the top (vesk_find_row) lands:
// on the first row holding exactly the key, skipping binary cells, with
// the search position just after it.  The key asked for last is kept (a
// construction reads several items of one axis in turn); the first few
// other keys are searched for, and after them the column is indexed once,
// by key, so that a chain of n axes takes n log n rather than n searches.
// Keys and index point into the tree, so they live only while the column
// is not edited; the constructions that use them only read these
// categories.
class RowIndex {
 public:
  // With the cursor on the indexed column: puts the current row on the row
  // of key.  Not found (or a null key) is VESK_ERR_NOTFOUND with the rows
  // left as they were.
  [[nodiscard]] int find_row(vesk_handle handle, const char *key);

 private:
  static constexpr unsigned int kSearchesBeforeIndex = 8;

  void forget(const vesk_node *column);
  [[nodiscard]] int build();

  const vesk_node *column_ = nullptr;
  unsigned int searches_ = 0;
  bool indexed_ = false;
  bool has_last_ = false;
  std::string_view last_key_;
  unsigned int last_row_ = 0;
  std::vector<std::pair<std::string_view, unsigned int>> rows_;  // by key, one per key
};

// The lookups of one construction: "axis" by "id", and the two scan
// categories by "axis_id".
struct AxisRows {
  RowIndex axis;
  RowIndex frame;  // diffrn_scan_frame_axis
  RowIndex scan;   // diffrn_scan_axis
};

// vesk_read_positioner_axis through the lookups of a construction.
[[nodiscard]] int read_positioner_axis(vesk_handle handle, vesk_positioner positioner,
                                       const char *axis_id, int read_setting, AxisRows *rows);

}  // namespace vesk::detail::imgcif
