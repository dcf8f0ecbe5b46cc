// The CIF tree as Python objects: a Document of data blocks, save frames,
// categories, rows, columns and values, over one handle.
//
// A Python object stands for a node of the tree.  Nodes can be freed by
// edits made through other objects (a category removed while a Row of it
// is held), so every object checks, before it touches its node, that the
// node is still in the tree: cheaply, by a generation count that every
// removal raises, and after a removal by looking for the node again.
#include "vesk_binding.h"

#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <type_traits>
#include <string_view>
#include <vector>

namespace vesk_python {

namespace {

// The tree: the handle and the read's stream buffer, which outlives it.
// The document shares it with the detectors made from it, so that closing
// the document frees the tree once no detector names its handle.
struct Tree {
  // Written through its address by vesk_make_handle for a new document, or taken over from
  // ReadFile after a read. Null means there is nothing to free.
  vesk_handle handle = nullptr;
  std::unique_ptr<char[]> buffer;  // the input stream's buffer

  Tree() = default;
  // Copying is deleted because two Trees with one handle would both free it.
  Tree(const Tree &) = delete;
  Tree &operator=(const Tree &) = delete;
  ~Tree() {
    // The handle is freed before the buffer is dropped, since the tree may still use the stream
    // buffer until then. A Tree whose handle was never filled in skips the call.
    if (handle)
      (void)vesk_free_handle(handle);
    buffer.reset();
  }
};

// The document: its tree (none once closed) and the generation.
struct DocState {
  // Shared with detectors through Container::detector. Resetting it here gives up only the
  // document's own share, so the tree may live on after the document is closed.
  std::shared_ptr<Tree> tree;
  // A copy of tree->handle kept apart from it, so that "closed" can be told without asking whether
  // a detector still holds the tree. The cursor inside it is shared by all objects of the
  // document.
  vesk_handle handle = nullptr;  // the tree's; null once closed
  std::string filename;
  std::vector<std::string> messages;  // what the reader logged
  // The flags given to read, or 0 for a new document. Document::write takes its default flags from
  // them.
  int read_flags = 0;
  // Raised before each removal of a block, frame, category or column, and on close. Deleting a row
  // leaves it alone, because rows are positions in columns and not nodes that a NodeRef could
  // hold. New code that frees nodes must raise it too, or held objects would use their old
  // pointers unchecked.
  unsigned long generation = 0;

  DocState() = default;
  DocState(const DocState &) = delete;
  DocState &operator=(const DocState &) = delete;

  // Every object of the document looks for its node again after a new
  // generation, and finds the document closed.
  void close() {
    // Raising the generation sends every NodeRef through root() on its next use, and there
    // checked_handle() throws the "closed" error. The NodeRef does not record the new generation
    // in that case, so it goes on throwing on later uses.
    ++generation;
    handle = nullptr;
    // Frees the tree now if nobody else shares it, otherwise when the last detector lets go.
    // Closing twice is harmless: the handle is already null and the pointer already empty.
    tree.reset();
  }
  // The gate for a closed document: root() and at() both pass through it, so code that reads
  // handle directly must know by other means that the document is open.
  vesk_handle checked_handle() const {
    if (!handle)
      throw py::value_error("the document is closed");
    return handle;
  }
  // Climbs to the root from wherever the cursor stands, without moving the cursor. The result is
  // null when the library finds no root, which contains() accepts as an empty tree.
  vesk_node *root() const {
    vesk_node *root = nullptr;
    return vesk_find_parent(&root, checked_handle()->node, VESK_ROOT) == 0 ? root : nullptr;
  }
  // Puts the cursor on node and row.
  vesk_handle at(vesk_node *node, unsigned int row = 0) const {
    // The handle has one cursor for the whole document, so a method must call at() again before
    // library work on another node. Neither node nor row is checked here: callers pass a node
    // fresh from NodeRef::node() or from a search, and a row already compared with the column's
    // length.
    vesk_handle h = checked_handle();
    h->node = node;
    h->row = static_cast<int>(row);
    // The search row is set along with the row, so that no search position from an earlier call
    // stays behind.
    h->search_row = static_cast<int>(row);
    return h;
  }
};
using Doc = std::shared_ptr<DocState>;

// Turns a library error code into a Python exception that names the document's file; a code of 0
// does nothing. The text in what is built by the caller even on success.
void check_doc(int flags, const DocState &doc, const std::string &what) {
  if (flags)
    raise_error(flags, what, doc.filename);
}

// Depth-first search that compares addresses only. The node looked for may already be freed, so it
// must not be dereferenced here; only nodes reached from the tree are read.
bool contains(const vesk_node *tree, const vesk_node *node) {
  if (tree == node)
    return true;
  // A column ends the descent, because its children are cell values and not nodes. Without this
  // test the values would be followed as if they were nodes.
  if (!tree || tree->type == VESK_COLUMN)
    return false;
  for (unsigned int i = 0; i < tree->children; ++i) {
    // Children are resolved through links before they are compared, in the same way as
    // typed_children() and find_typed() resolve the nodes that they hand out, so the addresses
    // agree.
    const vesk_node *child = vesk_get_link(tree->child[i]);
    if (child && contains(child, node))
      return true;
  }
  return false;
}

const char *kind_name(VESK_NODETYPE type) {
  switch (type) {
    case VESK_DATABLOCK: return "data block";
    case VESK_SAVEFRAME: return "save frame";
    case VESK_CATEGORY: return "category";
    case VESK_COLUMN: return "column";
    default: return "node";
  }
}

// A node of the document, checked before use.
class NodeRef {
 public:
  // The members are initialised in the order of their declaration, so doc_ is already filled when
  // doc_->generation is read. The node must be live at this point: its type and name are copied
  // here, and the reference counts as checked for the current generation.
  NodeRef(Doc doc, vesk_node *node)
      : doc_(std::move(doc)), node_(node), type_(node->type), generation_(doc_->generation),
        name_(node->name ? node->name : "") {}

  // With an unchanged generation this costs one comparison. After a change the tree is searched
  // once, and the new generation is recorded so that later calls are cheap again. Call it afresh
  // after any removal instead of keeping the raw pointer.
  vesk_node *node() const {
    if (generation_ != doc_->generation) {
      // The order of the two tests matters: node_->type may be read only once contains() has found
      // the address in the tree. The type is compared as well because a freed address can be used
      // again for a node of another kind.
      if (!contains(doc_->root(), node_) || node_->type != type_)
        raise_error(VESK_ERR_NOTFOUND,
                    std::string("the ") + kind_name(type_) + " \"" + name_ + "\" has been removed",
                    doc_->filename);
      // Recorded only after the node was found, so a removed node fails on each later use and not
      // just on the first.
      generation_ = doc_->generation;
    }
    return node_;
  }
  const Doc &doc() const { return doc_; }
  std::string name() const {
    // Reads the current name from the tree, so a rename made through another object shows here.
    vesk_node *n = node();
    return n->name ? n->name : "";
  }
  // Compares identity without checking that the node is still there, so comparing two objects does
  // not raise after a removal. Two separately made objects for one node are equal.
  bool same(const NodeRef &other) const { return node_ == other.node_ && doc_ == other.doc_; }

 private:
  Doc doc_;
  vesk_node *node_;
  VESK_NODETYPE type_;
  // Mutable because node() is const for its callers but has to note which generation it last
  // checked against.
  mutable unsigned long generation_;
  std::string name_;  // for the message when the node has gone
};

// ---- Values ----

py::str text_to_python(const char *text) {
  // Files are not always valid UTF-8; surrogate escapes keep every byte,
  // so that writing the value back loses nothing.
  PyObject *s = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)),
                                     "surrogateescape");
  if (!s)
    throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// The counterpart of text_to_python: bytes that came in as surrogate escapes go out as the same
// bytes. Other lone surrogates cannot be encoded and raise Python's own error.
std::string text_from_python(py::handle value) {
  PyObject *bytes = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape");
  if (!bytes)
    throw py::error_already_set();
  std::string out(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  // The library takes values as C strings, so a NUL inside the text would cut the value short
  // without a word.
  if (out.find('\0') != std::string::npos)
    throw py::value_error("CIF values cannot hold NUL characters");
  return out;
}

// A text field written under the line-folding protocol ("\" alone on its
// first line, "\" at the end of each line continued on the next) stands
// for the unfolded text; the tree keeps it folded, as read, and the writer
// knows it for folded text, so only what Python sees is unfolded.
std::optional<std::string> unfolded(std::string_view text) {
  size_t i = 1;
  if (text.empty() || text[0] != '\\')
    return std::nullopt;
  // Blanks between the opening backslash and the line end are allowed. Anything else on that line,
  // as in "\alpha", means ordinary text that happens to begin with a backslash.
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  if (i >= text.size() || text[i] != '\n')
    return std::nullopt;
  text.remove_prefix(i + 1);
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // find gives npos when no newline is left, and min turns that into the size, which marks the
    // last line.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    const bool last = end == text.size();
    // Steps over the newline too, except on the last line, where there is none. The view in line
    // stays valid, since only the bounds of text move and not the characters.
    text.remove_prefix(last ? end : end + 1);
    // keep is the length without trailing blanks and serves only to find a backslash at the end. A
    // line that is not continued is appended whole, with its trailing blanks.
    size_t keep = line.size();
    while (keep > 0 && (line[keep - 1] == ' ' || line[keep - 1] == '\t'))
      --keep;
    if (keep > 0 && line[keep - 1] == '\\') {
      out.append(line.substr(0, keep - 1));
      continue;
    }
    out.append(line);
    // A newline is put back only where the text had one: "a" as the last line stays "a", while "a"
    // with a newline after it keeps that newline.
    if (!last)
      out += '\n';
  }
  return out;
}

// Asks about the cell under the cursor, so at() must have been called for it. A failed query or a
// missing type counts as not null.
bool is_null_type(vesk_handle h) {
  const char *type = nullptr;
  return vesk_get_typeofvalue(h, &type) == 0 && type && std::strcmp(type, "null") == 0;
}

// The value of a cell: text as str, "?" and "." (and an empty cell) as
// None, a binary section as a numpy array.
py::object cell_value(const Doc &doc, vesk_node *column, unsigned int row) {
  // Compared with this column's own length and not with the category's, because a short last row
  // leaves some columns shorter than others.
  if (row >= column->children)
    throw py::index_error("row " + std::to_string(row) + " out of range");
  // Binary sections are dealt with first, since they are read by node and row and do not go
  // through the text value at the cursor.
  if (vesk_is_binary(column, row)) {
    SectionInfo info;
    std::string detail;
    check_doc(describe_section(column, row, &info, &detail), *doc, detail);
    // A document can be shared between threads, so its cells are decoded
    // with the GIL held: no other thread may change the tree meanwhile.
    return decode_section(column, row, info, py::none(), doc->filename, false);
  }
  vesk_handle h = doc->at(column, row);
  const char *value = nullptr;
  check_doc(vesk_get_value(h, &value), *doc, "cannot get the value");
  // Null is decided by the library's type and not by comparing the text with "?" or ".", so the
  // reader's classification of the value is what counts.
  if (!value || is_null_type(h))
    return py::none();
  const char *type = nullptr;
  // The first character is tested first because it is cheap and rules out most values. Only a
  // value of type "text" can be folded; a quoted value or a word that begins with a backslash is
  // returned as it stands.
  if (value[0] == '\\' && vesk_get_typeofvalue(h, &type) == 0 && type &&
      std::strcmp(type, "text") == 0) {
    if (const auto text = unfolded(value))
      return text_to_python(text->c_str());
  }
  return text_to_python(value);
}

// Integers go through int and str, other numbers through float and repr, which gives the shortest
// text that reads back as the same double: 0.1 becomes "0.1". The limits of C integers do not
// apply, since the digits come from Python.
std::string number_text(py::handle value) {
  // Python's bool is a subclass of int, so without this test True would be stored as "1".
  if (py::isinstance<py::bool_>(value))
    throw py::type_error("CIF values are text, numbers, None or numpy arrays, not bool");
  // __index__ lets integer types that are not Python ints, such as numpy's, be written without a
  // decimal point: numpy.int64(7) becomes "7" and not "7.0".
  if (py::isinstance<py::int_>(value) || (!py::isinstance<py::float_>(value) &&
                                          py::hasattr(value, "__index__")))
    return py::str(py::int_(py::reinterpret_borrow<py::object>(value))).cast<std::string>();
  return py::repr(py::float_(py::reinterpret_borrow<py::object>(value))).cast<std::string>();
}

// Refuses, before anything changes, a value no cell can hold.
void check_value(py::handle value) {
  // Looks at the kind of value only. Text with a NUL or an array that cannot be stored passes here
  // and is refused later by set_cell, so callers still have to expect that to fail.
  if (value.is_none() || py::isinstance<py::str>(value) || py::isinstance<py::array>(value))
    return;
  // Accepts anything that can turn itself into an integer or a float, the same two ways that
  // number_text uses. bool offers both and has to be shut out by name.
  if (!py::isinstance<py::bool_>(value) &&
      (py::hasattr(value, "__index__") || py::hasattr(value, "__float__")))
    return;
  throw py::type_error("CIF values are text, numbers, None or numpy arrays, not " +
                       py::str(value.get_type().attr("__name__")).cast<std::string>());
}

// Stores a Python value in a cell: str as text, int and float in their
// shortest exact form, None as a cell without value ("?" when written),
// a numpy array as a binary section.
void set_cell(const Doc &doc, vesk_node *column, unsigned int row, py::handle value,
              py::object compression = py::none()) {
  if (row >= column->children)
    throw py::index_error("row " + std::to_string(row) + " out of range");
  // Puts the cursor on the cell once for the whole function; the store and set calls below all
  // write where it stands.
  vesk_handle h = doc->at(column, row);
  if (py::isinstance<py::array>(value)) {
    const py::array array = py::reinterpret_borrow<py::array>(value);
    const ArrayLayout layout = check_storable(array, "storing an array");
    // Without a named compression, integers are packed with byte offset and reals are stored
    // uncompressed. A compression given by the caller is used for either kind.
    const unsigned int code = compression.is_none()
                                  ? (layout.is_real ? VESK_COMPRESS_NONE : VESK_COMPRESS_BYTE_OFFSET)
                                  : compression_code(compression);
    check_doc(store_array(h, array, layout, code, 1, false), *doc,
              "cannot store the array with " + compression_label(code));
    return;
  }
  // Checked after the array branch, so that naming a compression for text, a number or None is an
  // error and not silently ignored.
  if (!compression.is_none())
    throw py::type_error("a compression applies only to numpy arrays");
  if (value.is_none()) {
    // A null pointer clears the cell. An empty str takes the path below instead and is stored as
    // text of length zero, so the two stay distinct in the call.
    check_doc(vesk_set_value(h, nullptr), *doc, "cannot clear the value");
    return;
  }
  std::string text;
  if (py::isinstance<py::str>(value))
    text = text_from_python(value);
  else if (py::isinstance<py::bool_>(value) || !(py::hasattr(value, "__index__") ||
                                                 py::hasattr(value, "__float__")))
    throw py::type_error("CIF values are text, numbers, None or numpy arrays, not " +
                         py::str(value.get_type().attr("__name__")).cast<std::string>());
  else
    text = number_text(value);
  // By here the value is plain text, checked and converted, so a value refused on the way has left
  // the cell as it was.
  check_doc(vesk_set_value(h, text.c_str()), *doc, "cannot set the value");
}

double cell_float(const Doc &doc, vesk_node *column, unsigned int row) {
  if (row >= column->children)
    throw py::index_error("row " + std::to_string(row) + " out of range");
  // The library does the conversion from the cell under the cursor. Text that is not a number
  // comes back as an error code and is raised with the file's name.
  vesk_handle h = doc->at(column, row);
  double number = 0;
  check_doc(vesk_get_doublevalue(h, &number), *doc, "not a real number");
  return number;
}

// The result is a C int, unlike the integers that set_cell stores, which can have any number of
// digits.
int cell_int(const Doc &doc, vesk_node *column, unsigned int row) {
  if (row >= column->children)
    throw py::index_error("row " + std::to_string(row) + " out of range");
  vesk_handle h = doc->at(column, row);
  int number = 0;
  check_doc(vesk_get_integervalue(h, &number), *doc, "not an integer");
  return number;
}

py::object cell_type(const Doc &doc, vesk_node *column, unsigned int row) {
  if (row >= column->children)
    throw py::index_error("row " + std::to_string(row) + " out of range");
  // A binary section is named here without asking the library about the cell's text, and the
  // cursor is not moved for it.
  if (vesk_is_binary(column, row))
    return py::str("bnry");
  vesk_handle h = doc->at(column, row);
  const char *type = nullptr;
  check_doc(vesk_get_typeofvalue(h, &type), *doc, "cannot classify the value");
  // A successful query without a type means an empty cell, which Python sees as None.
  if (!type)
    return py::none();
  return py::str(type);
}

// Turns a Python index into a row number. With 5 rows, -1 becomes 4 and 5 is refused; -6 becomes
// -1 and is refused too. With no rows any index fails.
unsigned int row_index(py::ssize_t index, unsigned int rows) {
  if (index < 0)
    index += rows;
  // Tested after the shift, so that an index too far below zero is caught before the cast to
  // unsigned would make it a huge row number.
  if (index < 0 || index >= static_cast<py::ssize_t>(rows))
    throw py::index_error("row " + std::to_string(index) + " out of range (" +
                          std::to_string(rows) + " rows)");
  return static_cast<unsigned int>(index);
}

// The rows of a category: those of its longest column (a loop whose last
// row is short has shorter last columns).
unsigned int category_rows(const vesk_node *category) {
  // Columns of 3, 3 and 2 cells give 3 rows. A category without columns has 0, which setitem
  // relies on to tell that a category has no rows yet.
  unsigned int rows = 0;
  for (unsigned int i = 0; i < category->children; ++i) {
    const vesk_node *column = vesk_get_link(category->child[i]);
    if (column && column->type == VESK_COLUMN && column->children > rows)
      rows = column->children;
  }
  return rows;
}

// Collects the direct children of one type in tree order, with links resolved. Children of other
// types are passed over, so positions in the result are not child numbers of the node.
std::vector<vesk_node *> typed_children(const vesk_node *node, VESK_NODETYPE type) {
  std::vector<vesk_node *> out;
  for (unsigned int i = 0; i < node->children; ++i) {
    vesk_node *child = vesk_get_link(node->child[i]);
    if (child && child->type == type)
      out.push_back(child);
  }
  return out;
}

vesk_node *find_typed(const vesk_node *node, const std::string &name, VESK_NODETYPE type) {
  vesk_node *child = nullptr;
  // Any error code counts as "not found", so callers raise their own KeyError with the name that
  // was asked for.
  if (vesk_find_typed_child(&child, node, name.c_str(), type) != 0)
    return nullptr;
  return vesk_get_link(child);
}

// "_cell.length_a" -> ("cell", "length_a"); "_foo" (no period) -> the
// category the reader makes for it, named like the item.
std::pair<std::string, std::string> split_item(const std::string &item) {
  // The length test comes first, so the empty string is refused before its first character is
  // looked at, and a lone "_" is refused with it.
  if (item.size() < 2 || item[0] != '_')
    throw py::key_error("\"" + item + "\" is not an item name (they begin with '_')");
  const size_t dot = item.find('.');
  if (dot == std::string::npos)
    return {item, item};
  // Refuses an empty part on either side of the period, as in "_.x" and "_cell.".
  if (dot == 1 || dot + 1 == item.size())
    throw py::key_error("\"" + item + "\" is not an item name");
  return {item.substr(1, dot - 1), item.substr(dot + 1)};
}

// The reverse of split_item: "cell" and "length_a" give "_cell.length_a". A column whose name
// already begins with "_" holds a whole item name without a period, so the category's name is not
// put before it.
std::string item_name(const vesk_node *category, const vesk_node *column) {
  const std::string column_name = column->name ? column->name : "";
  if (!column_name.empty() && column_name[0] == '_')
    return column_name;
  const std::string category_name = category->name ? category->name : "";
  // A category without a usable name adds nothing to the item, so the column's name alone follows
  // the underscore.
  if (category_name.empty() || category_name == "(none)")
    return "_" + column_name;
  return "_" + category_name + "." + column_name;
}

// ---- The Python classes ----

class Column;
class Row;

class Category {
 public:
  explicit Category(NodeRef ref) : ref_(std::move(ref)) {}
  const NodeRef &ref() const { return ref_; }
  const Doc &doc() const { return ref_.doc(); }
  // Fetched anew in each method, so each call checks that the category is still in the tree before
  // its children are read.
  vesk_node *node() const { return ref_.node(); }

  std::string name() const { return ref_.name(); }
  unsigned int rows() const { return category_rows(node()); }
  std::vector<std::string> column_names() const {
    std::vector<std::string> out;
    for (vesk_node *c : typed_children(node(), VESK_COLUMN))
      out.push_back(c->name ? c->name : "");
    return out;
  }
  std::vector<std::string> item_names() const {
    std::vector<std::string> out;
    vesk_node *category = node();
    for (vesk_node *c : typed_children(category, VESK_COLUMN))
      out.push_back(item_name(category, c));
    return out;
  }
  // Looks the column up by name and raises KeyError when it is missing. The pointer is good only
  // until the next removal, so it is used at once and not stored.
  vesk_node *column_node(const std::string &name) const {
    vesk_node *column = find_typed(node(), name, VESK_COLUMN);
    if (!column)
      throw py::key_error("category \"" + this->name() + "\" has no column \"" + name + "\"");
    return column;
  }
  bool has_column(const std::string &name) const {
    return find_typed(node(), name, VESK_COLUMN) != nullptr;
  }
  Column column(const std::string &name) const;
  Column new_column(const std::string &name) const;
  void remove_column(const std::string &name) const {
    vesk_node *column = column_node(name);
    // Raised after the lookup, so an unknown name changes nothing, but before the removal, so no
    // held object can trust its old check once the column is gone. If the removal fails, the only
    // cost is one more search per object.
    ++doc()->generation;
    check_doc(vesk_remove_column(doc()->at(column)), *doc(), "cannot remove column " + name);
  }
  Row row(py::ssize_t index) const;
  // Appends a row; values (a dict by column name, or a sequence in column
  // order) fill it.
  Row add_row(py::object values) const;
  void remove_row(py::ssize_t index) const {
    vesk_node *category = node();
    // The index is resolved against the longest column, so the last, short row can be removed as
    // well.
    const unsigned int r = row_index(index, category_rows(category));
    vesk_handle h = doc()->at(category);
    check_doc(vesk_delete_row(h, static_cast<int>(r)), *doc(), "cannot delete the row");
  }
  bool equals(const Category &other) const { return ref_.same(other.ref_); }
  std::string repr() const {
    return "<vesk.Category " + name() + ": " + std::to_string(rows()) + " rows of " +
           std::to_string(typed_children(node(), VESK_COLUMN).size()) + " columns>";
  }

 private:
  // The only state: a checked reference. Copies of a Category are cheap and share the document,
  // which they keep from being destroyed.
  NodeRef ref_;
};

class Column {
 public:
  explicit Column(NodeRef ref) : ref_(std::move(ref)) {}
  const Doc &doc() const { return ref_.doc(); }
  vesk_node *node() const { return ref_.node(); }
  std::string name() const { return ref_.name(); }
  std::string item() const {
    vesk_node *column = node();
    // The parent is read from a column that node() has just checked, and it lives as long as the
    // column hangs in it.
    return item_name(column->parent, column);
  }
  unsigned int size() const { return node()->children; }
  py::object get(py::ssize_t index) const {
    vesk_node *column = node();
    return cell_value(doc(), column, row_index(index, column->children));
  }
  // Copies the values into a new list, so changing the list does not write to the column.
  py::list get_slice(const py::slice &slice) const {
    size_t start = 0, stop = 0, step = 0, length = 0;
    // compute fits the slice to the column's length. For 5 values and [::-1] it gives start 4,
    // length 5 and a step of -1 held as an unsigned number; adding it wraps round, so start runs
    // 4, 3, 2, 1, 0.
    if (!slice.compute(size(), &start, &stop, &step, &length))
      throw py::error_already_set();
    py::list out;
    for (size_t i = 0; i < length; ++i, start += step)
      out.append(get(static_cast<py::ssize_t>(start)));
    return out;
  }
  void set(py::ssize_t index, py::handle value) const {
    vesk_node *column = node();
    set_cell(doc(), column, row_index(index, column->children), value);
  }
  // Does what set does for an array, with a choice of compression. The type is checked up front
  // because set_cell would otherwise take text or a number here as well.
  void set_array(py::ssize_t index, py::object array, py::object compression) const {
    if (!py::isinstance<py::array>(array))
      throw py::type_error("set_array takes a numpy array");
    vesk_node *column = node();
    set_cell(doc(), column, row_index(index, column->children), array, compression);
  }
  double get_float(py::ssize_t index) const {
    vesk_node *column = node();
    return cell_float(doc(), column, row_index(index, column->children));
  }
  int get_int(py::ssize_t index) const {
    vesk_node *column = node();
    return cell_int(doc(), column, row_index(index, column->children));
  }
  py::object type(py::ssize_t index) const {
    vesk_node *column = node();
    return cell_type(doc(), column, row_index(index, column->children));
  }
  py::list values() const {
    py::list out;
    vesk_node *column = node();
    for (unsigned int r = 0; r < column->children; ++r)
      out.append(cell_value(doc(), column, r));
    return out;
  }
  // The new reference is made for the parent at the current generation, so it stands on its own
  // and stays usable when this column is removed later.
  Category category() const { return Category(NodeRef(doc(), node()->parent)); }
  std::string repr() const {
    return "<vesk.Column " + item() + ": " + std::to_string(size()) + " values>";
  }

 private:
  NodeRef ref_;
};

// A category and a row number, without a pointer to any cell. The cell is found again on each
// access, so a Row sees edits made elsewhere, and after an earlier row is deleted its number
// stands for whichever row has moved there.
class Row {
 public:
  Row(Category category, unsigned int index) : category_(std::move(category)), index_(index) {}
  unsigned int index() const { return index_; }
  // The row's cell of a column, checked to exist.
  std::pair<vesk_node *, unsigned int> cell(const std::string &name) const {
    // The lookup also checks that the category is still in the tree. The tests below then tell a
    // row that no longer exists (IndexError) from a cell missing at the end of a short row
    // (KeyError).
    vesk_node *column = category_.column_node(name);
    if (index_ >= category_rows(category_.node()))
      throw py::index_error("row " + std::to_string(index_) + " is no longer in category \"" +
                            category_.name() + "\"");
    if (index_ >= column->children)
      throw py::key_error("row " + std::to_string(index_) + " has no value in column \"" + name +
                          "\" (a short last row)");
    return {column, index_};
  }
  py::object get(const std::string &name) const {
    auto [column, row] = cell(name);
    return cell_value(category_.doc(), column, row);
  }
  void set(const std::string &name, py::handle value) const {
    auto [column, row] = cell(name);
    set_cell(category_.doc(), column, row, value);
  }
  double get_float(const std::string &name) const {
    auto [column, row] = cell(name);
    return cell_float(category_.doc(), column, row);
  }
  int get_int(const std::string &name) const {
    auto [column, row] = cell(name);
    return cell_int(category_.doc(), column, row);
  }
  py::object type(const std::string &name) const {
    auto [column, row] = cell(name);
    return cell_type(category_.doc(), column, row);
  }
  std::vector<std::string> keys() const { return category_.column_names(); }
  py::list values() const {
    py::list out;
    for (const std::string &name : keys())
      out.append(get(name));
    return out;
  }
  py::dict as_dict() const {
    py::dict out;
    // The key goes through text_to_python, so a column name that is not valid UTF-8 still becomes
    // a str, escaped in the same way as values are.
    for (const std::string &name : keys())
      out[text_to_python(name.c_str())] = get(name);
    return out;
  }
  bool has(const std::string &name) const { return category_.has_column(name); }
  const Category &category() const { return category_; }
  std::string repr() const {
    return "<vesk.Row " + std::to_string(index_) + " of " + category_.name() + ">";
  }

 private:
  Category category_;
  unsigned int index_;
};

Column Category::column(const std::string &name) const {
  return Column(NodeRef(doc(), column_node(name)));
}

Column Category::new_column(const std::string &name) const {
  if (name.empty())
    throw py::value_error("a column needs a name");
  vesk_handle h = doc()->at(node());
  check_doc(vesk_new_column(h, name.c_str()), *doc(), "cannot make column " + name);
  // The library leaves the cursor on the column it made or found, and h->node is read from there.
  // No other call that moves the cursor may come in between.
  return Column(NodeRef(doc(), h->node));
}

Row Category::row(py::ssize_t index) const {
  return Row(*this, row_index(index, rows()));
}

Row Category::add_row(py::object values) const {
  vesk_node *category = node();
  // A row exists only as cells of columns, so without a column there would be nothing to append
  // to.
  if (typed_children(category, VESK_COLUMN).empty())
    throw py::value_error("category \"" + name() + "\" has no columns to hold a row");
  // Check the values before the row exists.
  std::vector<std::pair<std::string, py::object>> cells;
  if (py::isinstance<py::dict>(values)) {
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(values)) {
      if (!py::isinstance<py::str>(key))
        throw py::type_error("a row's values are given by column name");
      check_value(value);
      const std::string column = key.cast<std::string>();
      // Called only for its KeyError: an unknown column name is reported while the category is
      // still unchanged.
      column_node(column);
      cells.emplace_back(column, py::reinterpret_borrow<py::object>(value));
    }
  } else if (!values.is_none()) {
    const std::vector<std::string> names = column_names();
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(values);
    // A sequence must give one value for each column. A dict may name fewer; the cells it leaves
    // out stay as vesk_new_row made them.
    if (static_cast<size_t>(py::len(seq)) != names.size())
      throw py::value_error("a row of category \"" + name() + "\" has " +
                            std::to_string(names.size()) + " values, not " +
                            std::to_string(py::len(seq)));
    for (size_t i = 0; i < names.size(); ++i) {
      check_value(seq[i]);
      cells.emplace_back(names[i], seq[i]);
    }
  }
  vesk_handle h = doc()->at(category);
  check_doc(vesk_new_row(h), *doc(), "cannot add a row");
  // The library leaves the cursor on the new row. Its number is copied at once, because the
  // row.set calls below move the cursor.
  const unsigned int index = static_cast<unsigned int>(h->row);
  Row row(*this, index);
  try {
    // Each set finds its column by name again. It can still fail here, for instance on text with a
    // NUL or an array that cannot be stored, which check_value lets through.
    for (const auto &[column, value] : cells)
      row.set(column, value);
  } catch (...) {
    (void)vesk_delete_row(doc()->at(category), static_cast<int>(index));
    // The half-filled row has been taken out again, so the caller sees the original error and a
    // category with as many rows as before.
    throw;
  }
  return row;
}

// A data block or a save frame: categories (and, for a block, save frames).
class Container {
 public:
  explicit Container(NodeRef ref) : ref_(std::move(ref)) {}
  const Doc &doc() const { return ref_.doc(); }
  vesk_node *node() const { return ref_.node(); }
  std::string name() const { return ref_.name(); }
  // One class serves blocks and frames, and the node's type tells them apart. Methods that make
  // sense only for a block ask here first, which also checks that the node is still in the tree.
  bool is_block() const { return node()->type == VESK_DATABLOCK; }

  void rename(const std::string &name) const {
    vesk_node *n = node();
    vesk_handle h = doc()->at(n);
    // The library has a separate rename call for each kind of node, so the type chooses. The
    // reference holds the node and not the name, so this object and others for the same node stay
    // valid.
    const int err = n->type == VESK_DATABLOCK ? vesk_set_datablockname(h, name.c_str())
                                               : vesk_set_saveframename(h, name.c_str());
    check_doc(err, *doc(), "cannot rename \"" + this->name() + "\" to \"" + name + "\"");
  }

  std::vector<Category> categories() const {
    std::vector<Category> out;
    for (vesk_node *c : typed_children(node(), VESK_CATEGORY))
      out.emplace_back(NodeRef(doc(), c));
    return out;
  }
  std::vector<Container> frames() const {
    std::vector<Container> out;
    for (vesk_node *f : typed_children(node(), VESK_SAVEFRAME))
      out.emplace_back(NodeRef(doc(), f));
    return out;
  }
  // Returns nothing for a missing category, for callers that go on without it; category() is the
  // form that raises.
  std::optional<Category> find_category(const std::string &name) const {
    if (vesk_node *c = find_typed(node(), name, VESK_CATEGORY))
      return Category(NodeRef(doc(), c));
    return std::nullopt;
  }
  Category category(const std::string &name) const {
    if (auto c = find_category(name))
      return *c;
    throw py::key_error(std::string(kind_name(node()->type)) + " \"" + this->name() +
                        "\" has no category \"" + name + "\"");
  }
  Container frame(const std::string &name) const {
    if (vesk_node *f = find_typed(node(), name, VESK_SAVEFRAME))
      return Container(NodeRef(doc(), f));
    throw py::key_error(std::string(kind_name(node()->type)) + " \"" + this->name() +
                        "\" has no save frame \"" + name + "\"");
  }
  Category new_category(const std::string &name) const {
    if (name.empty())
      throw py::value_error("a category needs a name");
    vesk_handle h = doc()->at(node());
    check_doc(vesk_new_category(h, name.c_str()), *doc(), "cannot make category " + name);
    // The cursor has been left on the category, whether it was just made or already there, so both
    // cases return a usable object.
    return Category(NodeRef(doc(), h->node));
  }
  Container new_frame(const std::string &name) const {
    if (!is_block())
      throw py::type_error("save frames are made in data blocks");
    vesk_handle h = doc()->at(node());
    check_doc(vesk_new_saveframe(h, name.c_str()), *doc(), "cannot make save frame " + name);
    return Container(NodeRef(doc(), h->node));
  }

  // Where the data block's goniometer and detector elements stand.
  py::object detector(unsigned int element, bool reference) const {
    if (!is_block())
      throw py::type_error("detectors are described in data blocks, not in save frames");
    vesk_node *block = node();
    // Passes the shared tree along with the handle, so the detector can keep the tree alive after
    // the document is closed. The handle is read without checked_handle(), because node() has
    // already thrown if the document is closed.
    return detector_of(doc()->tree, doc()->handle, block, element, reference, doc()->filename);
  }
  py::object goniometer() const {
    if (!is_block())
      throw py::type_error("goniometers are described in data blocks, not in save frames");
    vesk_node *block = node();
    return goniometer_of(doc()->handle, block, doc()->filename);
  }

  // The column of an item, or nothing.
  std::optional<Column> find_item(const std::string &item) const {
    // For an item without a period both parts are the whole name, so the first lookup is for a
    // category and a column that are both called "_foo".
    const auto [category, column] = split_item(item);
    auto c = find_category(category);
    if (c && c->has_column(column))
      return c->column(column);
    // If a loop holds "_a" and "_b", both columns are in category "_a". The lookup of "_b" finds
    // no category of that name, and this scan then finds the column in "_a".
    if (item.find('.') == std::string::npos) {
      // An item without a period inside a loop lives in the category made
      // for the loop's first item.
      for (const Category &other : categories())
        if (other.has_column(item))
          return other.column(item);
    }
    return std::nullopt;
  }
  Column item_column(const std::string &item) const {
    if (auto c = find_item(item))
      return *c;
    throw py::key_error(std::string(kind_name(node()->type)) + " \"" + name() + "\" has no item " +
                        item);
  }

  // block["_cell.length_a"]: the value of a one-row category, the Column
  // of a loop; block["cell"]: the category.
  py::object getitem(const std::string &key) const {
    if (!key.empty() && key[0] == '_') {
      Column column = item_column(key);
      // Both sizes are tested: the category must have one row and this column must have a cell in
      // it. Otherwise the Column itself is returned, which also covers a category without rows.
      if (column.category().rows() == 1 && column.size() == 1)
        return column.get(0);
      return py::cast(column);
    }
    return py::cast(category(key));
  }
  // Works in three stages: check values and row count, make what is missing, then write. On an
  // empty block, setting "_cell.length_a" to 78.1 finds nothing, makes category "cell" and column
  // "length_a", adds one row and stores "78.1".
  void setitem(const std::string &key, py::object value) const {
    const auto [category_name, column_name] = split_item(key);
    std::optional<Column> column = find_item(key);
    // Only a list or a tuple is spread over rows. A str counts as one value and not as a sequence
    // of characters, and a numpy array is stored whole as one binary section.
    const bool many = py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value);
    if (many)
      for (py::handle v : value)
        check_value(v);
    else
      check_value(value);
    // Taken from the column when there is one, because an item without a period may live in a
    // category named after another item of its loop. The name from split_item is used only for an
    // item not found.
    std::optional<Category> category;
    if (column)
      category = column->category();
    else
      category = find_category(category_name);
    const unsigned int rows = category ? category->rows() : 0;
    const size_t wanted = many ? static_cast<size_t>(py::len(value)) : 1;
    // A category that has rows keeps their number: 3 values fit 3 rows, while one value for 3 rows
    // is refused. The test comes before anything is made, so a refusal leaves no empty category or
    // column behind.
    if (rows != 0 && rows != wanted)
      throw py::value_error("category \"" + category->name() + "\" has " + std::to_string(rows) +
                            " rows; " + key + " cannot take " + std::to_string(wanted) +
                            " values");
    if (!category)
      category = new_category(category_name);
    if (!column)
      column = category->new_column(column_name);
    vesk_handle h = doc()->at(column->node());
    // Adds rows only to a category that had none, since otherwise the count already matches. An
    // empty list wants 0 rows, so the loop does not run and the column is left without values.
    for (unsigned int r = category->rows(); r < wanted; ++r)
      check_doc(vesk_new_row(h), *doc(), "cannot add a row");
    if (many) {
      const py::sequence seq = py::reinterpret_borrow<py::sequence>(value);
      for (size_t i = 0; i < wanted; ++i)
        column->set(static_cast<py::ssize_t>(i), seq[i]);
    } else {
      column->set(0, value);
    }
  }
  void delitem(const std::string &key) const {
    if (!key.empty() && key[0] == '_') {
      Column column = item_column(key);
      // Fetched before the removal, while the column can still name its parent; afterwards the
      // category could not be reached from it.
      Category category = column.category();
      ++doc()->generation;
      // column.node() searches the tree again, because the generation was raised just before, and
      // it finds the column, which is still there at that moment.
      check_doc(vesk_remove_column(doc()->at(column.node())), *doc(), "cannot remove " + key);
      // An item's category goes with its last column.
      if (typed_children(category.node(), VESK_COLUMN).empty()) {
        // A second removal needs its own new generation: category.node() in the test above has
        // already recorded the first one, and other objects may have done so too.
        ++doc()->generation;
        check_doc(vesk_remove_category(doc()->at(category.node())), *doc(),
                  "cannot remove category " + category.name());
      }
      return;
    }
    // this-> is needed because the local variable hides the method of the same name.
    Category category = this->category(key);
    ++doc()->generation;
    check_doc(vesk_remove_category(doc()->at(category.node())), *doc(),
              "cannot remove category " + key);
  }
  void remove_frame(const std::string &name) const {
    // Looked up first, so an unknown name raises KeyError before the generation changes.
    Container f = frame(name);
    ++doc()->generation;
    check_doc(vesk_remove_saveframe(doc()->at(f.node())), *doc(), "cannot remove save frame " + name);
  }
  bool contains(const std::string &key) const {
    // The length test keeps a lone "_" from reaching split_item, which would raise KeyError where
    // the "in" test should simply answer no.
    if (!key.empty() && key[0] == '_')
      return key.size() > 1 && find_item(key).has_value();
    return find_category(key).has_value();
  }
  py::object get_value(const std::string &item, py::object fallback) const {
    // The fallback also serves an item that exists but whose column has no cells, where get(0)
    // would raise IndexError. A cell that holds "?" or "." gives None and not the fallback.
    if (auto c = find_item(item); c && c->size() > 0)
      return c->get(0);
    return fallback;
  }
  std::vector<std::string> item_names() const {
    std::vector<std::string> out;
    for (const Category &c : categories())
      for (std::string &name : c.item_names())
        out.push_back(std::move(name));
    return out;
  }
  bool equals(const Container &other) const { return ref_.same(other.ref_); }
  std::string repr() const {
    return std::string(is_block() ? "<vesk.Block data_" : "<vesk.SaveFrame save_") + name() +
           ": " + std::to_string(typed_children(node(), VESK_CATEGORY).size()) + " categories>";
  }

 private:
  NodeRef ref_;
};

class Document {
 public:
  Document() : doc_(std::make_shared<DocState>()) {
    doc_->tree = std::make_shared<Tree>();
    // The library fills in the Tree's handle directly, so from the moment it exists its owner is
    // in place to free it. DocState then gets its own copy.
    check(vesk_make_handle(&doc_->tree->handle), "cannot make a handle");
    doc_->handle = doc_->tree->handle;
  }
  explicit Document(Doc doc) : doc_(std::move(doc)) {}
  const Doc &doc() const { return doc_; }

  std::vector<Container> blocks() const {
    std::vector<Container> out;
    for (vesk_node *b : typed_children(doc_->root(), VESK_DATABLOCK))
      out.emplace_back(NodeRef(doc_, b));
    return out;
  }
  Container block(py::object key) const {
    if (!py::isinstance<py::int_>(key) && !py::isinstance<py::str>(key))
      throw py::type_error("data blocks are found by name or number");
    if (py::isinstance<py::int_>(key)) {
      // A number counts blocks only, since the list leaves out any other children of the root.
      // Negative numbers count from the end: with 3 blocks, -1 is block 2.
      const std::vector<Container> all = blocks();
      const py::ssize_t n = static_cast<py::ssize_t>(all.size());
      py::ssize_t i = key.cast<py::ssize_t>();
      if (i < 0)
        i += n;
      if (i < 0 || i >= n)
        throw py::index_error("block " + std::to_string(key.cast<py::ssize_t>()) +
                              " out of range (" + std::to_string(n) + " blocks)");
      return all[static_cast<size_t>(i)];
    }
    const std::string name = key.cast<std::string>();
    if (vesk_node *b = find_typed(doc_->root(), name, VESK_DATABLOCK))
      return Container(NodeRef(doc_, b));
    throw py::key_error("no data block \"" + name + "\"");
  }
  bool contains(const std::string &name) const {
    return find_typed(doc_->root(), name, VESK_DATABLOCK) != nullptr;
  }
  Container new_block(const std::string &name) const {
    if (name.empty())
      throw py::value_error("a data block needs a name");
    // New blocks are made with the cursor on the root, and the library leaves it on the block,
    // which is read back below.
    vesk_handle h = doc_->at(doc_->root());
    check_doc(vesk_new_datablock(h, name.c_str()), *doc_, "cannot make data block " + name);
    return Container(NodeRef(doc_, h->node));
  }
  // Serves the document's detector() and goniometer(), which work on the first block. An empty
  // document gives the library's "not found" error and not an IndexError.
  Container first_block() const {
    const std::vector<Container> all = blocks();
    if (all.empty())
      raise_error(VESK_ERR_NOTFOUND, "the document holds no data block", doc_->filename);
    return all.front();
  }
  void remove_block(py::object key) const {
    Container b = block(key);
    // The block is found before this line and its node fetched after it, so that b goes through a
    // fresh check and all other objects held for the block fail on their next use.
    ++doc_->generation;
    check_doc(vesk_remove_datablock(doc_->at(b.node())), *doc_, "cannot remove data block");
  }
  void write(const std::string &path, const std::string &format, py::object encoding,
             py::object flags, bool wide) const {
    // The format is settled before the encoding, the flags and the handle are looked at, so a
    // wrong format is reported first.
    int ciforcbf;
    if (format == "cif")
      ciforcbf = VESK_OUTPUT_CIF;
    else if (format == "cbf")
      ciforcbf = VESK_OUTPUT_CBF;
    else
      throw py::value_error("format is \"cif\" or \"cbf\", not \"" + format + "\"");
    // 0 means that the caller named no encoding.
    const int enc = encoding.is_none() ? 0 : encoding_code(encoding);
    // By default the forms the file was read in (CIF 2 brackets, triple
    // quotes, retained comments) are the forms written.
    constexpr int kParseFlags = VESK_PARSE_BRACES | VESK_PARSE_PARENS | VESK_PARSE_BRACKETS |
                                VESK_PARSE_TRIPLE_QUOTES | VESK_PARSE_WS | VESK_PARSE_UTF8;
    // Only the parse flags in the mask carry over from the read: one made with PARSE_BRACKETS and
    // DIGEST_CHECK writes with PARSE_BRACKETS alone. Flags given by the caller are used as they
    // are, without the mask. A new document has no read flags, so it writes with 0.
    const int write_flags = flags.is_none() ? (doc_->read_flags & kParseFlags) : flags.cast<int>();
    std::string detail;
    const int err =
        write_atomically(doc_->checked_handle(), path, ciforcbf, write_flags, enc, wide, &detail);
    if (err)
      raise_error(err, detail, path);
  }
  FsPath filename() const { return {doc_->filename}; }
  std::string repr() const {
    // closed() is asked before blocks(), which would raise on a closed document; repr has to work
    // for one as well.
    return "<vesk.Document " + (doc_->filename.empty() ? std::string("(new)") : doc_->filename) +
           (closed() ? std::string(" (closed)>")
                     : ": " + std::to_string(blocks().size()) + " data blocks>");
  }
  // Const because only the shared state changes, not the pointer to it. Blocks, categories and
  // columns made from the document hold the same state and so are closed with it.
  void close() const { doc_->close(); }
  bool closed() const { return !doc_->handle; }

 private:
  Doc doc_;
};

// Reads into a DocState that no other thread can see yet and wraps it once it holds a tree.
// Whether it has a handle at the end decides between a document and an exception.
Document read_document(const std::string &path, int flags, bool wide, bool strict,
                       unsigned long long max_decompressed) {
  auto doc = std::make_shared<DocState>();
  doc->filename = path;
  doc->read_flags = flags;
  std::string detail;
  int err;
  {
    // The file is read and parsed without the GIL, so other Python threads can run meanwhile.
    // Nothing inside this scope may touch a Python object, which is why the error is raised only
    // after it ends.
    py::gil_scoped_release release;
    ReadFile file;
    file.set_max_decompressed(max_decompressed);
    err = file.read(path, flags, wide, &detail);
    // Copied whatever the outcome, because a non-strict read returns the messages along with the
    // tree that was built.
    doc->messages = file.messages();
    // Not strict: errors the reader logged and read past (a name too long,
    // a value without tag) leave the tree it built; anything else, such as
    // a file that cannot be read, still fails.
    if (!err || (!strict && err == VESK_ERR_FORMAT && file.handle())) {
      doc->tree = std::make_shared<Tree>();
      // The buffer moves to the Tree together with the handle, since file ends with this scope
      // while the tree goes on using what it read from.
      doc->tree->buffer = file.take_buffer();
      doc->tree->handle = file.release_handle();
      doc->handle = doc->tree->handle;
    }
  }
  // No handle means that the read failed, or that it was strict and the reader complained. With
  // strict off, a format error that still left a tree passes here and is dropped, and the messages
  // are its only trace.
  if (!doc->handle)
    raise_error(err, detail, path);
  return Document(doc);
}

template <typename Items>
py::iterator iterate(Items items) {
  // A Python list can be iterated as it is, while a C++ vector is first converted to one. Either
  // way the iterator runs over a finished copy, so edits made during a loop do not disturb the
  // iteration itself.
  if constexpr (std::is_base_of_v<py::object, Items>)
    return py::iter(items);
  else
    return py::iter(py::cast(std::move(items)));
}

}  // namespace

// Called with the module to add the classes and read(). Where a name is defined twice, as
// __getitem__ is, pybind11 tries the definitions in order and takes the first whose argument types
// fit.
void bind_tree(py::module_ &m) {
  // column[i] and column[a:b] are two overloads, told apart by int and slice. Assignment has the
  // int form alone. The iterator is made from values(), so all cells are converted when a loop
  // starts, binary sections included.
  py::class_<Column>(m, "Column", R"(The values of one item, a row each (a loop's column).

len(column), column[i] (negative from the end; a slice gives a list),
column[i] = value, iteration.  Values are str, None for "?" and ".", and
numpy arrays for binary sections.  get_float(i) and get_int(i) read a
value as a number; type(i) gives the library's type token.)")
      .def_property_readonly("name", &Column::name, "The column's name within its category.")
      .def_property_readonly("item", &Column::item, "The item name, \"_category.column\".")
      .def_property_readonly("category", &Column::category, "The category that holds the column.")
      .def("__len__", &Column::size)
      .def("__getitem__", &Column::get)
      .def("__getitem__", &Column::get_slice)
      .def("__setitem__", &Column::set)
      .def("__iter__", [](const Column &c) { return iterate(c.values()); })
      .def("values", &Column::values, "All values as a list.")
      .def("get_float", &Column::get_float, py::arg("row") = 0,
           "The value read as a real (locale-independent); FormatError when it is not one.")
      .def("get_int", &Column::get_int, py::arg("row") = 0,
           "The value read as a decimal integer.")
      .def("type", &Column::type, py::arg("row") = 0,
           "The value's type token: \"word\", \"sglq\", \"dblq\", \"text\", \"null\", \"bnry\", "
           "...; None for an empty cell.")
      .def("set_array", &Column::set_array, py::arg("row"), py::arg("array"),
           py::arg("compression") = py::none(),
           "Stores a numpy array as a binary section in the cell (byte_offset for integers and "
           "none for reals unless compression names a scheme).")
      .def("__repr__", &Column::repr);

  // Length, iteration and "in" go by column names, as for a Python mapping, and not by values.
  // They ask the category each time, so a column added later appears in a Row that is already
  // held.
  py::class_<Row>(m, "Row", R"(One row of a category, a mapping of column names to values.

row["column"], row["column"] = value, keys(), values(), items(), dict(row),
"column" in row; get_float(name), get_int(name), type(name).)")
      .def_property_readonly("index", &Row::index, "The row's number in its category, from 0.")
      .def_property_readonly("category", &Row::category, "The category that holds the row.")
      .def("__getitem__", &Row::get)
      .def("__setitem__", &Row::set)
      .def("__contains__", &Row::has)
      .def("__len__", [](const Row &r) { return r.keys().size(); })
      .def("__iter__", [](const Row &r) { return iterate(r.keys()); })
      .def("keys", &Row::keys, "The column names.")
      .def("values", &Row::values, "The values, in column order.")
      .def("items", [](const Row &r) { return r.as_dict().attr("items")(); },
           "(column, value) pairs.")
      .def("as_dict", &Row::as_dict, "The row as a dict.")
      .def("get_float", &Row::get_float, py::arg("name"), "A value read as a real.")
      .def("get_int", &Row::get_int, py::arg("name"), "A value read as an integer.")
      .def("type", &Row::type, py::arg("name"), "A value's type token.")
      .def("__repr__", &Row::repr);

  // Subscripts and del take either a row number or a column name; the argument's type picks the
  // overload. A name used with "in" asks about columns, while iteration gives rows.
  py::class_<Category>(m, "Category", R"(A category: a table of named columns and rows.

len(category) is the number of rows; iteration gives Rows; category[i] is a
Row, category["column"] a Column; "column" in category; del category[i]
removes a row, del category["column"] a column.)")
      .def_property_readonly("name", &Category::name, "The category's name, without '_'.")
      .def_property_readonly("columns", &Category::column_names, "The column names, in order.")
      .def_property_readonly("items", &Category::item_names, "The item names of the columns.")
      .def("__len__", &Category::rows)
      .def("__iter__", [](const Category &c) {
        // A Row holds just its category and number, so building them all reads no cell. Values are
        // fetched when a Row is used.
        std::vector<Row> rows;
        for (unsigned int r = 0; r < c.rows(); ++r)
          rows.emplace_back(c, r);
        return iterate(std::move(rows));
      })
      .def("__getitem__", &Category::row)
      .def("__getitem__", &Category::column)
      .def("__contains__", &Category::has_column)
      .def("__delitem__", &Category::remove_row)
      .def("__delitem__", &Category::remove_column)
      .def("__eq__", &Category::equals)
      .def("column", &Category::column, py::arg("name"), "The Column of that name.")
      .def("new_column", &Category::new_column, py::arg("name"),
           "The column of that name, made (with empty cells) when missing.")
      .def("add_row", &Category::add_row, py::arg("values") = py::none(),
           "Appends a row, filled from a dict by column name or a sequence in column order; "
           "returns it.")
      .def("__repr__", &Category::repr);

  // Container appears in Python as Block for save frames too; is_frame and the repr tell them
  // apart. Keys that begin with "_" are items and other keys are categories, in getitem, delitem
  // and contains alike.
  py::class_<Container>(m, "Block", R"(A data block or a save frame.

block["_cell.length_a"] is the value of an item of a one-row category and
the Column of a loop's item; block["cell"] is the category.  Assigning to
block["_cell.length_a"] sets the value (a list sets a loop's column),
making the category and column when needed; del removes an item or a
category.  len(block) counts the categories, iteration gives them, "in"
tests for an item or a category name.  Names ignore case.)")
      .def_property("name", &Container::name, &Container::rename,
                    "The name (after data_ or save_); assigning renames.")
      .def_property_readonly("is_frame", [](const Container &c) { return !c.is_block(); },
                             "True for a save frame.")
      .def_property_readonly("categories", &Container::categories, "The categories, in order.")
      .def_property_readonly("frames", &Container::frames, "The save frames, in order.")
      .def_property_readonly("items", &Container::item_names,
                             "Every item name, category by category.")
      .def("__len__", [](const Container &c) { return c.categories().size(); })
      .def("__iter__", [](const Container &c) { return iterate(c.categories()); })
      .def("__getitem__", &Container::getitem)
      .def("__setitem__", &Container::setitem)
      .def("__delitem__", &Container::delitem)
      .def("__contains__", &Container::contains)
      .def("__eq__", &Container::equals)
      .def("get", &Container::get_value, py::arg("item"), py::arg("default") = py::none(),
           "The item's (first) value, or default when the item is missing.")
      .def("column", &Container::item_column, py::arg("item"), "The Column of an item.")
      .def("category", &Container::category, py::arg("name"), "The category of that name.")
      .def("frame", &Container::frame, py::arg("name"), "The save frame of that name.")
      .def("new_category", &Container::new_category, py::arg("name"),
           "The category of that name, made when missing.")
      .def("new_frame", &Container::new_frame, py::arg("name"),
           "The save frame of that name, made when missing.")
      .def("remove_frame", &Container::remove_frame, py::arg("name"), "Removes a save frame.")
      .def("detector", &Container::detector, py::arg("element") = 0, py::arg("reference") = false,
           "Where the pixels of the data block's detector element lie, a vesk.Detector (reference: "
           "at the reference settings).  It keeps the document alive; edits made afterwards do not "
           "move it.")
      .def("goniometer", &Container::goniometer,
           "The data block's goniometer at the frame's settings, a vesk.Goniometer.")
      .def("get_float", [](const Container &c, const std::string &item, py::ssize_t row) {
        // Goes through item_column, so a missing item raises KeyError, while a row out of range
        // raises IndexError from the column.
        return c.item_column(item).get_float(row);
      }, py::arg("item"), py::arg("row") = 0, "An item's value read as a real.")
      .def("get_int", [](const Container &c, const std::string &item, py::ssize_t row) {
        return c.item_column(item).get_int(row);
      }, py::arg("item"), py::arg("row") = 0, "An item's value read as an integer.")
      .def("__repr__", &Container::repr);

  // __exit__ closes the document and returns nothing, so an exception raised inside a with block
  // carries on to the caller. __enter__ returns the same object, so the name after "as" is the
  // document itself.
  py::class_<Document>(m, "Document", R"(A CIF, imgCIF or CBF file as a tree of data blocks.

vesk.read(path) reads one; Document() makes an empty one.  doc["1CBS"] or
doc[0] is a Block; len(doc), iteration over the blocks, "name" in doc,
del doc["name"]; new_block(name); write(path, ...).  The tree is freed
with the last reference to the document, or at once by close() (also on
leaving a with block), after which its objects raise ValueError.)")
      .def(py::init<>())
      .def_property_readonly("filename", &Document::filename, "The file read, or \"\".")
      .def_property_readonly("messages", [](const Document &d) { return d.doc()->messages; },
                             "The errors and warnings the reader logged, one a line "
                             "(\"error input line 12 (3) -- ...\").")
      .def_property_readonly("blocks", &Document::blocks, "The data blocks, in order.")
      .def("__len__", [](const Document &d) { return d.blocks().size(); })
      .def("__iter__", [](const Document &d) { return iterate(d.blocks()); })
      .def("__getitem__", &Document::block)
      .def("__contains__", &Document::contains)
      .def("__delitem__", &Document::remove_block)
      .def("detector",
           [](const Document &d, unsigned int element, bool reference) {
             // The block object is temporary. The detector keeps what it needs through the shared
             // tree passed on by Container::detector.
             return d.first_block().detector(element, reference);
           },
           py::arg("element") = 0, py::arg("reference") = false,
           "The first data block's Block.detector(element).")
      .def("goniometer", [](const Document &d) { return d.first_block().goniometer(); },
           "The first data block's Block.goniometer().")
      .def("new_block", &Document::new_block, py::arg("name"),
           "The data block of that name, made when missing.")
      .def("write",
           [](const Document &d, const FsPath &path, const std::string &format,
              py::object encoding, py::object flags, bool wide) {
             d.write(path.value, format, encoding, flags, wide);
           },
           py::arg("path"), py::arg("format") = "cif",
           py::arg("encoding") = py::none(), py::arg("flags") = py::none(),
           py::arg("wide") = false,
           R"(Writes the document to path (the file appears only once it is whole).

format: "cif" (binary sections in a text encoding, base64 unless encoding
names another) or "cbf" (binary sections raw).  flags: the writer's
header, digest and parse flags (vesk.HDR_MIME, vesk.DIGEST_CHECK,
vesk.PARSE_BRACKETS, ...); by default the parse flags the file was read
with.  wide: lines of up to 2048 columns instead of 80.)")
      .def("close", &Document::close,
           "Frees the tree now; the document's objects then raise ValueError.  Detectors made "
           "from it keep working (the tree goes when the last of them is closed).")
      .def_property_readonly("closed", &Document::closed, "True once closed.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](const Document &d, py::args) { d.close(); })
      .def("__repr__", &Document::repr);

  m.def("read",
        [](const FsPath &path, int flags, bool wide, bool strict, py::object max_decompressed) {
          // The size limit is turned into a plain number here, while the GIL is held, because
          // read_document gives the GIL up before it uses the limit.
          return read_document(path.value, flags, wide, strict, max_decompressed_argument(max_decompressed));
        },
        py::arg("path"), py::arg("flags") = 0, py::arg("wide") = false,
        py::arg("strict") = true, py::kw_only(), py::arg("max_decompressed") = py::none(),
        R"(Reads a CIF, imgCIF or CBF file into a Document.

flags: the reader's flags (vesk.PARSE_BRACKETS and the other CIF 2 forms,
vesk.PARSE_WS to keep comments, vesk.DIGEST_CHECK); wide: lines of up to
2048 columns.  Binary sections are decoded only when their values are
asked for.  Raises FormatError (with the reader's first complaint and
its line) for a malformed file; with strict=False the tree the reader
built past its complaints comes back instead, and doc.messages lists
them.  max_decompressed bounds the decompressed size of a compressed file
(gzip, bzip2 or xz): bytes or a size such as "512M"; by default the
environment's VESK_MAX_DECOMPRESSED, as for the vesk tool, else 16 GiB.)");
}

}  // namespace vesk_python
