// How the lower layers reach the higher ones.  Where a lower folder must
// call code that lives above it (the tree releasing a binary cell, the
// writer handing a binary cell on, the lexer meeting a binary section, the
// reader consulting a dictionary), it calls through this one table.  Every
// entry starts as a safe default that acts as for a tree without binary
// cells and a handle without dictionary; the layer that owns the service puts its function in when it
// makes the object that needs it, so that the default is only ever in
// effect where the service cannot be needed:
//
//   free_file                  io/, when a file object is made
//   release_binary, write_binary
//                              binary/, when a binary cell's text is made
//   read_binary_section        binary/, by the read entry points (and as
//                              the shared library loads)
//   validate, validate_values, require_category_root, require_tag_root,
//   reset_refcounts            dictionary/, when a dictionary is attached
//
// Entries only ever change from the default to the one real function, so
// relaxed atomics suffice: a thread that meets an object needing a service
// either filled the entry itself or received the object through whatever
// synchronisation handed it over.
#pragma once

#include <atomic>
#include <cstddef>

#include "vesk_tree.h"
#include "vesk_types.h"

namespace vesk::detail {

// Where a value read from a file began: the line (from 0) and the column
// (from 1) that a message about it gives.
struct ValueStart {
  int line, column;
};

struct Wiring {
  // Frees a file object: the context's temporary file, the handle's
  // comment file.  The default forgets the file (there is none to free
  // before io/ has made one).
  std::atomic<int (*)(vesk_file **file)> free_file;

  // Gives back the connection a binary cell (a typed string whose first
  // byte is 0xC4 to 0xC6) holds on its file; the caller frees the string.
  // context is the tree's context, or null for a value never stored.
  std::atomic<int (*)(vesk_context *context, const char *value)> release_binary;

  // Writes the binary cell at row of column as a binary section, decoding
  // a text-encoded section read from a file into the temporary file first.
  // The default gives VESK_ERR_NOTIMPLEMENTED.
  std::atomic<int (*)(vesk_node *column, unsigned int row, vesk_file *file, int isbuffer)>
      write_binary;

  // Called by the lexer while it reads a text field of handle->file, right
  // after it read the character c: a "-" (already appended to the token
  // buffer) that may complete the opening boundary line
  // "--CIF-BINARY-FORMAT-SECTION--", or a byte 0x1A or 0x04, which opens a
  // plain section.
  // No section here: returns 0 with *text null, and the text field goes on
  // (the default: a text field is read as text).
  // A section: reads its header, passes over its data, reads on to the end
  // of the text field and returns 0 with *text the binary-cell text, a
  // typed block (type 0xC4 or 0xC5) that now belongs to the caller.  The
  // text holds one connection on handle->file; whoever drops it instead of
  // storing it in a cell gives that back through release_binary first.
  // Failure: returns the error flags, having logged what went wrong.
  std::atomic<int (*)(vesk_handle handle, int c, const char **text)> read_binary_section;

  // The dictionary's checks of a construct of the file being read, after
  // the reader's own structural checks.  The default accepts everything.
  std::atomic<int (*)(vesk_handle handle, vesk_node *node, VESK_NODETYPE type,
                      vesk_node *auxnode)>
      validate;

  // The same checks of count values of a loop just read, in reading order,
  // as validate would make them one by one: value i goes to column
  // columns[(first + i) % n], and began at starts[i] (the handle's start
  // position is set there for its messages, and is left at the last
  // value's).  The default accepts everything.
  std::atomic<int (*)(vesk_handle handle, const char *const *values, const ValueStart *starts,
                      size_t count, vesk_node *const *columns, unsigned int n,
                      unsigned int first)>
      validate_values;

  // The root name of a category or item alias (*root points into the
  // dictionary, or is the name itself when there is no alias: the
  // default).
  std::atomic<int (*)(vesk_handle handle, const char *categoryname, const char **categoryroot)>
      require_category_root;
  std::atomic<int (*)(vesk_handle handle, const char *tagname, const char **tagroot)>
      require_tag_root;

  // Empties the reference-count columns of a dictionary before a read or a
  // write; a null dictionary is success, and so is the default.
  std::atomic<int (*)(vesk_handle dictionary)> reset_refcounts;
};

extern Wiring wiring;

// Puts a layer's function into its entry of the table.
template <class F>
inline void wire(std::atomic<F *> &entry, F *function) {
  if (entry.load(std::memory_order_relaxed) != function)
    entry.store(function, std::memory_order_relaxed);
}

// The calls through the table.
[[nodiscard]] inline int hook_free_file(vesk_file **file) {
  return wiring.free_file.load(std::memory_order_relaxed)(file);
}

[[nodiscard]] inline int hook_release_binary(vesk_context *context, const char *value) {
  return wiring.release_binary.load(std::memory_order_relaxed)(context, value);
}

[[nodiscard]] inline int hook_write_binary(vesk_node *column, unsigned int row, vesk_file *file,
                                           int isbuffer) {
  return wiring.write_binary.load(std::memory_order_relaxed)(column, row, file, isbuffer);
}

[[nodiscard]] inline int hook_read_binary_section(vesk_handle handle, int c, const char **text) {
  return wiring.read_binary_section.load(std::memory_order_relaxed)(handle, c, text);
}

[[nodiscard]] inline int hook_validate(vesk_handle handle, vesk_node *node, VESK_NODETYPE type,
                                       vesk_node *auxnode) {
  return wiring.validate.load(std::memory_order_relaxed)(handle, node, type, auxnode);
}

[[nodiscard]] inline int hook_validate_values(vesk_handle handle, const char *const *values,
                                              const ValueStart *starts, size_t count,
                                              vesk_node *const *columns, unsigned int n,
                                              unsigned int first) {
  return wiring.validate_values.load(std::memory_order_relaxed)(handle, values, starts, count,
                                                                columns, n, first);
}

[[nodiscard]] inline int hook_require_category_root(vesk_handle handle, const char *categoryname,
                                                    const char **categoryroot) {
  return wiring.require_category_root.load(std::memory_order_relaxed)(handle, categoryname,
                                                                      categoryroot);
}

[[nodiscard]] inline int hook_require_tag_root(vesk_handle handle, const char *tagname,
                                               const char **tagroot) {
  return wiring.require_tag_root.load(std::memory_order_relaxed)(handle, tagname, tagroot);
}

[[nodiscard]] inline int hook_reset_refcounts(vesk_handle dictionary) {
  return wiring.reset_refcounts.load(std::memory_order_relaxed)(dictionary);
}

}  // namespace vesk::detail
