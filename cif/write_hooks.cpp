// Defaults of the writer's hooks into the layers above cif/: what a handle
// without dictionary and a tree without binary sections need.
#include "detail/cif_hooks.h"
#include "vesk_alloc.h"

namespace vesk::detail {

[[gnu::weak]] int hook_require_category_root(vesk_handle, const char *categoryname,
                                             const char **categoryroot) {
  if (categoryroot != nullptr)
    *categoryroot = categoryname;
  return 0;
}

[[gnu::weak]] int hook_require_tag_root(vesk_handle, const char *tagname, const char **tagroot) {
  if (tagroot != nullptr)
    *tagroot = tagname;
  return 0;
}

[[gnu::weak]] int hook_reset_refcounts(vesk_handle) { return 0; }

[[gnu::weak]] int hook_write_binary(vesk_node *, unsigned int, vesk_file *, int) {
  return VESK_ERR_NOTIMPLEMENTED;
}

}  // namespace vesk::detail
