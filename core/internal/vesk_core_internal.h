// Internal helpers shared by every layer of the library.
#pragma once

#include "vesk_alloc.h"
#include "vesk_types.h"

// Returns the error flags of a step at once when it failed.
#define VESK_TRY(expr)              \
  do {                              \
    const int vesk_try_err_ = (expr); \
    if (vesk_try_err_ != 0)         \
      return vesk_try_err_;         \
  } while (0)

namespace vesk::detail {

// Allocation-failure injection for tests: after `successes` more successful
// allocations, every allocation fails until the countdown is disarmed with a
// negative value.  Only the counted primitives (vesk_alloc, vesk_realloc and
// the string copies) take part.
void set_alloc_countdown(long successes);

// True when the injected countdown says this allocation must fail.
bool alloc_should_fail();

}  // namespace vesk::detail
