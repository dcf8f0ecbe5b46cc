// The reader under every combination of its flags: the first two bytes of
// the input choose any set of the read flags (digest checks, the CIF 2
// forms, the delimiter rule, wide lines, whitespace and comment retention,
// UTF-8 words), the rest is the file.  A read reports the errors it
// logged; every binary cell read is fetched into a guarded array, never
// written past; and a tree read without errors is written as imgCIF with
// the same forms and read back with the same flags without errors, with
// the same data blocks, categories, columns and number of values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <vesk/vesk.h>

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

constexpr int kReadFlags[] = {
    VESK_DIGEST_NONE, VESK_DIGEST_CHECK,   VESK_DIGEST_NOW,          VESK_DIGEST_WARN,
    VESK_PARSE_BRACES, VESK_PARSE_PARENS,  VESK_PARSE_BRACKETS,      VESK_PARSE_TRIPLE_QUOTES,
    VESK_PARSE_DELIMS, VESK_PARSE_DEFINES, VESK_PARSE_WIDE,          VESK_PARSE_WS,
    VESK_PARSE_UTF8,
};
constexpr int kForms = VESK_PARSE_BRACES | VESK_PARSE_PARENS | VESK_PARSE_BRACKETS |
                       VESK_PARSE_TRIPLE_QUOTES | VESK_PARSE_DELIMS | VESK_PARSE_WS |
                       VESK_PARSE_UTF8;
constexpr int kGuard = 0x5A5A5A5A;

vesk_node *root_of(vesk_handle h) {
  vesk_node *root = vesk_get_link(h->node);
  while (root != nullptr && root->parent != nullptr)
    root = root->parent;
  return root;
}

// Fetches every binary cell into a guarded array; true when all came.
bool fetch_all(vesk_node *node) {
  node = vesk_get_link(node);
  if (node == nullptr)
    return true;
  bool all = true;
  if (node->type != VESK_COLUMN) {
    for (unsigned i = 0; i < node->children; ++i)
      all = fetch_all(node->child[i]) && all;
    return all;
  }
  for (unsigned row = 0; row < node->children; ++row) {
    if (!vesk_is_binary(node, row))
      continue;
    constexpr size_t kAsk = 1 << 12;
    std::vector<int> buffer(kAsk + 4, kGuard);
    int realarray = 0;
    const char *byteorder = nullptr;
    size_t got = 0, fast = 0, mid = 0, slow = 0, padding = 0;
    const int err = vesk_get_binary(node, row, nullptr, buffer.data(), 4, 1, kAsk, &got,
                                    &realarray, &byteorder, nullptr, &fast, &mid, &slow, &padding);
    for (size_t i = kAsk; i < buffer.size(); ++i)
      check(buffer[i] == kGuard);
    check(got <= kAsk);
    all = all && err == 0;
  }
  return all;
}

// The shape of a tree: the names of its blocks, frames, categories and
// columns and the number of values of each column.
//
// Under whitespace retention the categories that hold the layout ("ws_"
// and "ws__...") are left out, and so is the unnamed block that holds
// nothing else: the layout read back from the output need not be that of
// the input.
bool g_retained = false;

bool is_layout_category(const vesk_node *node) {
  const char *n = node->name;
  return node->type == VESK_CATEGORY && n != nullptr && (n[0] | 0x20) == 'w' &&
         (n[1] | 0x20) == 's' && n[2] == '_';
}

bool only_layout(const vesk_node *node) {
  for (unsigned i = 0; i < node->children; ++i)
    if (!is_layout_category(vesk_get_link(node->child[i])))
      return false;
  return true;
}

void shape(const vesk_node *node, std::string &out) {
  node = vesk_get_link(node);
  if (node == nullptr)
    return;
  // A column without rows has no form in a file of its own (it comes back
  // only beside a column of its category with values in the same loop):
  // such columns, and categories of nothing else, are left out.
  if (node->type == VESK_COLUMN && node->children == 0)
    return;
  if (node->type == VESK_CATEGORY) {
    bool values = false;
    for (unsigned i = 0; i < node->children && !values; ++i)
      values = vesk_get_link(node->child[i])->children > 0;
    if (!values)
      return;
  }
  if (g_retained && (is_layout_category(node) || (node->type == VESK_DATABLOCK &&
                                                  node->name == nullptr && node->children > 0 &&
                                                  only_layout(node))))
    return;
  out += std::to_string(node->type);
  // A block read without a heading has no name, and is written as
  // "data_", which reads back as an empty one.
  out += node->name != nullptr && node->name[0] != '\0' ? node->name : "~";
  if (node->type == VESK_COLUMN) {
    out += "#" + std::to_string(node->children) + " ";
    return;
  }
  out += "{";
  for (unsigned i = 0; i < node->children; ++i)
    shape(node->child[i], out);
  out += "}";
}

// Item names the writer has to change (too long or empty: it warns and
// writes them cut or as "_(null)") cannot read back the same.
bool has_invalid_itemname(vesk_handle handle, const vesk_node *node) {
  node = vesk_get_link(node);
  if (node == nullptr)
    return false;
  if (node->type == VESK_COLUMN) {
    char name[81];
    return vesk_compose_itemname(handle, node, name, 80) != 0;
  }
  for (unsigned i = 0; i < node->children; ++i)
    if (has_invalid_itemname(handle, node->child[i]))
      return true;
  return false;
}

// A column named with a leading underscore is written under its own name,
// which reads back as a category of that name unless the column stands in
// a loop after a column of its category.  Trees holding one in a category
// named otherwise are not compared.
bool writes_own_category(const vesk_node *node) {
  node = vesk_get_link(node);
  if (node->type == VESK_COLUMN)
    return false;
  if (node->type == VESK_CATEGORY) {
    const char *k = node->name;
    if (k != nullptr && k[0] == '_') {
      // The category of loop items without a period: one loop keeps them
      // together, which needs equal row counts, or the last ones one short
      // (a repeated item in the loop gives any other shape).
      const unsigned int n = node->children;
      const char *first = n > 0 ? vesk_get_link(node->child[0])->name : nullptr;
      if (first != nullptr && first[0] == '_' && vesk_cistrcmp(first, k) != 0)
        return true;
      unsigned int full = n > 0 ? 1 : 0;
      while (full < n && vesk_get_link(node->child[full])->children == vesk_get_link(node->child[0])->children)
        ++full;
      unsigned int rest = full;
      while (rest < n && vesk_get_link(node->child[rest])->children + 1 == vesk_get_link(node->child[0])->children)
        ++rest;
      return rest != n;
    }
    if (k == nullptr || k[0] == '\0' || vesk_cistrcmp(k, "(none)") == 0)
      return false;
    // Columns of one length, the first named as an item of the category,
    // are written as one loop, in which the others keep their category.
    bool one_loop = node->children >= 2;
    for (unsigned int i = 1; i < node->children && one_loop; ++i)
      one_loop = vesk_get_link(node->child[i])->children == vesk_get_link(node->child[0])->children;
    const char *lead = one_loop ? vesk_get_link(node->child[0])->name : nullptr;
    if (lead != nullptr && lead[0] != '\0' && lead[0] != '_')
      return false;
    for (unsigned int i = 0; i < node->children; ++i) {
      const char *n = vesk_get_link(node->child[i])->name;
      if (n != nullptr && n[0] == '_')
        return true;
    }
    return false;
  }
  for (unsigned int i = 0; i < node->children; ++i)
    if (writes_own_category(node->child[i]))
      return true;
  return false;
}

// Two data blocks written under one heading (the block made for what
// stood before any heading is written as "data_", as is one named "")
// read back as one.
bool has_twin_blocks(const vesk_node *root) {
  for (unsigned i = 0; i < root->children; ++i)
    for (unsigned j = i + 1; j < root->children; ++j) {
      const char *a = root->child[i]->name, *b = root->child[j]->name;
      if (vesk_cistrcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0)
        return true;
    }
  return false;
}

int read_text(vesk_handle h, const std::string &text, int flags) {
  FILE *stream = std::tmpfile();
  if (stream == nullptr)
    return -1;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
    std::fclose(stream);
    return -1;
  }
  std::rewind(stream);
  return vesk_read_file(h, stream, flags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    vesk_set_warning_messages_enabled(0);
    vesk_set_error_messages_enabled(0);
    return true;
  }();
  (void)quiet;
  if (data == nullptr || size < 2)
    return 0;
  const unsigned mask = data[0] | (data[1] << 8);
  int flags = 0;
  for (unsigned i = 0; i < sizeof kReadFlags / sizeof *kReadFlags; ++i)
    if (mask & (1u << i))
      flags |= kReadFlags[i];
  const std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
  g_retained = (flags & VESK_PARSE_WS) != 0;

  vesk_handle first = nullptr;
  if (vesk_make_handle(&first) != 0)
    return 0;
  vesk_set_vesk_logfile(first, nullptr);
  const int read = read_text(first, text, flags);
  // An error logged is an error reported.
  check(read != 0 || first->errors == 0 || read == -1);
  if (read != 0 || first->errors != 0) {
    vesk_free_handle(first);
    return 0;
  }
  const bool fetched = fetch_all(root_of(first));

  std::FILE *stream = std::tmpfile();
  const int headers = (flags & kForms) | VESK_HDR_MIME;
  const int written = stream == nullptr
                          ? -1
                          : vesk_write_file(first, stream, 0, VESK_OUTPUT_CIF, headers,
                                            VESK_ENC_BASE64 | VESK_ENC_LFTERM);
  std::string out;
  if (stream != nullptr) {
    std::rewind(stream);
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream)) > 0;)
      out.append(chunk, n);
    std::fclose(stream);
  }
  // A refused write is the writer's clear flag; a damaged binary section
  // may be found only now, and is carried as it was read otherwise.
  if (written == 0 && fetched && !has_invalid_itemname(first, root_of(first)) &&
      !writes_own_category(root_of(first)) && !has_twin_blocks(root_of(first))) {
    vesk_handle second = nullptr;
    if (vesk_make_handle(&second) == 0) {
      vesk_set_vesk_logfile(second, nullptr);
      const int reread = read_text(second, out, flags & ~VESK_PARSE_WIDE);
      if (reread != -1) {
        check(reread == 0 && second->errors == 0);
        std::string a, b;
        shape(root_of(first), a);
        shape(root_of(second), b);
        check(a == b);
      }
      vesk_free_handle(second);
    }
  }
  vesk_free_handle(first);
  return 0;
}
