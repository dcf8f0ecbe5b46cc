// CIF reader: the first byte of the input chooses the parse flags, the rest
// is the text read.  Checks that the read reports the errors it logged,
// that the tree read has the shape the grammar builds (blocks under the
// root, frames and categories in blocks, columns in categories, values
// typed) with no link left behind, and that a second read on the same
// handle replaces it with the same result.  When the input is long enough
// its second byte also arms an allocation failure for a third read, which
// reports VESK_ERR_ALLOC or what the first did; an odd second byte makes
// that read keep whitespace and comments.
//
// Every input is also read with VESK_PARSE_WS: the result is the same, and
// so is the tree once the categories that hold the layout ("ws_" and
// "ws__...") are left out.  (A file whose own categories are named so is
// not compared: its categories and the records would share names.)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/vesk_core_internal.h"
#include "internal/vesk_value_type.h"
#include "vesk_alloc.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_stx.h"
#include "vesk_tree.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

constexpr int kFlagChoices[8] = {VESK_PARSE_BRACES, VESK_PARSE_PARENS,  VESK_PARSE_BRACKETS,
                                 VESK_PARSE_TRIPLE_QUOTES, VESK_PARSE_DELIMS, VESK_PARSE_DEFINES,
                                 VESK_PARSE_WIDE,   VESK_PARSE_UTF8};

bool is_value_type(unsigned char t) {
  using namespace vesk::detail;
  return is_text_type(static_cast<ValueType>(t)) || is_binary_type(static_cast<ValueType>(t));
}

bool is_layout_name(const char *name) {
  return name != nullptr && (name[0] == 'w' || name[0] == 'W') && (name[1] == 's' || name[1] == 'S') &&
         name[2] == '_';
}

void check_tree(const vesk_node *node, VESK_NODETYPE parent_type) {
  check(node != nullptr && node->type != VESK_LINK);
  switch (node->type) {
    case VESK_DATABLOCK: check(parent_type == VESK_ROOT); break;
    case VESK_SAVEFRAME: check(parent_type == VESK_DATABLOCK); break;
    case VESK_FUNCTION: check(parent_type == VESK_DATABLOCK); break;
    case VESK_CATEGORY: check(parent_type == VESK_DATABLOCK || parent_type == VESK_SAVEFRAME); break;
    case VESK_COLUMN: check(parent_type == VESK_CATEGORY || parent_type == VESK_FUNCTION); break;
    default: check(false);
  }
  check(node->children <= node->child_size);
  if (node->type == VESK_COLUMN) {
    // A column of layout records has an empty cell where a token had no
    // layout of its own (the layout before a file's first item name goes
    // with the data block that the item opens).
    const bool layout = is_layout_name(node->parent->name);
    for (unsigned int i = 0; i < node->children; ++i) {
      const char *value = reinterpret_cast<const char *>(node->child[i]);
      check((value == nullptr && layout) ||
            (value != nullptr && is_value_type(static_cast<unsigned char>(value[0]))));
    }
    return;
  }
  for (unsigned int i = 0; i < node->children; ++i) {
    check(node->child[i]->parent == node);
    check_tree(node->child[i], node->type);
  }
}

void check_root(vesk_handle handle) {
  vesk_node *root = nullptr;
  check(vesk_find_parent(&root, handle->node, VESK_ROOT) == 0);
  check(handle->file == nullptr);
  for (unsigned int i = 0; i < root->children; ++i)
    check_tree(root->child[i], VESK_ROOT);
}

bool only_layout(const vesk_node *block) {
  for (unsigned int i = 0; i < block->children; ++i)
    if (block->child[i]->type != VESK_CATEGORY || !is_layout_name(block->child[i]->name))
      return false;
  return true;
}

// The tree as text, the categories holding layout left out.
std::string data_picture(const vesk_node *node) {
  std::string out = std::to_string(node->type) + ":" + (node->name != nullptr ? node->name : "~");
  if (node->type == VESK_COLUMN) {
    out += "[";
    for (unsigned int i = 0; i < node->children; ++i) {
      const char *v = reinterpret_cast<const char *>(node->child[i]);
      // A binary cell's text names the place of its section in memory,
      // which differs from one read to the next: its type stands for it.
      const bool binary =
          v != nullptr && vesk::detail::is_binary_type(static_cast<vesk::detail::ValueType>(v[0]));
      out += v == nullptr ? std::string("- ")
                          : std::to_string(static_cast<unsigned char>(v[0])) + "'" +
                                (binary ? "" : v + 1) + "' ";
    }
    return out + "]";
  }
  out += "{";
  for (unsigned int i = 0; i < node->children; ++i) {
    const vesk_node *c = node->child[i];
    if (c->type == VESK_CATEGORY && is_layout_name(c->name))
      continue;
    // The unnamed block that keeps only the layout of a text without data
    // blocks, or before a failed one.
    if (c->type == VESK_DATABLOCK && c->name == nullptr && only_layout(c))
      continue;
    out += data_picture(c) + " ";
  }
  return out + "}";
}

// Whether the tree has a category named as those holding layout.
bool names_layout(const vesk_node *node) {
  if (node->type == VESK_CATEGORY && is_layout_name(node->name))
    return true;
  if (node->type == VESK_COLUMN)
    return false;
  for (unsigned int i = 0; i < node->children; ++i)
    if (names_layout(node->child[i]))
      return true;
  return false;
}

const vesk_node *root_of(vesk_handle handle) {
  vesk_node *root = nullptr;
  check(vesk_find_parent(&root, handle->node, VESK_ROOT) == 0);
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  int flags = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (data[0] & (1u << bit))
      flags |= kFlagChoices[bit];
  const char *text = reinterpret_cast<const char *>(data + 1);
  const size_t length = size - 1;

  vesk_handle handle = nullptr;
  if (vesk_make_handle(&handle) != 0)
    return 0;
  vesk_set_vesk_logfile(handle, nullptr);

  const int first = vesk_read_buffered_file(handle, nullptr, flags, text, length);
  // Whatever the flags, an error logged makes the read fail.
  check(handle->errors == 0 || (first & VESK_ERR_FORMAT) != 0);
  check_root(handle);
  // A second read replaces the tree and gives the same result.
  handle->errors = 0;
  const int second = vesk_read_buffered_file(handle, nullptr, flags, text, length);
  check(second == first);
  check_root(handle);
  const bool compared = !names_layout(root_of(handle));
  const std::string plain = compared ? data_picture(root_of(handle)) : std::string();

  // Read again keeping whitespace and comments: the same result and data.
  handle->errors = 0;
  const int kept = vesk_read_buffered_file(handle, nullptr, flags | VESK_PARSE_WS, text, length);
  check(handle->errors == 0 || (kept & VESK_ERR_FORMAT) != 0);
  check_root(handle);
  if (compared) {
    check(kept == first);
    check(data_picture(root_of(handle)) == plain);
  }

  if (length > 8) {
    handle->errors = 0;
    vesk::detail::set_alloc_countdown(data[1] * 4);
    const int third_flags = (data[1] & 1) != 0 ? flags | VESK_PARSE_WS : flags;
    const int third = vesk_read_buffered_file(handle, nullptr, third_flags, text, length);
    vesk::detail::set_alloc_countdown(-1);
    // Without memory the read may end anywhere (and says so); otherwise
    // only a message that could not be allocated, and so was not counted,
    // may be missing from the result.
    if ((third & VESK_ERR_ALLOC) == 0 && (compared || third_flags == flags))
      check((third & ~first) == 0);
    check_root(handle);
  }
  vesk_free_handle(handle);
  return 0;
}
