// The table by which lower layers reach higher ones, with its defaults:
// what a tree without binary cells and a handle without dictionary need.
#include "internal/vesk_wiring.h"
#include "vesk_alloc.h"

namespace vesk::detail {
namespace {

int forget_file(vesk_file **file) {
  if (file != nullptr)
    *file = nullptr;
  return 0;
}

int no_binary_release(vesk_context *, const char *) { return 0; }

int no_binary_writer(vesk_node *, unsigned int, vesk_file *, int) {
  return VESK_ERR_NOTIMPLEMENTED;
}

int no_binary_section(vesk_handle, int, const char **text) {
  if (text != nullptr)
    *text = nullptr;
  return 0;
}

int accept_all(vesk_handle, vesk_node *, VESK_NODETYPE, vesk_node *) { return 0; }

int accept_values(vesk_handle, const char *const *, const ValueStart *, size_t,
                  vesk_node *const *, unsigned int, unsigned int) {
  return 0;
}

int same_name(vesk_handle, const char *name, const char **root) {
  if (root != nullptr)
    *root = name;
  return 0;
}

int no_refcounts(vesk_handle) { return 0; }

}  // namespace

constinit Wiring wiring{forget_file,       no_binary_release, no_binary_writer,
                        no_binary_section, accept_all,        accept_values,
                        same_name,         same_name,         no_refcounts};

}  // namespace vesk::detail
