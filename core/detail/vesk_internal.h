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

// Hooks by which the lower layers reach the higher ones.  Each has a
// do-nothing default in core/ that the layer named supplies for real.

// io/: releases a file object (the context's temporary file).
int hook_free_file(vesk_file **file);

// io/: the current zero-based line and column of a file being read.
void hook_file_position(const vesk_file *file, unsigned *line, unsigned *column);

// binary/: drops the file connection held by a binary cell value (a typed
// string whose first byte is 0xC4 to 0xC6), given the tree's context.
int hook_release_binary(vesk_context *context, const char *value);

}  // namespace vesk::detail
