// The switch of the replacement operator new of failing_new.h, for the
// sources of a test executable that turn its counting on and off.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "internal/vesk_core_internal.h"

namespace vesk_test {

// While set, operator new counts down with the library's primitives.
inline bool count_new = false;

inline void *failing_allocate(std::size_t size) {
  if (count_new && vesk::detail::alloc_should_fail())
    return nullptr;
  return std::malloc(size != 0 ? size : 1);
}

}  // namespace vesk_test
