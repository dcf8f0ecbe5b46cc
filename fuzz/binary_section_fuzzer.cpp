// Feeds files holding binary sections to the reader, then fetches, checks
// and rewrites every binary cell it recorded.  The first byte chooses the
// read flags; the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <vesk/vesk.h>

namespace {

// Drives the library over one in-memory file and discards the results of the cell and write calls,
// so damaged sections may be refused but must not crash. The entry point reads the file into a
// handle, climbs to the root, and lets visit_cells descend to the columns before the same tree is
// written twice. One scratch buffer is shared by all cells, each fetch overwriting the last.
void visit_cells(vesk_node *node, std::vector<unsigned char> &buffer) {
  if (node == nullptr)
    return;
  // Only a column's children are rows holding values; elsewhere they are nodes, so the recursion
  // has to stop at columns.
  if (node->type != VESK_COLUMN) {
    for (unsigned i = 0; i < node->children; ++i)
      visit_cells(node->child[i], buffer);
    return;
  }
  for (unsigned row = 0; row < node->children; ++row) {
    if (!vesk_is_binary(node, row))
      continue;
    unsigned compression = 0;
    size_t elsize = 0, nelem = 0;
    (void)vesk_binary_parameters(node, row, &compression, nullptr, nullptr, &elsize, nullptr,
                                 nullptr, &nelem, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    int realarray = 0;
    const char *byteorder = nullptr;
    size_t nelem_read = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 0;
    // Each width is tried whatever the cell's own element size, and the count shrinks to fit the
    // 65536-byte buffer: 8192 elements at width 8.
    for (size_t size : {size_t(1), size_t(2), size_t(4), size_t(8)})
      (void)vesk_get_binary(node, row, nullptr, buffer.data(), size, 1, buffer.size() / size,
                            &nelem_read, &realarray, &byteorder, nullptr, &dimfast, &dimmid,
                            &dimslow, &padding);
    (void)vesk_check_digest(node, row);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  static const int flag_choices[4] = {0, VESK_DIGEST_NOW, VESK_DIGEST_WARN, VESK_DIGEST_CHECK};
  const int flags = flag_choices[data[0] & 3] | ((data[0] & 4) ? VESK_PARSE_DELIMS : 0);
  std::vector<unsigned char> file(data + 1, data + size);
  file.push_back(0);  // fmemopen needs a non-empty buffer
  vesk_set_warning_messages_enabled(0);
  vesk_set_error_messages_enabled(0);

  vesk_handle handle = nullptr;
  if (vesk_make_handle(&handle) != 0)
    return 0;
  vesk_set_vesk_logfile(handle, nullptr);
  // The stream reads directly from the vector, so that must stay unchanged until the handle is
  // freed, because cells are fetched after the read. The added zero is left out of the length
  // unless the file is empty, when it becomes the single byte read.
  FILE *stream = fmemopen(file.data(), file.size() - 1 == 0 ? 1 : file.size() - 1, "rb");
  if (stream != nullptr && vesk_read_file(handle, stream, flags) == 0) {
    std::vector<unsigned char> buffer(1 << 16);
    vesk_node *root = vesk_get_link(handle->node);
    while (root != nullptr && root->parent != nullptr)
      root = root->parent;
    visit_cells(root, buffer);
    for (int ciforcbf : {VESK_OUTPUT_CBF, VESK_OUTPUT_CIF}) {
      char *text = nullptr;
      size_t length = 0;
      FILE *out = open_memstream(&text, &length);
      if (out == nullptr)
        continue;
      (void)vesk_write_file(handle, out, 0, ciforcbf, VESK_DIGEST_CHECK, 0);
      // Closing settles the final text pointer and length, so it must come before the free.
      std::fclose(out);
      std::free(text);
    }
  }
  vesk_free_handle(handle);
  return 0;
}
