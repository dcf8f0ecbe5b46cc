// The internal interface of cif/ for the layers above it.
#pragma once

#include "vesk_tree.h"
#include "vesk_types.h"

namespace vesk::detail {

// The reader's own checks of the construct of the given type that encloses
// node, as vesk_validate documents them (vesk_validate.h): they need no
// dictionary.  Findings are logged as warnings through vesk_log.
// Errors: VESK_ERR_ARGUMENT (null handle), VESK_ERR_FORMAT (an empty data
// block or save frame when no file is being read).
[[nodiscard]] int check_structure(vesk_handle handle, vesk_node *node, VESK_NODETYPE type,
                                  vesk_node *auxnode);

// Whether node (a data block or save frame) holds nothing but the records
// of the layout kept by a read with whitespace retention: the unnamed block
// that keeps the comments of a text without data blocks is such a block.
[[nodiscard]] bool holds_only_layout(const vesk_node *node);

}  // namespace vesk::detail
