// vesk_validate: the reader's structural checks, then those of the attached
// dictionary.
#include "internal/vesk_core_internal.h"
#include "internal/vesk_cif_internal.h"
#include "internal/vesk_wiring.h"
#include "vesk_handle.h"
#include "vesk_validate.h"

extern "C" {

VESK_API int vesk_validate(vesk_handle handle, vesk_node *node, VESK_NODETYPE type,
                           vesk_node *auxnode) {
  VESK_TRY(vesk::detail::check_structure(handle, node, type, auxnode));
  return handle->dictionary != nullptr ? vesk::detail::hook_validate(handle, node, type, auxnode)
                                       : 0;
}

}  // extern "C"
