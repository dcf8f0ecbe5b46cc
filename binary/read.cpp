// The read entry points: a handle's tree is replaced by the content of a
// stream or a text buffer.  They sit above the lexer and the grammar of
// cif/ because the reader they run is assembled here: the lexer hands the
// binary sections it meets to the reader of binary sections of this
// folder, through the wiring table.
#include <cstdio>
#include <cstring>

#include "detail/vesk_binary_detail.h"
#include "internal/vesk_core_internal.h"
#include "internal/vesk_cif_internal.h"
#include "internal/vesk_io_readahead.h"
#include "internal/vesk_slab.h"
#include "internal/vesk_wiring.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_file.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_stx.h"
#include "vesk_tree.h"

namespace vesk::detail {

namespace {

// The shared library holds every layer, so its reader of binary sections is
// in place as soon as it is loaded: the lexer and the parser called on their
// own then read binary sections as the read entry points do.  The entry
// points put it in place again for programs that link the static archive.
[[maybe_unused]] const bool reader_wired =
    (wire(wiring.read_binary_section, read_binary_section), true);

// A stream handed in belongs to the library; a read that fails before the
// file object owns it closes it.
int refuse(FILE *stream, int err) {
  if (stream != nullptr)
    std::fclose(stream);
  return err;
}

struct ReadInput {
  FILE *stream;
  int flags;
  bool wide;               // always make a wide file object
  const char *buffer;      // text read before the stream, or null
  size_t buffer_len;
};

int read(vesk_handle handle, const ReadInput &in) {
  FILE *stream = in.stream;
  if (handle == nullptr)
    return refuse(stream, VESK_ERR_ARGUMENT);
  int flags = in.flags;
  if (vesk_normalize_read_flags(&flags) != 0)
    return refuse(stream, VESK_ERR_ARGUMENT);
  const bool buffered = in.buffer != nullptr && in.buffer_len > 0;
  if (stream == nullptr && !buffered)
    return VESK_ERR_ARGUMENT;
  if (in.wide)
    flags |= VESK_PARSE_WIDE;

  // The old content goes: comments, tree and the dictionary's counts.
  int err = 0;
  if (handle->commentfile != nullptr && (err = vesk_free_file(&handle->commentfile)) != 0)
    return refuse(stream, err);
  vesk_node *root = nullptr;
  if ((err = vesk_find_parent(&root, handle->node, VESK_ROOT)) != 0)
    return refuse(stream, err);
  err = vesk_set_children(root, 0);
  handle->node = root;
  if (err != 0)
    return refuse(stream, err);
  // The values of the last read went with its tree; their slabs go too
  // (those that hold a value a caller took out stay until it is freed).
  drop_slabs(root->context);
  if ((err = hook_reset_refcounts(handle->dictionary)) != 0)
    return refuse(stream, err);

  vesk_file *file = nullptr;
  err = (flags & VESK_PARSE_WIDE) ? vesk_make_widefile(&file, stream) : vesk_make_file(&file, stream);
  if (err != 0)
    return refuse(stream, err);
  file->read_headers = flags;
  if (buffered) {
    // The buffer's text is read first, from the read-ahead; a stream after
    // it starts on a line of its own.
    err = vesk::detail::readahead_reserve(file, in.buffer_len + 1);
    if (err == 0)
      err = vesk::detail::readahead_append(file, in.buffer, in.buffer_len);
    if (err == 0 && stream != nullptr)
      err = vesk::detail::readahead_append(file, "\n", 1);
    if (err != 0) {
      (void)vesk_free_file(&file);
      return err;
    }
  }

  wire(wiring.read_binary_section, read_binary_section);
  handle->file = file;
  vesk_parse_context context{file, root, handle, nullptr};
  const int parsed = vesk_parse(&context);
  int validated = check_structure(handle, handle->node, VESK_ROOT, nullptr);
  if (validated == 0 && handle->dictionary != nullptr)
    validated = hook_validate(handle, handle->node, VESK_ROOT, nullptr);

  // The unnamed block made for content before any heading goes when it
  // stayed empty.
  if (parsed == 0 && root->children > 0) {
    vesk_node *first = root->child[0];
    if (first != nullptr && first->type == VESK_DATABLOCK && first->name == nullptr &&
        first->children == 0) {
      vesk_node *parent = nullptr;
      if (vesk_find_parent(&parent, handle->node, VESK_DATABLOCK) == 0 && parent == first)
        handle->node = root;
      err |= vesk_free_node(first);
    }
  }
  unsigned int blocks = 0;
  const int counted = vesk_count_children(&blocks, root);
  // The block that only keeps the comments of a text without data blocks
  // is not one.
  if (counted == 0 && blocks == 1 && holds_only_layout(root->child[0]))
    blocks = 0;
  if (counted == 0 && blocks == 0)
    vesk_log(handle, "no data blocks found", VESK_LOG_WARNING | VESK_LOG_NO_LINE);

  // Binary cells read from the file keep it open through their own
  // connections.
  handle->file = nullptr;
  const int released = vesk_delete_fileconnection(&file);
  return parsed | validated | err | counted | (handle->errors != 0 ? VESK_ERR_FORMAT : 0) | released;
}

}  // namespace
}  // namespace vesk::detail

extern "C" {

VESK_API int vesk_read_file(vesk_handle handle, FILE *stream, int flags) {
  return vesk::detail::read(handle, {stream, flags, false, nullptr, 0});
}

VESK_API int vesk_read_widefile(vesk_handle handle, FILE *stream, int flags) {
  return vesk::detail::read(handle, {stream, flags, true, nullptr, 0});
}

VESK_API int vesk_read_buffered_file(vesk_handle handle, FILE *stream, int flags, const char *buffer,
                                     size_t buffer_len) {
  return vesk::detail::read(handle, {stream, flags, false, buffer, buffer_len});
}

}  // extern "C"
