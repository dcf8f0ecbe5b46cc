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

// The rows of one column keyed by their text, built on first use from the
// column under the cursor.  A lookup lands where a search from the top
// (vesk_find_row) lands: on the first row holding exactly the key, skipping
// binary cells, with the search position just after it.  The keys point
// into the tree, so the index lives only while the column is not edited;
// the constructions that use it only read these categories.
class RowIndex {
 public:
  // With the cursor on the indexed column: puts the current row on the row
  // of key.  Not found (or a null key) is VESK_ERR_NOTFOUND with the rows
  // left as they were.
  [[nodiscard]] int find_row(vesk_handle handle, const char *key);

 private:
  [[nodiscard]] int build(vesk_handle handle);

  const vesk_node *column_ = nullptr;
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
