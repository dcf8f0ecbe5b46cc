// Internal helpers shared by every layer of the library.
#pragma once

#include "vesk_alloc.h"
#include "vesk_types.h"

// Debug builds (and the sanitizer builds) record where an error flag was
// first raised: a flag that ten places of one file can raise is otherwise
// hard to trace back.  Release builds carry none of it: the macros below
// are then plain returns.
#ifndef VESK_ERROR_ORIGIN
#ifdef NDEBUG
#define VESK_ERROR_ORIGIN 0
#else
#define VESK_ERROR_ORIGIN 1
#endif
#endif

#if VESK_ERROR_ORIGIN
// The flags err, with where they were raised noted for this thread.
#define VESK_RAISED(err, expression) \
  ::vesk::detail::note_error_origin((err), __FILE__, __LINE__, (expression), true)
#define VESK_PASSED(err, expression) \
  ::vesk::detail::note_error_origin((err), __FILE__, __LINE__, (expression), false)
#else
#define VESK_RAISED(err, expression) (err)
#define VESK_PASSED(err, expression) (err)
#endif

// Returns the error flags of a step at once when it failed.
#define VESK_TRY(expr)                            \
  do {                                            \
    const int vesk_try_err_ = (expr);             \
    if (vesk_try_err_ != 0)                       \
      return VESK_PASSED(vesk_try_err_, #expr);   \
  } while (0)

// Returns the error flags err at once when cond holds: the place where an
// error starts.
#define VESK_FAIL_IF(cond, err)                   \
  do {                                            \
    if (cond)                                     \
      return VESK_RAISED((err), #cond);           \
  } while (0)

namespace vesk::detail {

// Allocation-failure injection for tests: after `successes` more successful
// allocations, every allocation fails until the countdown is disarmed with a
// negative value.  Only the counted primitives (vesk_alloc, vesk_realloc and
// the string copies) take part.
void set_alloc_countdown(long successes);

// The same for one allocation alone: after `successes` more successful
// allocations the next one fails and the countdown disarms itself, so that
// what follows a failure the library chose to survive runs with memory.
void set_alloc_failure(long successes);

// How many allocations the countdown has made fail since it was last set.
long alloc_failures_injected();

// True when the injected countdown says this allocation must fail.
bool alloc_should_fail();

// Where the error flags last met on this thread were first raised: the
// source file, line and expression of the VESK_FAIL_IF that raised them,
// or, for flags returned plainly, of the innermost VESK_TRY they passed
// through.  Empty (null file, flags 0) until an error is met, and always
// in release builds.
struct ErrorOrigin {
  int flags = 0;
  const char *file = nullptr;
  int line = 0;
  const char *expression = nullptr;
};

ErrorOrigin error_origin();
void clear_error_origin();

#if VESK_ERROR_ORIGIN
// Notes the origin of err (non-zero) and returns it.  A raise always
// records; a flag passed on records only when the flags last recorded are
// not the ones passing, so that the origin stays with the deepest place.
int note_error_origin(int err, const char *file, int line, const char *expression, bool raised);
#endif

}  // namespace vesk::detail
