// Hooks by which the CIF writer reaches the layers above it: the binary
// section writer and the dictionary's name registries.  Each has a weak
// default in cif/ that acts as for a handle without dictionary and a tree
// without binary sections; the layer that owns the service supplies the
// strong definition.
#pragma once

#include "vesk_types.h"

namespace vesk::detail {

// dictionary/: the root name of a category alias (the name itself when the
// dictionary has no alias for it).  *categoryroot points into the
// dictionary or is categoryname itself.
[[nodiscard]] int hook_require_category_root(vesk_handle handle, const char *categoryname,
                                             const char **categoryroot);

// dictionary/: the root name of an item alias (the name itself when there
// is none).
[[nodiscard]] int hook_require_tag_root(vesk_handle handle, const char *tagname,
                                        const char **tagroot);

// dictionary/: empties the reference-count columns of a dictionary before
// a write; a null dictionary is success.
[[nodiscard]] int hook_reset_refcounts(vesk_handle dictionary);

// binary/: writes the binary cell at row of column (type byte 0xC4, 0xC5 or
// 0xC6) as a binary section, decoding a text-encoded section read from a
// file into the temporary file first.  The default gives
// VESK_ERR_NOTIMPLEMENTED.
[[nodiscard]] int hook_write_binary(vesk_node *column, unsigned int row, vesk_file *file,
                                    int isbuffer);

}  // namespace vesk::detail
