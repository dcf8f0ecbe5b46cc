// Where error flags were first raised, kept per thread in debug builds.
#include "internal/vesk_core_internal.h"

namespace vesk::detail {

#if VESK_ERROR_ORIGIN

namespace {
thread_local ErrorOrigin origin;
}  // namespace

int note_error_origin(int err, const char *file, int line, const char *expression, bool raised) {
  if (err != 0 && (raised || origin.flags != err))
    origin = ErrorOrigin{err, file, line, expression};
  return err;
}

ErrorOrigin error_origin() { return origin; }

void clear_error_origin() { origin = ErrorOrigin{}; }

#else

ErrorOrigin error_origin() { return ErrorOrigin{}; }

void clear_error_origin() {}

#endif

}  // namespace vesk::detail
