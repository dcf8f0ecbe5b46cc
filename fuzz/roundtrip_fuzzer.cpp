// Reader against writer: the input (after its first byte) is read as a CIF
// file; when the read succeeds without an error logged, the tree is written
// as imgCIF and as CBF, each output is read back, and the tree read back
// must hold what the first one held: the same data blocks, save frames,
// categories and columns by name, the same rows, each value the same text
// in a form that reads as it (a word may come back quoted, a quoted value
// or a bracketed one as a text field, a folded text field unfolds to the
// same text), binary cells with the same parameters and decoded arrays.
// Writing the tree read back must give the first output again, byte for
// byte.
//
// The first byte chooses the parse flags (used for reading and writing
// alike): bits 0-1 the CIF 2 forms (none, all, the bracket forms without
// the delimiter rule, the delimiter rule with triple quotes only), bit 2
// the wide line limit, bit 3 UTF-8 in words, bit 4 a digest check, bit 5
// whitespace retention: every read and write with VESK_PARSE_WS, so that
// the output keeps the comments and layout of the input.  The categories
// that hold the layout ("ws_" and "ws__...") are not compared (the layout
// read back from the output need not be that of the input), the data are,
// and the output read and written again gives the same bytes.  A file that
// names categories so itself is not tried with retention.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/vesk_value_type.h"
#include "vesk_alloc.h"
#include "vesk_binary.h"
#include "vesk_context.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_string.h"
#include "vesk_stx.h"
#include "vesk_tree.h"
#include "vesk_write.h"

namespace {

// The output being read back and the two trees, shown with a mismatch.
std::string g_output;
const vesk_node *g_trees[2];

std::string picture(const vesk_node *node) {
  node = vesk_get_link(node);
  if (node == nullptr)
    return "null";
  std::string out = std::to_string(node->type) + ":" + (node->name ? node->name : "~");
  if (node->type == VESK_COLUMN) {
    out += "[";
    for (unsigned int i = 0; i < node->children; ++i) {
      const char *v = reinterpret_cast<const char *>(node->child[i]);
      out += (i > 0 ? " " : "") + (v == nullptr ? std::string("-") : std::to_string(static_cast<unsigned char>(v[0])) + "'" + (v + 1) + "'");
    }
    return out + "]";
  }
  out += "{";
  for (unsigned int i = 0; i < node->children; ++i)
    out += (i > 0 ? " " : "") + picture(node->child[i]);
  return out + "}";
}

[[noreturn]] void fail(const char *what, const std::string &detail = std::string()) {
  std::fprintf(stderr, "roundtrip mismatch: %s\n%s\n-- output read back:\n%s\n-- trees:\n%s\n%s\n",
               what, detail.c_str(), g_output.c_str(), picture(g_trees[0]).c_str(),
               picture(g_trees[1]).c_str());
  std::abort();
}

void check(bool ok, const char *what, const std::string &detail = std::string()) {
  if (!ok)
    fail(what, detail);
}

constexpr int kCif2All = VESK_PARSE_BRACES | VESK_PARSE_PARENS | VESK_PARSE_BRACKETS |
                         VESK_PARSE_TRIPLE_QUOTES | VESK_PARSE_DELIMS;
constexpr int kFormChoices[4] = {
    0, kCif2All, VESK_PARSE_BRACES | VESK_PARSE_PARENS | VESK_PARSE_BRACKETS | VESK_PARSE_TRIPLE_QUOTES,
    VESK_PARSE_DELIMS | VESK_PARSE_TRIPLE_QUOTES};

struct Options {
  int read_flags = 0;   // parse and digest flags of every read
  int write_flags = 0;  // parse flags of every write
  bool wide = false;
};

bool is_binary(const char *value) {
  const auto t = static_cast<unsigned char>(value[0]);
  return t == VESK_BINTEXT_FILE || t == VESK_BINTEXT_MIME || t == VESK_BINTEXT_TEMPORARY;
}

// The text a value stands for: a text that opens with a backslash and a
// line end was folded, and each backslash before a line end (or the end)
// joins its line to the next.
std::string meaning(const char *text) {
  std::string s(text);
  if (s.rfind("\\\n", 0) != 0)
    return s;
  std::string out;
  for (size_t i = 2; i < s.size(); ++i) {
    if (s[i] == '\\' && (i + 1 == s.size() || s[i + 1] == '\n')) {
      ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// The items of a list or table, blanks between them made one space: the
// writer lays a list too wide for its line out across lines, breaking
// only where blanks may stand, which keeps every item.  A text field
// among the items (a ";" that begins a line, up to the next line that
// does) is one item, kept whole, and so is a comment (a "#" that begins a
// token, up to the line end): quotes inside them quote nothing.
std::string items(const char *text) {
  std::string out;
  bool blank = false;
  for (const char *p = text; *p != '\0';) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
      ++p;
      continue;
    }
    const bool after_open = !out.empty() && (out.back() == '[' || out.back() == '{' || out.back() == '(');
    const bool closes = c == ']' || c == '}' || c == ')';
    if (blank && !out.empty() && !after_open && !closes)
      out += ' ';
    blank = false;
    if (c == '#' && (p == text || std::strchr(" \t\n\r[{(", p[-1]) != nullptr)) {
      const char *stop = p + std::strcspn(p, "\n\r");
      out.append(p, stop);
      p = stop;
      continue;
    }
    if (c == ';' && p > text && (p[-1] == '\n' || p[-1] == '\r')) {
      const char *end = std::strstr(p + 1, "\n;");
      const char *stop = end == nullptr ? p + std::strlen(p) : end + 2;
      out.append(p, stop);
      p = stop;
      continue;
    }
    if (c == '\'' || c == '"') {
      const bool triple = p[1] == c && p[2] == c;
      const char quotes[4] = {c, c, c, '\0'};
      const char *end = triple ? std::strstr(p + 3, quotes) : std::strchr(p + 1, c);
      const char *stop = end == nullptr ? p + std::strlen(p) : end + (triple ? 3 : 1);
      out.append(p, stop);
      p = stop;
      continue;
    }
    out += c;
    ++p;
  }
  return out;
}

bool is_bracketed(unsigned char type) {
  using vesk::detail::ValueType;
  const auto t = static_cast<ValueType>(type);
  return t == ValueType::bkts || t == ValueType::brcs || t == ValueType::prns;
}

// Whether a value first read as type `before` may come back as `after`:
// the writer keeps a form where it can and otherwise falls back on one
// that holds more (quotes for a word, a text field for anything, and for a
// reader of the CIF 2 rules triple quotes in place of a text field).
bool compatible_types(unsigned char before_byte, unsigned char after_byte) {
  using vesk::detail::ValueType;
  const auto before = static_cast<ValueType>(before_byte);
  const auto after = static_cast<ValueType>(after_byte);
  if (before == after)
    return true;
  if (after == ValueType::text || after == ValueType::tdqs || after == ValueType::tsqs)
    return before != ValueType::null;
  switch (before) {
    case ValueType::word: case ValueType::sglq: case ValueType::dblq:
      return after == ValueType::sglq || after == ValueType::dblq;
    case ValueType::bkts: case ValueType::prns:
      return after == ValueType::brcs;
    default:
      return false;
  }
}

std::string show(const char *value) {
  if (value == nullptr)
    return "(no value)";
  char type[8];
  std::snprintf(type, sizeof type, "%02X", static_cast<unsigned char>(value[0]));
  return std::string(type) + " [" + (value + 1) + "]";
}

struct ArrayRead {
  int err = 0;
  unsigned int compression = 0;
  int id = 0, eltype = 0, elsigned = 0, elunsigned = 0, minelem = 0, maxelem = 0, realarray = 0;
  size_t elsize = 0, nelem = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 0;
  std::string byteorder;
  int data_err = 0;
  size_t nelem_read = 0;
  std::vector<unsigned char> data;
};

// Everything the cell's array says about itself, and the array decoded
// when it is small.
ArrayRead read_array(vesk_node *column, unsigned int row) {
  ArrayRead a;
  const char *byteorder = nullptr;
  a.err = vesk_binary_parameters(column, row, &a.compression, &a.id, &a.eltype, &a.elsize,
                                 &a.elsigned, &a.elunsigned, &a.nelem, &a.minelem, &a.maxelem,
                                 &a.realarray, &byteorder, &a.dimfast, &a.dimmid, &a.dimslow,
                                 &a.padding);
  if (a.err != 0)
    return a;
  a.byteorder = byteorder != nullptr ? byteorder : "";
  if (a.elsize == 0 || a.elsize > 8 || a.nelem > (size_t{1} << 20) / a.elsize)
    return a;
  a.data.assign(a.elsize * a.nelem + 1, 0);
  int id = 0, realarray = 0;
  size_t dimover = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 0;
  a.data_err = vesk_get_binary(column, row, &id, a.data.data(), a.elsize, a.elsigned, a.nelem,
                               &a.nelem_read, &realarray, &byteorder, &dimover, &dimfast, &dimmid,
                               &dimslow, &padding);
  return a;
}

// Set when the comparison left something out or a value came back in
// another form: the outputs may then differ.
bool g_left_out = false;

void compare_arrays(vesk_node *first, vesk_node *second, unsigned int row) {
  const ArrayRead a = read_array(first, row), b = read_array(second, row);
  // The section was written from the first cell, so a cell that cannot be
  // described was not written and the read back could not have succeeded.
  if (a.err != 0)
    return;
  // A section whose data fall short of its element count is written with
  // the size found, which the section read back is then measured against.
  if (a.data_err != 0 || a.nelem_read < a.nelem) {
    g_left_out = true;
    return;
  }
  check(b.err == 0, "binary cell read back cannot be described",
        std::to_string(b.err) + " first: " + std::to_string(a.nelem) + " elements of " +
            std::to_string(a.elsize) + ", decoded " + std::to_string(a.nelem_read) + " (" +
            std::to_string(a.data_err) + ")");
  check(a.compression == b.compression && a.id == b.id && a.eltype == b.eltype &&
            a.elsize == b.elsize && a.elsigned == b.elsigned && a.elunsigned == b.elunsigned &&
            a.nelem == b.nelem && a.realarray == b.realarray && a.byteorder == b.byteorder &&
            a.dimfast == b.dimfast && a.dimmid == b.dimmid && a.dimslow == b.dimslow &&
            a.padding == b.padding,
        "binary parameters differ");
  check(a.data_err == b.data_err && a.nelem_read == b.nelem_read && a.data == b.data,
        "decoded arrays differ");
}

unsigned int rows_of(const vesk_node *column) { return vesk_get_link(column)->children; }

// A column without rows has no form in a file of its own: it comes back
// only beside a column of its category that has a value in the same loop.
// Such columns, and categories holding nothing else, are left out of the
// comparison.
bool holds_values(const vesk_node *node) {
  node = vesk_get_link(node);
  if (node->type == VESK_COLUMN)
    return node->children > 0;
  if (node->type != VESK_CATEGORY)
    return true;
  for (unsigned int i = 0; i < node->children; ++i)
    if (rows_of(node->child[i]) > 0)
      return true;
  return false;
}

// Set for a round trip with whitespace retention.
bool g_retained = false;

bool is_layout_category(const vesk_node *node) {
  node = vesk_get_link(node);
  const char *n = node->name;
  return node->type == VESK_CATEGORY && n != nullptr && (n[0] == 'w' || n[0] == 'W') &&
         (n[1] == 's' || n[1] == 'S') && n[2] == '_';
}

std::vector<vesk_node *> compared_children(const vesk_node *node) {
  std::vector<vesk_node *> out;
  for (unsigned int i = 0; i < node->children; ++i) {
    if (g_retained && is_layout_category(node->child[i]))
      continue;
    if (holds_values(node->child[i]))
      out.push_back(node->child[i]);
    else
      g_left_out = true;
  }
  return out;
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
      while (full < n && rows_of(node->child[full]) == rows_of(node->child[0]))
        ++full;
      unsigned int rest = full;
      while (rest < n && rows_of(node->child[rest]) + 1 == rows_of(node->child[0]))
        ++rest;
      return rest != n;
    }
    if (k == nullptr || k[0] == '\0' || vesk_cistrcmp(k, "(none)") == 0)
      return false;
    // Columns of one length, the first named as an item of the category,
    // are written as one loop, in which the others keep their category.
    bool one_loop = node->children >= 2;
    for (unsigned int i = 1; i < node->children && one_loop; ++i)
      one_loop = rows_of(node->child[i]) == rows_of(node->child[0]);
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

void compare_nodes(vesk_node *first, vesk_node *second, const std::string &where) {
  check(second != nullptr, "node missing", where);
  first = vesk_get_link(first);
  second = vesk_get_link(second);
  check(first->type == second->type, "node types differ", where);
  if (first->type != VESK_ROOT) {
    const bool unnamed = first->name == nullptr || first->name[0] == '\0';
    const bool unnamed2 = second->name == nullptr || second->name[0] == '\0';
    check(unnamed == unnamed2 && (unnamed || std::strcmp(first->name, second->name) == 0),
          "names differ", where + ": " + (first->name ? first->name : "(null)") + " / " +
                              (second->name ? second->name : "(null)"));
  }
  const std::string here = where + "/" + (first->name ? first->name : "");
  if (first->type != VESK_COLUMN) {
    const std::vector<vesk_node *> a = compared_children(first), b = compared_children(second);
    check(a.size() == b.size(), "child counts differ",
          where + ": " + std::to_string(a.size()) + " / " + std::to_string(b.size()));
    for (size_t i = 0; i < a.size(); ++i)
      compare_nodes(a[i], b[i], here);
    return;
  }
  check(first->children == second->children, "row counts differ",
        where + ": " + std::to_string(first->children) + " / " + std::to_string(second->children));
  for (unsigned int i = 0; i < first->children; ++i) {
    const char *a = reinterpret_cast<const char *>(first->child[i]);
    const char *b = reinterpret_cast<const char *>(second->child[i]);
    const std::string cell = here + " row " + std::to_string(i) + ": " + show(a) + " read back as " + show(b);
    check((a == nullptr) == (b == nullptr), "a cell lost or gained its value", cell);
    if (a == nullptr)
      continue;
    if (is_binary(a) || is_binary(b)) {
      check(is_binary(a) && is_binary(b), "binary cell read back as text", cell);
      compare_arrays(first, second, i);
      continue;
    }
    check(compatible_types(static_cast<unsigned char>(a[0]), static_cast<unsigned char>(b[0])),
          "value changed its form", cell);
    // A value that came back as a text field or in triple quotes is
    // written in that form next time, which may place it differently.
    // So may one that came back folded.
    if ((a[0] != b[0] && b[0] != '\xC1' && b[0] != '\xC2') || std::strcmp(a + 1, b + 1) != 0)
      g_left_out = true;
    if (a[0] == b[0] && is_bracketed(static_cast<unsigned char>(a[0])))
      check(items(a + 1) == items(b + 1), "value changed its items", cell);
    else
      check(meaning(a + 1) == meaning(b + 1), "value changed its text", cell);
  }
}

// Item names the writer has to change (too long or empty: it warns and
// writes them cut or as "_(null)") cannot read back the same.
bool has_invalid_itemname(vesk_handle handle, const vesk_node *node) {
  node = vesk_get_link(node);
  if (node->type == VESK_COLUMN) {
    char name[81];
    return vesk_compose_itemname(handle, node, name, 80) != 0;
  }
  for (unsigned int i = 0; i < node->children; ++i)
    if (has_invalid_itemname(handle, node->child[i]))
      return true;
  return false;
}

// Texts that may have no form the writer can give them, which it then
// refuses: one holding 0x04, 0x1A or the MIME boundary cannot go in a
// text field (a reader takes each for the start of a binary section), nor under the CIF 2
// rules one with a line beginning with ";" (which closes a text field
// there) when triple quotes cannot hold it, or one with a run of ";" that
// no folded line can hold after another character (after a tab, which
// takes up to 8 places, a shorter one).
bool may_be_unwritable(const char *text, bool strict) {
  if (std::strpbrk(text, "\x04\x1a") != nullptr || strcasestr(text, "--CIF-BINARY-FORMAT-SECTION--") != nullptr)
    return true;
  return strict && (text[0] == ';' || std::strstr(text, "\n;") != nullptr ||
                    std::strstr(text, ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;") != nullptr ||
                    std::strstr(text, "\t;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;") != nullptr);
}

bool has_unwritable_text(const vesk_node *node, bool strict) {
  node = vesk_get_link(node);
  for (unsigned int i = 0; i < node->children; ++i) {
    if (node->type == VESK_COLUMN) {
      const char *v = reinterpret_cast<const char *>(node->child[i]);
      if (v != nullptr && !is_binary(v) && may_be_unwritable(v + 1, strict))
        return true;
    } else if (has_unwritable_text(node->child[i], strict)) {
      return true;
    }
  }
  return false;
}

bool has_binary(const vesk_node *node) {
  node = vesk_get_link(node);
  for (unsigned int i = 0; i < node->children; ++i) {
    if (node->type == VESK_COLUMN) {
      const char *v = reinterpret_cast<const char *>(node->child[i]);
      if (v != nullptr && is_binary(v))
        return true;
    } else if (has_binary(node->child[i])) {
      return true;
    }
  }
  return false;
}

// Whether some binary cell cannot be fetched as it was read: a section
// whose header lies or whose data are damaged, which the writer copies as
// it is and which then need not read back.
bool has_damaged_binary(vesk_node *node) {
  node = vesk_get_link(node);
  if (node->type != VESK_COLUMN) {
    for (unsigned int i = 0; i < node->children; ++i)
      if (has_damaged_binary(node->child[i]))
        return true;
    return false;
  }
  for (unsigned int row = 0; row < node->children; ++row) {
    const char *v = reinterpret_cast<const char *>(node->child[row]);
    if (v == nullptr || !is_binary(v))
      continue;
    std::vector<long long> scratch(1 << 12);
    int realarray = 0;
    const char *byteorder = nullptr;
    size_t got = 0, fast = 0, mid = 0, slow = 0, padding = 0;
    if (vesk_get_binary(node, row, nullptr, scratch.data(), 8, 1, scratch.size(), &got, &realarray,
                        &byteorder, nullptr, &fast, &mid, &slow, &padding) != 0)
      return true;
  }
  return false;
}

vesk_node *root_of(vesk_handle handle) {
  vesk_node *root = nullptr;
  check(vesk_find_parent(&root, handle->node, VESK_ROOT) == 0, "no root");
  return root;
}

// Reads text held in memory that outlives the handle.  The stream goes to
// the library.  Returns the read's result, or -1 when no stream was made.
int read_text(vesk_handle handle, const std::string &text, const Options &o) {
  FILE *stream = std::tmpfile();
  if (stream == nullptr)
    return -1;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
    std::fclose(stream);
    return -1;
  }
  std::rewind(stream);
  return o.wide ? vesk_read_widefile(handle, stream, o.read_flags)
                : vesk_read_file(handle, stream, o.read_flags);
}

// Writes the whole tree; *out receives the bytes.  Returns the write's
// result, or -1 when no stream was made.
int write_text(vesk_handle handle, int ciforcbf, const Options &o, std::string *out) {
  FILE *stream = std::tmpfile();
  if (stream == nullptr)
    return -1;
  const int encoding = ciforcbf == VESK_OUTPUT_CIF ? VESK_ENC_BASE64 | VESK_ENC_LFTERM : 0;
  const int headers = o.write_flags | VESK_HDR_MIME;
  const int err = o.wide ? vesk_write_widefile(handle, stream, 0, ciforcbf, headers, encoding)
                         : vesk_write_file(handle, stream, 0, ciforcbf, headers, encoding);
  out->clear();
  std::rewind(stream);
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream)) > 0;)
    out->append(chunk, n);
  std::fclose(stream);
  return err;
}

struct Handle {
  vesk_handle h = nullptr;
  Handle() {
    if (vesk_make_handle(&h) == 0)
      vesk_set_vesk_logfile(h, nullptr);
  }
  ~Handle() { vesk_free_handle(h); }
};

void round_trip(vesk_handle first, int ciforcbf, const Options &o, bool binary) {
  std::string out1;
  const int written = write_text(first, ciforcbf, o, &out1);
  if (written == -1)
    return;
  if (written != 0) {
    // Only a binary section can stand in the way of writing what was
    // read: its data are decoded or checked only now.
    check((binary && (written & (VESK_ERR_ARGUMENT | VESK_ERR_FILEWRITE)) == 0) ||
              (written == VESK_ERR_FORMAT &&
               has_unwritable_text(root_of(first), (o.write_flags & VESK_PARSE_DELIMS) != 0)),
          "writing what was read failed", std::to_string(written));
    return;
  }
  Handle second;
  if (second.h == nullptr)
    return;
  g_output = out1;
  g_trees[0] = g_trees[1] = nullptr;
  const int reread = read_text(second.h, out1, o);
  if (reread == -1)
    return;
  if ((reread != 0 || second.h->errors != 0) && binary && has_damaged_binary(root_of(first)))
    return;
  check(reread == 0 && second.h->errors == 0, "output does not read back", out1);
  g_trees[0] = root_of(first);
  g_trees[1] = root_of(second.h);
  g_left_out = false;
  compare_nodes(root_of(first), root_of(second.h), ciforcbf == VESK_OUTPUT_CIF ? "cif" : "cbf");

  std::string out2;
  const int rewritten = write_text(second.h, ciforcbf, o, &out2);
  if (rewritten == -1)
    return;
  // A digest that was wrong in the input is carried into the output
  // unchecked, and found wrong when the section read back is decoded to
  // be written again.
  if (rewritten == VESK_ERR_FORMAT && binary)
    return;
  check(rewritten == 0, "writing the tree read back failed", std::to_string(rewritten));
  g_trees[0] = g_trees[1] = nullptr;
  check(g_left_out || out1 == out2, "second output differs from the first", out1 + "\n----\n" + out2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  static bool quiet = [] {
    vesk_set_warning_messages_enabled(0);
    vesk_set_error_messages_enabled(0);
    return true;
  }();
  (void)quiet;
  Options o;
  o.read_flags = kFormChoices[data[0] & 3];
  o.wide = (data[0] & 4) != 0;
  if (data[0] & 8)
    o.read_flags |= VESK_PARSE_UTF8;
  o.write_flags = o.read_flags & kCif2All;
  if (data[0] & 16)
    o.read_flags |= VESK_DIGEST_CHECK;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  g_retained = (data[0] & 32) != 0;
  if (g_retained) {
    for (size_t i = 0; i + 2 < text.size(); ++i)
      if ((text[i] | 0x20) == 'w' && (text[i + 1] | 0x20) == 's' && text[i + 2] == '_')
        return 0;
    o.read_flags |= VESK_PARSE_WS;
    o.write_flags |= VESK_PARSE_WS;
  }

  Handle first;
  if (first.h == nullptr)
    return 0;
  const int read = read_text(first.h, text, o);
  if (read != 0 || first.h->errors != 0)
    return 0;
  if (writes_own_category(root_of(first.h)) || has_invalid_itemname(first.h, root_of(first.h)))
    return 0;
  const bool binary = has_binary(root_of(first.h));
  round_trip(first.h, VESK_OUTPUT_CIF, o, binary);
  round_trip(first.h, VESK_OUTPUT_CBF, o, binary);
  return 0;
}
