// The structural checks made on the tree as a file is read, which need no
// dictionary: empty blocks, frames and categories, ragged loops and name
// lengths.  vesk_validate makes the same checks, then a dictionary's.
#include <cstdio>
#include <string>

#include "internal/vesk_core_internal.h"
#include "internal/vesk_cif_internal.h"
#include "vesk_context.h"
#include "vesk_handle.h"
#include "vesk_string.h"
#include "vesk_tree.h"

namespace vesk::detail {
namespace {

constexpr int kLogWarnStart = VESK_LOG_WARNING | VESK_LOG_START_LOCATION;
constexpr size_t kItemLimit = 75;

const char *printable(const char *name) { return name != nullptr ? name : "(null)"; }

// Logs a message with up to two names put into it.
void warn(vesk_handle handle, const char *format, const char *a = nullptr, const char *b = nullptr) {
  try {
    std::string text;
    const int n = std::snprintf(nullptr, 0, format, printable(a), printable(b));
    if (n < 0)
      return;
    text.resize(static_cast<size_t>(n) + 1);
    std::snprintf(text.data(), text.size(), format, printable(a), printable(b));
    vesk_log(handle, text.c_str(), kLogWarnStart);
  } catch (...) {
    // No memory for the message: it is only a warning.
    vesk_log(handle, format, kLogWarnStart);
  }
}

bool enclosing(vesk_node **found, const vesk_node *node, VESK_NODETYPE type) {
  return node != nullptr && vesk_find_parent(found, node, type) == 0;
}

int validate_category(vesk_handle handle, vesk_node *node) {
  vesk_node *category = nullptr;
  if (enclosing(&category, node, VESK_CATEGORY)) {
    if (category->children == 0) {
      warn(handle, "no columns in category");
      return 0;
    }
    unsigned int shortest = ~0u, longest = 0;
    for (unsigned int i = 0; i < category->children; ++i) {
      const vesk_node *column = category->child[i];
      const unsigned int rows = column != nullptr ? column->children : 0;
      shortest = rows < shortest ? rows : shortest;
      longest = rows > longest ? rows : longest;
    }
    if (longest != shortest)
      warn(handle, "incomplete row in category %s", category->name);
    else if (longest == 0)
      warn(handle, "no rows in category %s", category->name);
    return 0;
  }
  vesk_node *frame = nullptr;
  if (enclosing(&frame, node, VESK_SAVEFRAME) && frame->children == 0)
    warn(handle, "no categories in save frame");
  return 0;
}

// An empty data block or save frame: a warning while a file is read, else
// a format error.
int empty(vesk_handle handle, const char *format, const char *name) {
  if (handle->file == nullptr)
    return VESK_ERR_FORMAT;
  warn(handle, format, name);
  return 0;
}

int validate_datablock(vesk_handle handle, vesk_node *node) {
  VESK_TRY(validate_category(handle, node));
  vesk_node *block = nullptr;
  if (enclosing(&block, node, VESK_DATABLOCK) && block->children == 0)
    return empty(handle, "data block %s ends with no content", block->name);
  return 0;
}

int validate_saveframe(vesk_handle handle, vesk_node *node) {
  vesk_node *frame = nullptr;
  if (enclosing(&frame, node, VESK_SAVEFRAME) && frame->children == 0)
    return empty(handle, "save frame %s ends with no content", frame->name);
  return 0;
}

size_t length(const char *s) { return s != nullptr ? std::char_traits<char>::length(s) : 0; }

int validate_column(vesk_handle handle, vesk_node *node, vesk_node *auxnode) {
  vesk_node *category = nullptr;
  if (!enclosing(&category, node, VESK_CATEGORY))
    return 0;
  const vesk_node *column = vesk_get_link(node);
  const char *column_name = column != nullptr && column->type == VESK_COLUMN ? column->name : nullptr;
  const char *category_name = category->name;
  // A column named as a whole item ("_cell_length_a") stands alone; one of
  // a named category is written "_category.column".
  const bool whole_item = category_name == nullptr || category_name[0] == '\0' ||
                          vesk_cistrcmp(category_name, "(none)") == 0 ||
                          (column_name != nullptr && column_name[0] == '_');
  if (whole_item) {
    if (length(column_name) > kItemLimit)
      warn(handle, "item name longer than 75 characters");
  } else if (length(column_name) + length(category_name) + 2 > kItemLimit) {
    warn(handle, "category name + column name longer than 75 characters");
  }
  const vesk_node *aux = vesk_get_link(auxnode);
  if (aux != nullptr && aux->name != nullptr &&
      (category_name == nullptr || vesk_cistrcmp(aux->name, category_name) != 0))
    warn(handle, "item category name %s inconsistent with category %s", category_name, aux->name);
  return 0;
}

int validate_function(vesk_handle handle, vesk_node *node) {
  vesk_node *function = nullptr;
  if (enclosing(&function, node, VESK_FUNCTION) && function->children == 0)
    warn(handle, "function definition is missing");
  return 0;
}

}  // namespace

int check_structure(vesk_handle handle, vesk_node *node, VESK_NODETYPE type,
                    vesk_node *auxnode) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  switch (type) {
    case VESK_ROOT:
    case VESK_DATABLOCK:
      return validate_datablock(handle, node);
    case VESK_SAVEFRAME:
      return validate_saveframe(handle, node);
    case VESK_CATEGORY:
      return validate_category(handle, node);
    case VESK_COLUMN:
      return validate_column(handle, node, auxnode);
    case VESK_FUNCTION:
      return validate_function(handle, node);
    default:
      // Values are checked only against a dictionary.
      return 0;
  }
}

}  // namespace vesk::detail
