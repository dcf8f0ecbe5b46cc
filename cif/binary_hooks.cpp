// Default of the lexer's hook into binary/: no binary sections, so a text
// field that holds one is read as text.
#include "detail/cif_binary_hooks.h"

namespace vesk::detail {

[[gnu::weak]] int hook_read_binary_section(vesk_handle, int, const char **text) {
  if (text != nullptr)
    *text = nullptr;
  return 0;
}

}  // namespace vesk::detail
