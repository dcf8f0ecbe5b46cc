// Hooks by which the CIF reader reaches the layers above it.  Each has a
// weak default in cif/ (what a build without those layers needs); the layer
// that owns the service supplies the strong definition.
#pragma once

#include "vesk_tree.h"
#include "vesk_types.h"

namespace vesk::detail {

// dictionary/: vesk_validate, called as each construct of the file being
// read is complete.  The default accepts everything.
[[nodiscard]] int hook_validate(vesk_handle handle, vesk_node *node, VESK_NODETYPE type,
                                vesk_node *auxnode);

}  // namespace vesk::detail
