// The internal functions behind the dictionary and validation interface.
#pragma once

#include <cstddef>

#include "internal/vesk_wiring.h"
#include "vesk_tree.h"
#include "vesk_types.h"

namespace vesk::detail {

[[nodiscard]] int convert_dictionary(vesk_handle handle, vesk_handle dictionary);
[[nodiscard]] int convert_definition(vesk_handle veskdictionary, vesk_handle dictionary,
                                     const char *name);

[[nodiscard]] int find_category_root(vesk_handle handle, const char *name, const char **root);
[[nodiscard]] int require_category_root(vesk_handle handle, const char *name, const char **root);
[[nodiscard]] int set_category_root(vesk_handle handle, const char *name, const char *root);
[[nodiscard]] int find_tag_root(vesk_handle handle, const char *tag, const char **root);
[[nodiscard]] int require_tag_root(vesk_handle handle, const char *tag, const char **root);
[[nodiscard]] int set_tag_root(vesk_handle handle, const char *tag, const char *root);
[[nodiscard]] int find_tag_category(vesk_handle handle, const char *tag, const char **category);
[[nodiscard]] int set_tag_category(vesk_handle handle, const char *tag, const char *category);

// Empties one column of a digest category (made when missing).
[[nodiscard]] int reset_column(vesk_node *category, const char *name);
[[nodiscard]] int reset_refcounts(vesk_handle dictionary);

// The dictionary's checks of one construct (after the structural ones).
[[nodiscard]] int validate_with_dictionary(vesk_handle handle, vesk_node *node, VESK_NODETYPE type,
                                           vesk_node *auxnode);
// The checks of values of a loop just read, as validate_with_dictionary
// makes them for each in turn (the wiring's validate_values).
[[nodiscard]] int validate_values_with_dictionary(vesk_handle handle, const char *const *values,
                                                  const ValueStart *starts, size_t count,
                                                  vesk_node *const *columns, unsigned int n,
                                                  unsigned int first);

// require_category_root, each name looked up once while the handle reads a
// file with its dictionary (the aliases stay as they are meanwhile).
[[nodiscard]] int category_root_while_reading(vesk_handle handle, const char *name,
                                              const char **root);

// Drops what the validator remembered of the columns of the file being
// read; called whenever the counts are reset (every read and write).
void forget_read_memo();

// Puts the dictionary's functions into the table by which the reader and
// the writer reach them.
void wire_dictionary();

}  // namespace vesk::detail
