// Internal helpers of the node tree shared by the handle and value code.
#pragma once

#include "internal/vesk_value_type.h"
#include "vesk_tree.h"

namespace vesk::detail {

// The cells of a column; null when node is not a column (after resolving).
inline vesk_node *as_column(const vesk_node *node) {
  vesk_node *column = vesk_get_link(node);
  return (column != nullptr && column->type == VESK_COLUMN) ? column : nullptr;
}

}  // namespace vesk::detail
