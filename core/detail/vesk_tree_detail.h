// Internal helpers of the node tree shared by the handle and value code.
#pragma once

#include "vesk_tree.h"

namespace vesk::detail {

// Type bytes of binary cell values: raw in a file, still text-encoded in the
// file being read, and raw in the tree's temporary file.
inline constexpr unsigned char bintext_file = 0xC4;
inline constexpr unsigned char bintext_mime = 0xC5;
inline constexpr unsigned char bintext_temporary = 0xC6;

// True for a stored value (pointer to its type byte) that is a binary cell.
inline bool is_binary_value(const char *value) {
  if (value == nullptr)
    return false;
  const auto type = static_cast<unsigned char>(value[0]);
  return type >= bintext_file && type <= bintext_temporary;
}

// The cells of a column; null when node is not a column (after resolving).
inline vesk_node *as_column(const vesk_node *node) {
  vesk_node *column = vesk_get_link(node);
  return (column != nullptr && column->type == VESK_COLUMN) ? column : nullptr;
}

}  // namespace vesk::detail
