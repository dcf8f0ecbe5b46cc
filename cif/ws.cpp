// Writing retained whitespace and comments back as comment lines.
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "detail/cif_write_out.h"
#include "detail/cif_ws.h"
#include "internal/vesk_cif_internal.h"
#include "internal/vesk_slab.h"
#include "internal/vesk_value_type.h"
#include "vesk_alloc.h"
#include "vesk_flags.h"
#include "vesk_string.h"
#include "vesk_handle.h"
#include "vesk_tree.h"
#include "vesk_ws.h"

namespace {

using namespace vesk::detail;

// ---- The stored form of a record ----
//
// The lexer collects, for every token, the column at which the layout
// before it starts and that layout: "12:" and the blanks, line ends and
// comments, the records of successive tokens joined by ",".  Inside a
// bracketed value it adds "," between items and "(" with a column mark
// where a nested list opens, ")" where one closes.  Stored, the text is a
// parenthesised list: each segment of it between the separators becomes a
// quoted string, or a text field when it holds a line end or a comment.

bool is_segment_end(char c) { return c == ',' || c == ')' || c == ']' || c == '}'; }
bool closes_quote_at(std::string_view s, size_t i) {
  return i + 1 >= s.size() || is_segment_end(s[i + 1]) || s[i + 1] == ' ' || s[i + 1] == '\t' ||
         s[i + 1] == '\n' || s[i + 1] == '\r';
}

// The end of the segment that starts at `from`: the next separator outside
// a comment, or the end of the text.
size_t segment_end(std::string_view s, size_t from) {
  size_t i = from;
  while (i < s.size() && !is_segment_end(s[i])) {
    if (s[i] == '#') {
      const size_t eol = s.find('\n', i);
      i = eol == std::string_view::npos ? s.size() : eol + 1;
    } else {
      ++i;
    }
  }
  return i;
}

void convert_segment(std::string_view seg, std::string &out) {
  bool single_closing = false, double_closing = false, text = false, fold = false;
  for (size_t i = 0; i < seg.size(); ++i) {
    const char c = seg[i];
    if (c == '\'' && closes_quote_at(seg, i))
      single_closing = true;
    else if (c == '"' && closes_quote_at(seg, i))
      double_closing = true;
    else if (c == '\n' || c == '#')
      text = true;
    else if (c == ';' && i > 0 && seg[i - 1] == '\n')
      fold = text = true;
  }
  if (single_closing && double_closing)
    text = true;
  if (!text) {
    const char quote = double_closing ? '\'' : '"';
    out += quote;
    out += seg;
    out += quote;
    return;
  }
  const bool ends_line = !seg.empty() && seg.back() == '\n';
  const bool folded = (fold && ends_line) || !ends_line;
  out += "\n;";
  if (folded)
    out += "\\\n";
  for (size_t i = 0; i < seg.size(); ++i) {
    out += seg[i];
    if (folded && seg[i] == ';' && i > 0 && seg[i - 1] == '\n')
      out += "\\\n";
    // Every line of the field starts with a column mark, so that no line of
    // it starts with the ";" that would close it.
    if (seg[i] == '\n' && i + 1 < seg.size())
      out += "1:";
  }
  if (folded)
    out += "\\\n;\n";
  else
    out += ';';
}

// The collected text as the list value that is stored.
void convert_layout(std::string_view collected, std::string &out) {
  size_t i = 0;
  for (;;) {
    const size_t end = segment_end(collected, i);
    convert_segment(collected.substr(i, end - i), out);
    if (end >= collected.size())
      return;
    out += collected[end];
    i = end + 1;
  }
}

// The inverse: the layout before the tokens that a stored record stands
// for, without its column marks.  The segments that a bracketed value's
// inside left (they begin without a column mark) are passed over: the
// value's own text carries them.  A text that is not in the stored form
// (a record a caller set) gives false.
bool layout_of_record(std::string_view s, std::string &out) {
  size_t i = 0;
  std::string seg;
  while (i < s.size()) {
    seg.clear();
    if (s[i] == '"' || s[i] == '\'') {
      const size_t close = s.find(s[i], i + 1);
      if (close == std::string_view::npos)
        return false;
      seg.assign(s.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (s.compare(i, 2, "\n;") == 0) {
      const bool folded = s.compare(i + 2, 2, "\\\n") == 0;
      const size_t from = i + (folded ? 4 : 2);
      const size_t close = s.find(folded ? "\\\n;\n" : "\n;", from);
      if (close == std::string_view::npos)
        return false;
      const std::string_view body = s.substr(from, folded ? close - from : close + 1 - from);
      for (size_t k = 0; k < body.size(); ++k) {
        seg += body[k];
        if (body[k] == '\n' && body.compare(k + 1, 2, "1:") == 0)
          k += 2;
        else if (folded && body[k] == ';' && k > 0 && body[k - 1] == '\n' &&
                 body.compare(k + 1, 2, "\\\n") == 0)
          k += 2;
      }
      i = folded ? close + 4 : close + 2;
    } else {
      return false;
    }
    if (i < s.size()) {
      if (!is_segment_end(s[i]))
        return false;
      ++i;
    }
    size_t digits = 0;
    while (digits < seg.size() && seg[digits] >= '0' && seg[digits] <= '9')
      ++digits;
    if (digits > 0 && digits < seg.size() && seg[digits] == ':') {
      // A list or table that opens as the first item of a bracketed value
      // follows the layout before the value directly, as "(" and its own
      // column mark: the layout ends there (the value's text carries the
      // rest).  Outside comments a layout holds no "(" of its own.
      size_t end = digits + 1;
      while (end < seg.size() && seg[end] != '(') {
        if (seg[end] == '#') {
          const size_t eol = seg.find('\n', end);
          end = eol == std::string::npos ? seg.size() : eol + 1;
        } else {
          ++end;
        }
      }
      out.append(seg, digits + 1, end - digits - 1);
    }
  }
  return true;
}

// ---- Where records are kept ----

vesk_node *container_of(const vesk_node *node) {
  vesk_node *container = nullptr;
  if (vesk_find_parent(&container, node->parent, VESK_SAVEFRAME) == 0)
    return container;
  if (vesk_find_parent(&container, node->parent, VESK_DATABLOCK) == 0)
    return container;
  return nullptr;
}

// Whether name is prefix followed by rest, ignoring case.
bool is_named(const char *name, std::string_view prefix, const char *rest) {
  return name != nullptr && vesk_cistrncmp(name, prefix.data(), prefix.size()) == 0 &&
         vesk_cistrcmp(name + prefix.size(), rest) == 0;
}

// The prefix the records column of a column has before the column's name:
// "_ws" when the name begins with "_" (so that the records column is not
// named like an item of its own), else none.
std::string_view column_prefix(const char *name) {
  return name != nullptr && name[0] == '_' ? std::string_view("_ws") : std::string_view("");
}

const char *name_or_empty(const char *name) { return name != nullptr ? name : ""; }

// The child of parent of that type named prefix + rest, or null.  Records
// are made just after what they serve, so the search runs from the last
// child back.
vesk_node *records_child(const vesk_node *parent, VESK_NODETYPE type, std::string_view prefix,
                         const char *rest) {
  for (unsigned i = parent->children; i-- > 0;) {
    vesk_node *c = parent->child[i];
    if (c != nullptr && c->type == type && is_named(c->name, prefix, rest))
      return c;
  }
  return nullptr;
}

// The child of parent named prefix + rest, made when there is none.
int require_child(vesk_node **made, vesk_node *parent, VESK_NODETYPE type, std::string_view prefix,
                  const char *rest) {
  if ((*made = records_child(parent, type, prefix, rest)) != nullptr)
    return 0;
  const size_t n = std::strlen(rest);
  void *block = nullptr;
  VESK_TRY(vesk_alloc(&block, nullptr, 1, prefix.size() + n + 1));
  char *name = static_cast<char *>(block);
  if (!prefix.empty())
    std::memcpy(name, prefix.data(), prefix.size());
  std::memcpy(name + prefix.size(), rest, n + 1);
  const int err = vesk_make_new_child(made, parent, type, name);
  if (err != 0)
    vesk_free_string(nullptr, name);
  return err;
}

// The records column of a column (its records category made beside its
// category when missing).
int column_records(vesk_node *column, vesk_node **records) {
  vesk_node *container = container_of(column);
  if (container == nullptr || column->parent == nullptr)
    return VESK_ERR_NOTFOUND;
  vesk_node *category = nullptr;
  VESK_TRY(require_child(&category, container, VESK_CATEGORY, "ws__",
                         name_or_empty(column->parent->name)));
  return require_child(records, category, VESK_COLUMN, column_prefix(column->name),
                       name_or_empty(column->name));
}

// The records column for node and slot, made when missing.
int records_for(vesk_node *node, unsigned slot, vesk_node **records, unsigned *row) {
  vesk_node *category = nullptr;
  *row = 0;
  switch (node->type) {
    case VESK_DATABLOCK:
    case VESK_SAVEFRAME:
      VESK_TRY(require_child(&category, node, VESK_CATEGORY, "", "ws_"));
      return require_child(records, category, VESK_COLUMN, "",
                           slot == kLayoutBefore ? "ws_" : "epilogue");
    case VESK_CATEGORY: {
      vesk_node *container = container_of(node);
      if (container == nullptr)
        return VESK_ERR_NOTFOUND;
      VESK_TRY(require_child(&category, container, VESK_CATEGORY, "ws__", name_or_empty(node->name)));
      *row = slot;
      return require_child(records, category, VESK_COLUMN, "", "ws_");
    }
    case VESK_COLUMN:
      *row = slot;
      return column_records(node, records);
    default:
      return VESK_ERR_ARGUMENT;
  }
}

// Appends a record made for the tree of `values`: in place where the
// cells have room and the column is of that tree.  Long columns of records
// grow geometrically, as the reader's loop columns do.
int append_record(vesk_node *records, const char *value, const vesk_context *values) {
  if (records->children >= 4096 && records->children == records->child_size &&
      records->children < UINT_MAX / 2)
    (void)grow_cells(records, records->child_size + records->child_size / 2);
  if (records->children < records->child_size && records->context == values) {
    records->child[records->children++] = reinterpret_cast<vesk_node *>(const_cast<char *>(value));
    if (!is_slab_string(value))
      note_read_value(records, value);
    return 0;
  }
  return store_read_value(records, records->children, value, values);
}

// Stores the collected text raw (not yet converted) as the record at row
// of records, extending a record there.  The record is made in the slabs
// of the tree's context, as the values read are, and a record for the row
// after the last is appended in place where the cells have room (the
// records of a loop's values arrive one a value).
int store_record(vesk_node *records, unsigned row, std::string_view raw, std::string &converted) {
  if (raw.empty())
    return 0;
  converted.clear();
  const char *old = row < records->children ? reinterpret_cast<const char *>(records->child[row])
                                            : nullptr;
  if (old != nullptr) {
    if (type_of(old) != ValueType::prns)
      return VESK_ERR_FORMAT;
    converted.assign(old + 1);
    converted += ',';
  }
  convert_layout(raw, converted);
  char *value = make_value(records->context, static_cast<unsigned char>(ValueType::prns),
                           converted.size());
  if (value == nullptr)
    return VESK_ERR_ALLOC;
  std::memcpy(value + 1, converted.data(), converted.size());
  const int err = row == records->children
                      ? append_record(records, value, records->context)
                      : store_read_value(records, row, value, records->context);
  if (err != 0)
    release_value(value);
  return err;
}

// The collected text of the comment file, which is emptied.
struct Collected {
  vesk_file *file = nullptr;
  std::string_view text() const {
    return file != nullptr && file->buffer != nullptr ? std::string_view(file->buffer, file->buffer_used)
                                                      : std::string_view();
  }
  ~Collected() {
    if (file != nullptr && file->buffer != nullptr) {
      file->buffer_used = 0;
      file->buffer[0] = '\0';
    }
  }
};

int keep_layout_at(vesk_handle handle, vesk_node *node, unsigned slot) {
  if (handle == nullptr || node == nullptr)
    return VESK_ERR_ARGUMENT;
  if (handle->commentfile == nullptr || handle->commentfile->buffer_used == 0)
    return 0;
  Collected collected{handle->commentfile};
  try {
    vesk_node *records = nullptr;
    unsigned row = 0;
    VESK_TRY(records_for(node, slot, &records, &row));
    std::string converted;
    return store_record(records, row, collected.text(), converted);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

// ---- Writing records back ----

int write_logue(const vesk_node *node, vesk_file *file, int isbuffer, logue place) {
  node = vesk_get_link(node);
  if (node == nullptr || file == nullptr)
    return VESK_ERR_ARGUMENT;
  if ((file->write_headers & VESK_PARSE_WS) == 0 || node->type == VESK_ROOT)
    return 0;
  if (node->type != VESK_DATABLOCK && node->type != VESK_SAVEFRAME && node->type != VESK_CATEGORY)
    return VESK_ERR_ARGUMENT;
  const vesk_node *records = nullptr;
  if (node->type == VESK_CATEGORY) {
    // A category's own record stands before its "loop_"; what stands
    // inside and after it belongs to its columns' names and values.
    if (place != pro)
      return 0;
    records = layout_category_of(node);
    if (records != nullptr && vesk_find_typed_child(const_cast<vesk_node **>(&records), records, "ws_",
                                                    VESK_COLUMN) != 0)
      records = nullptr;
  } else {
    static constexpr const char *columns[] = {"ws_", "emlogue", "epilogue"};
    vesk_node *category = nullptr;
    vesk_node *column = nullptr;
    if (vesk_find_typed_child(&category, node, "ws_", VESK_CATEGORY) == 0 &&
        vesk_find_typed_child(&column, category, columns[place], VESK_COLUMN) == 0)
      records = column;
  }
  if (records == nullptr)
    return 0;
  // A data block's epilogue is the layout at the end of the input: no
  // token follows it, so it takes no separator.
  const bool at_end = place == epi && node->type == VESK_DATABLOCK;
  for (unsigned row = 0; row < records->children; ++row) {
    const char *value = reinterpret_cast<const char *>(records->child[row]);
    if (at_end && value != nullptr && type_of(value) == ValueType::prns) {
      bool wrote = false;
      VESK_TRY(write_layout(records, row, file, LayoutUse::end, &wrote));
      continue;
    }
    VESK_TRY(vesk_write_ws_value(const_cast<vesk_node *>(records), row, file, isbuffer, place));
  }
  return 0;
}

// Starts a comment line when the writer is at the start of a line and the
// text does not begin one itself.
int open_comment(vesk_file *file, char next) {
  // Text "note" at column 0 becomes "#note", while "# note" keeps its single mark. Callers about
  // to write a delimiter pass '\0', which always asks for the mark at a line start.
  if (file->column == 0 && next != '#')
    return out_char(file, '#');
  return 0;
}

}  // namespace

extern "C" {

VESK_API int vesk_write_ws_prologue(const vesk_node *node, vesk_file *file, int isbuffer) {
  return write_logue(node, file, isbuffer, pro);
}

VESK_API int vesk_write_ws_emlogue(const vesk_node *node, vesk_file *file, int isbuffer) {
  return write_logue(node, file, isbuffer, em);
}

VESK_API int vesk_write_ws_epilogue(const vesk_node *node, vesk_file *file, int isbuffer) {
  return write_logue(node, file, isbuffer, epi);
}

VESK_API int vesk_write_ws_value(vesk_node *column, unsigned int row, vesk_file *file, int,
                                 logue) {
  column = vesk_get_link(column);
  if (column == nullptr || file == nullptr || column->type != VESK_COLUMN)
    return VESK_ERR_ARGUMENT;
  if (row >= column->children)
    return VESK_ERR_NOTFOUND;
  char *value = reinterpret_cast<char *>(column->child[row]);
  if (value == nullptr)
    return 0;
  VESK_TRY(vesk_value_type(value));
  if (!is_text_type(type_of(value)))
    return VESK_ERR_ARGUMENT;
  // A record the reader stored is the layout it stands for; anything else
  // is written as comment lines.
  if (type_of(value) == ValueType::prns) {
    bool wrote = false;
    return write_layout(column, row, file, LayoutUse::token, &wrote);
  }
  return vesk_write_ws_ascii(value, file);
}

VESK_API int vesk_write_ws_ascii(const char *string, vesk_file *file) {
  if (string == nullptr || file == nullptr)
    return VESK_ERR_ARGUMENT;
  const ValueType type = type_of(string);
  if (!is_typed(type))
    return 0;
  if (!is_text_type(type))
    return VESK_ERR_ARGUMENT;
  const unsigned limit = file->columnlimit > 8 ? file->columnlimit : 8;
  const std::string_view text(string + 1);
  char close = '\0';
  if (type == ValueType::bkts || type == ValueType::brcs || type == ValueType::prns) {
    const char open = type == ValueType::bkts ? '[' : type == ValueType::brcs ? '{' : '(';
    close = type == ValueType::bkts ? ']' : type == ValueType::brcs ? '}' : ')';
    VESK_TRY(open_comment(file, '\0'));
    VESK_TRY(out_char(file, open));
  }
  for (const char c : text) {
    if (c == '\n') {
      VESK_TRY(out_char(file, '\n'));
      continue;
    }
    const bool blank = c == ' ' || c == '\t';
    // A line is broken where the next character would reach the limit; a
    // blank there is replaced by the line end.
    if (file->column + 1 >= limit) {
      VESK_TRY(out_char(file, '\n'));
      if (blank)
        continue;
    }
    VESK_TRY(open_comment(file, c));
    VESK_TRY(out_char(file, c));
  }
  if (close != '\0') {
    if (file->column + 1 >= limit)
      VESK_TRY(out_char(file, '\n'));
    VESK_TRY(open_comment(file, '\0'));
    VESK_TRY(out_char(file, close));
  }
  VESK_TRY(out_line_end(file));
  return vesk_flush_characters(file);
}

}  // extern "C"

// ---- Collecting whitespace while reading ----

extern "C" {

VESK_API int vesk_set_ws_column(vesk_file *commentfile, size_t columnnumber) {
  if (commentfile == nullptr || columnnumber < 1 || columnnumber > 999999998)
    return VESK_ERR_ARGUMENT;
  // Once for every token read: the digits are made here rather than by the
  // formatted output functions, which cost more than the rest of the record.
  char digits[10];
  int n = 0;
  for (size_t v = columnnumber; v != 0; v /= 10)
    digits[n++] = static_cast<char>('0' + v % 10);
  while (n > 0)
    VESK_TRY(vesk_save_character(commentfile, digits[--n]));
  return vesk_save_character(commentfile, ':');
}

}  // extern "C"

namespace vesk::detail {

int keep_layout(vesk_handle handle, vesk_node *node, unsigned slot) {
  return keep_layout_at(handle, node, slot);
}

int take_layout(vesk_handle handle, std::string *text) {
  if (handle == nullptr || text == nullptr)
    return VESK_ERR_ARGUMENT;
  if (handle->commentfile == nullptr || handle->commentfile->buffer_used == 0)
    return 0;
  Collected collected{handle->commentfile};
  try {
    if (!text->empty())
      *text += ',';
    *text += collected.text();
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
  return 0;
}

int keep_taken_layout(vesk_node *node, unsigned slot, std::string_view text) {
  if (node == nullptr)
    return VESK_ERR_ARGUMENT;
  try {
    vesk_node *records = nullptr;
    unsigned row = 0;
    VESK_TRY(records_for(node, slot, &records, &row));
    std::string converted;
    return store_record(records, row, text, converted);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

bool holds_only_layout(const vesk_node *node) {
  if (node == nullptr || node->children == 0)
    return false;
  for (unsigned i = 0; i < node->children; ++i) {
    const vesk_node *c = node->child[i];
    if (c == nullptr || c->type != VESK_CATEGORY || !is_layout_category(c))
      return false;
  }
  return true;
}

bool is_layout_category(const vesk_node *category) {
  const char *n = category->name;
  if (n == nullptr || vesk_cistrncmp(n, "ws_", 3) != 0 || (n[3] != '\0' && n[3] != '_'))
    return false;
  // Only records: a category of the file's own that is named so holds
  // values of other types, and is data.
  for (unsigned i = 0; i < category->children; ++i) {
    const vesk_node *column = vesk_get_link(category->child[i]);
    if (column == nullptr || column->type != VESK_COLUMN)
      return false;
    for (unsigned row = 0; row < column->children; ++row) {
      const char *v = reinterpret_cast<const char *>(column->child[row]);
      if (v != nullptr && type_of(v) != ValueType::prns)
        return false;
    }
  }
  return true;
}

const vesk_node *layout_category_of(const vesk_node *category) {
  const vesk_node *container = category->parent;
  if (container == nullptr)
    return nullptr;
  const char *name = name_or_empty(category->name);
  // The records category is made after the category it serves, so it is
  // looked for from there on.
  unsigned i = 0;
  while (i < container->children && container->child[i] != category)
    ++i;
  for (; i < container->children; ++i) {
    const vesk_node *c = container->child[i];
    if (c != nullptr && c->type == VESK_CATEGORY && is_named(c->name, "ws__", name))
      return c;
  }
  return records_child(container, VESK_CATEGORY, "ws__", name);
}

const vesk_node *layout_column_of(const vesk_node *records, const vesk_node *column) {
  if (records == nullptr || column == nullptr)
    return nullptr;
  return records_child(records, VESK_COLUMN, column_prefix(column->name),
                       name_or_empty(column->name));
}

int RecordCache::note(std::string_view raw, const char *record) {
  // Long layouts (comments) rarely repeat, and would keep their memory.
  if (raw.size() > 64 || record == nullptr || !is_slab_string(record))
    return 0;
  Entry &e = entries_[slot(raw)];
  try {
    e.raw.assign(raw);
  } catch (...) {
    e.record = nullptr;
    return VESK_ERR_ALLOC;
  }
  e.record = record;
  return 0;
}

int records_of_column(vesk_node *column, vesk_node **records) {
  if (column == nullptr || records == nullptr || column->type != VESK_COLUMN)
    return VESK_ERR_ARGUMENT;
  try {
    return column_records(column, records);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

const char *make_new_record(std::string_view raw, vesk_context *context, RecordCache &cache,
                            std::string &converted) {
  try {
    converted.clear();
    convert_layout(raw, converted);
  } catch (...) {
    return nullptr;
  }
  char *record = make_value(context, static_cast<unsigned char>(ValueType::prns), converted.size());
  if (record == nullptr)
    return nullptr;
  std::memcpy(record + 1, converted.data(), converted.size());
  (void)cache.note(raw, record);  // a record not noted is only not shared
  return record;
}

int put_record_slow(vesk_node *records, unsigned row, const char *record,
                    const vesk_context *values) {
  if (records == nullptr || record == nullptr || records->type != VESK_COLUMN)
    return VESK_ERR_ARGUMENT;
  if (row == records->children)
    return append_record(records, record, values);
  const char *old = row < records->children ? reinterpret_cast<const char *>(records->child[row])
                                            : nullptr;
  if (old == nullptr)
    return store_read_value(records, row, record, values);
  if (type_of(old) != ValueType::prns)
    return VESK_ERR_FORMAT;
  // A record where one is already extends it.
  const size_t a = std::strlen(old + 1), b = std::strlen(record + 1);
  char *joined = make_value(records->context, static_cast<unsigned char>(ValueType::prns), a + 1 + b);
  if (joined == nullptr)
    return VESK_ERR_ALLOC;
  std::memcpy(joined + 1, old + 1, a);
  joined[1 + a] = ',';
  std::memcpy(joined + 2 + a, record + 1, b);
  const int err = store_read_value(records, row, joined, records->context);
  if (err != 0) {
    release_value(joined);
    return err;
  }
  release_value(record);
  return 0;
}

int keep_value_layout(vesk_handle handle, vesk_node **records, vesk_node *column,
                      RecordCache &cache, std::string &converted) {
  if (handle == nullptr || records == nullptr || column == nullptr ||
      column->type != VESK_COLUMN || column->children == 0)
    return VESK_ERR_ARGUMENT;
  vesk_file *file = handle->commentfile;
  if (file == nullptr || file->buffer_used == 0)
    return 0;
  Collected collected{file};
  if (*records == nullptr)
    VESK_TRY(records_of_column(column, records));
  const char *record = make_record(collected.text(), (*records)->context, cache, converted);
  if (record == nullptr)
    return VESK_ERR_ALLOC;
  // The value of row r has its record at r + 1.
  const int err = put_record(*records, column->children, record, (*records)->context);
  if (err != 0)
    release_value(record);
  return err;
}

// Room in which the records that are not in the common form are decoded,
// kept from one record to the next.
thread_local std::string layout_room;

int write_layout(const vesk_node *records, unsigned row, vesk_file *file, LayoutUse use,
                 bool *wrote) {
  *wrote = false;
  if (records == nullptr || row >= records->children)
    return 0;
  const char *value = reinterpret_cast<const char *>(records->child[row]);
  if (value == nullptr || type_of(value) != ValueType::prns)
    return 0;
  // The common record, one quoted segment of blanks after its column
  // mark, is read in place; any other is decoded into room kept from one
  // record to the next.
  std::string_view text;
  const std::string_view record(value + 1);
  size_t digits = 1;
  while (digits < record.size() && record[digits] >= '0' && record[digits] <= '9')
    ++digits;
  if (record.size() >= 4 && record[0] == '"' && record.back() == '"' && digits > 1 &&
      record[digits] == ':' &&
      record.find_first_not_of(" \t", digits + 1) == record.size() - 1) {
    text = record.substr(digits + 1, record.size() - digits - 2);
  } else {
    std::string &layout = layout_room;
    layout.clear();
    try {
      if (!layout_of_record(record, layout))
        return 0;
    } catch (...) {
      return VESK_ERR_ALLOC;
    }
    text = layout;
  }
  *wrote = true;
  // A line end that the writer has just put after a text field stands for
  // the one the layout begins with.
  if (file->column == 0 && file->line > 0 && !text.empty() && text.front() == '\n')
    text.remove_prefix(1);
  // A comment kept right after a token (the reader warned of the missing
  // blank) gets one: against the name or value written before it, it
  // would read back as part of that token.
  int err = 0;
  if (!text.empty() && text.front() == '#' && file->column != 0)
    err = out_char(file, ' ');
  if (err == 0)
    err = out_text(file, text);
  const bool separated = !text.empty() && (text.back() == ' ' || text.back() == '\t' ||
                                            text.back() == '\n' || text.back() == '\v' ||
                                            text.back() == '\f');
  // The room a long record (a long comment) took would stay with the
  // thread: it goes once the record is out.
  if (layout_room.capacity() > (size_t{1} << 16))
    std::string().swap(layout_room);
  VESK_TRY(err);
  if (file->column != 0 && !separated) {
    // Only a record that lost its blanks ends without one; a value's writer
    // puts its own.
    *wrote = false;
    if (use == LayoutUse::token)
      return out_char(file, ' ');
  }
  return 0;
}

}  // namespace vesk::detail

extern "C" {

VESK_API int vesk_apply_ws(vesk_handle handle) {
  if (handle == nullptr || handle->node == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_node *node = vesk_get_link(handle->node);
  if (node == nullptr)
    return VESK_ERR_ARGUMENT;
  switch (node->type) {
    case VESK_DATABLOCK:
    case VESK_SAVEFRAME:
    case VESK_CATEGORY:
      return keep_layout_at(handle, node, 0);
    case VESK_COLUMN:
      // Before its name, or before its last value.
      return keep_layout_at(handle, node, node->children);
    default:
      return 0;
  }
}

}  // extern "C"

// ---- Taking bracketed values apart ----

namespace {

using vesk::detail::ValueType;

bool is_item_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_opener(char c) { return c == '[' || c == '{' || c == '('; }
bool is_closer(char c) { return c == ']' || c == '}' || c == ')'; }

// Walks the items of one list level from p to end, counting those at
// target depth; found is set to the item wanted, and more once a further
// item at that depth is met.
struct BracketScan {
  const char *end;
  size_t target_depth;
  size_t target_index;
  size_t seen = 0;  // items at the target depth met so far
  const char *found = nullptr;
  const char *found_end = nullptr;
  bool more = false;

  // The end of the quoted or triple-quoted item that starts at p.
  const char *quoted_end(const char *p) const {
    const char q = *p;
    if (end - p >= 3 && p[1] == q && p[2] == q) {
      for (const char *s = p + 3; end - s >= 3; ++s)
        if (s[0] == q && s[1] == q && s[2] == q)
          return s + 3;
      return end;
    }
    for (const char *s = p + 1; s < end; ++s)
      if (*s == q && (s + 1 == end || is_item_blank(s[1]) || s[1] == ',' || s[1] == ':' ||
                      is_closer(s[1])))
        return s + 1;
    return end;
  }

  // Scans the level from p (a table's when table is set); returns where it
  // ended (past its closer) or null when it nests too deep.
  const char *level(const char *p, size_t depth, char closer, bool table) {
    if (depth > 100)
      return nullptr;
    while (p < end) {
      const char c = *p;
      if (is_item_blank(c) || c == ',') {
        ++p;
        continue;
      }
      if (c == '#') {
        while (p < end && *p != '\n')
          ++p;
        continue;
      }
      if (c == closer)
        return p + 1;
      const char *start = p;
      bool key = false;
      if (c == '\'' || c == '"') {
        p = quoted_end(p);
        // In a table a quoted key ends at the ":" before its value; the key
        // and the value are items of their own.
        key = table && p < end && *p == ':';
      } else if (is_opener(c)) {
        const char inner = c == '[' ? ']' : c == '{' ? '}' : ')';
        p = level(p + 1, depth + 1, inner, c == '{');
        if (p == nullptr)
          return nullptr;
      } else {
        // A word runs to a blank, a separator or a bracket; a ":" inside it
        // (a time, a URL) is part of it.
        while (p < end && !is_item_blank(*p) && *p != ',' && !is_closer(*p) && !is_opener(*p))
          ++p;
        if (p == start)  // a stray closer
          ++p;
      }
      if (depth == target_depth) {
        if (seen == target_index) {
          found = start;
          found_end = p;
        } else if (seen > target_index) {
          more = true;
        }
        ++seen;
      }
      if (key)
        ++p;
    }
    return p;
  }
};

}  // namespace

extern "C" {

VESK_API int vesk_find_bracketstring(const char *string, const char *stringlimit,
                                     const char *stringtype, char **bracketstring,
                                     char **bracketstringlimit, int *more, size_t targetdepth,
                                     size_t targetindex) {
  if (bracketstring != nullptr)
    *bracketstring = nullptr;
  if (bracketstringlimit != nullptr)
    *bracketstringlimit = nullptr;
  if (string == nullptr || stringlimit == nullptr || stringtype == nullptr ||
      bracketstring == nullptr || bracketstringlimit == nullptr || more == nullptr ||
      stringlimit < string)
    return VESK_ERR_ARGUMENT;
  *more = 0;
  const ValueType type = static_cast<ValueType>(static_cast<unsigned char>(*stringtype));
  switch (type) {
    case ValueType::word:
    case ValueType::sglq:
    case ValueType::dblq:
    case ValueType::text:
    case ValueType::tdqs:
    case ValueType::tsqs:
      // The whole text is the one item, at depth 0 and at depth 1.
      if (targetdepth <= 1 && targetindex == 0) {
        *bracketstring = const_cast<char *>(string);
        *bracketstringlimit = const_cast<char *>(stringlimit);
      }
      return 0;
    case ValueType::bkts:
    case ValueType::brcs:
    case ValueType::prns:
      break;
    default:
      return VESK_ERR_ARGUMENT;
  }
  if (targetdepth == 0) {
    if (targetindex == 0) {
      *bracketstring = const_cast<char *>(string);
      *bracketstringlimit = const_cast<char *>(stringlimit);
    }
    return 0;
  }
  BracketScan scan{stringlimit, targetdepth, targetindex};
  if (scan.level(string, 1, '\0', type == ValueType::brcs) == nullptr)
    return VESK_ERR_FORMAT;
  *bracketstring = const_cast<char *>(scan.found);
  *bracketstringlimit = const_cast<char *>(scan.found_end);
  *more = scan.found != nullptr && scan.more ? 1 : 0;
  return 0;
}

}  // extern "C"
