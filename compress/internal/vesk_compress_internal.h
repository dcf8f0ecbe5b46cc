// Internal services of the compression schemes for the binary cells.
#pragma once

#include <cstddef>

#include "vesk_types.h"

namespace vesk::detail {

// Counts the elements of a byte-offset stream of `size` bytes starting at
// the current position of file, consuming those bytes.  A section whose
// header gives no element count needs this: its compressed size divided by
// the element width is not the number of elements.  *nelem receives the
// number of complete fields.
// Errors: VESK_ERR_FILEREAD (fewer than size bytes there), VESK_ERR_FORMAT
// (the stream ends inside a field), VESK_ERR_ARGUMENT, VESK_ERR_ALLOC.
[[nodiscard]] int count_byte_offset_elements(vesk_file *file, size_t size, size_t *nelem);

}  // namespace vesk::detail
