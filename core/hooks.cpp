// Defaults for the hooks by which lower layers reach higher ones.  The
// layer that owns each service supplies a strong definition; these keep a
// build of the lower layers alone self-contained.
#include "detail/vesk_internal.h"

namespace vesk::detail {

[[gnu::weak]] int hook_free_file(vesk_file **file) {
  if (file != nullptr)
    *file = nullptr;
  return 0;
}

[[gnu::weak]] void hook_file_position(const vesk_file *, unsigned *line, unsigned *column) {
  *line = 0;
  *column = 0;
}

[[gnu::weak]] int hook_release_binary(vesk_context *, const char *) { return 0; }

}  // namespace vesk::detail
