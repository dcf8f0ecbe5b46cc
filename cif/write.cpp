// The tree writer: header lines, data blocks, save frames and categories
// as single items or loop_ tables, and the three write entry points.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "detail/cif_write_out.h"
#include "detail/cif_ws.h"
#include "internal/vesk_cif_internal.h"
#include "internal/vesk_value_type.h"
#include "internal/vesk_wiring.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_string.h"
#include "vesk_tree.h"
#include "vesk_write.h"
#include "vesk_ws.h"

namespace {

using namespace vesk::detail;

// Item names are composed into a buffer of this many characters and a
// terminator.
constexpr size_t kItemNameLimit = 80;

bool ends_with_ci(const char *name, std::string_view suffix) {
  if (name == nullptr)
    return false;
  const size_t n = std::strlen(name);
  return n >= suffix.size() &&
         vesk_cistrncmp(name + n - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// Columns such as UB[1][2] or UB[1][2]_esd are elements of an array.
bool is_array_element(const vesk_node *column) {
  return ends_with_ci(column->name, "]") || ends_with_ci(column->name, "]_esd");
}

// The first element of each row of an array starts a line of its own.
bool starts_array_row(const vesk_node *column) {
  return ends_with_ci(column->name, "[1]") || ends_with_ci(column->name, "[1]_esd");
}

unsigned rows_of(const vesk_node *column) { return column->children; }

vesk_node *child_at(const vesk_node *node, unsigned i) {
  vesk_node *child = node->child[i];
  return (child == nullptr || child->type != VESK_LINK) ? child : vesk_get_link(child);
}

bool has_dictionary(vesk_handle handle) {
  return handle != nullptr && handle->dictionary != nullptr;
}

// separated: the layout kept before the value, just written, separates it.
int write_value_unflushed(vesk_node *column, unsigned row, vesk_file *file, int isbuffer,
                          bool separated = false) {
  if (column == nullptr || file == nullptr)
    return VESK_ERR_ARGUMENT;
  if (column->type == VESK_LINK)
    column = vesk_get_link(column);
  if (column == nullptr || column->type != VESK_COLUMN)
    return VESK_ERR_ARGUMENT;
  if (row >= column->children)
    return VESK_ERR_NOTFOUND;
  char *value = reinterpret_cast<char *>(column->child[row]);
  if (value != nullptr && !is_typed(type_of(value)))
    VESK_TRY(vesk_value_type(value));
  if (is_binary_value(value))
    return hook_write_binary(column, row, file, isbuffer);
  return separated ? write_separated_ascii_value(value, file) : write_ascii_value(value, file);
}

// The item names written under each heading, gathered as a reader gathers
// them: it joins data blocks of one name, and save frames of one name in
// such a block, so that a name written twice under them reads back as a
// repeat (an error) however far apart the two stand.  Such a tree (two
// categories or columns of one name made by calls, or the tree of a read
// that reported a repeat) is refused where the name would be written the
// second time.
class WrittenNames {
 public:
  // Names written from here on belong to this block, or frame, and to the
  // others of its name.  Errors: VESK_ERR_ALLOC.
  [[nodiscard]] int enter_block(const vesk_node *block) {
    VESK_TRY(scope_of(blocks_, block->name, "", &block_));
    current_ = &block_->names;
    return 0;
  }
  [[nodiscard]] int enter_frame(const vesk_node *frame) {
    return scope_of(block().frames, frame->name, "(none)", &current_);
  }
  void leave_frame() { current_ = &block().names; }

  // Records a name as written; one written before in the same scope is
  // reported and refused with VESK_ERR_FORMAT.  Errors: VESK_ERR_ALLOC.
  [[nodiscard]] int note(const char *name, const vesk_file *file) {
    try {
      if (current_->insert(lower(name)).second)
        return 0;
    } catch (...) {
      return VESK_ERR_ALLOC;
    }
    char message[kItemNameLimit + 128];
    std::snprintf(message, sizeof message,
                  "output line %u(%u) item name \"%.80s\" written twice in one %s, which "
                  "would not read back",
                  file->line + 1, file->column + 1, name,
                  current_ == &block().names ? "data block" : "save frame");
    vesk_error(message);
    return VESK_ERR_FORMAT;
  }

 private:
  using Names = std::unordered_set<std::string>;
  struct Block {
    Names names;
    std::unordered_map<std::string, Names> frames;
  };
  // Names compare without regard to case.
  static std::string lower(const char *name) {
    std::string key(name);
    for (char &c : key)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    return key;
  }
  // The scope of the heading named so (an unnamed one is written as
  // unnamed), made when new.  Errors: VESK_ERR_ALLOC.
  template <class Scope>
  static int scope_of(std::unordered_map<std::string, Scope> &scopes, const char *name,
                      const char *unnamed, Scope **scope) {
    try {
      *scope = &scopes[lower(name != nullptr ? name : unnamed)];
    } catch (...) {
      return VESK_ERR_ALLOC;
    }
    return 0;
  }
  // A write that starts below every data block has a block of its own.
  Block &block() { return block_ != nullptr ? *block_ : loose_; }

  std::unordered_map<std::string, Block> blocks_;
  Block loose_;
  Block *block_ = nullptr;
  Names *current_ = &loose_.names;
};

int write_itemname_unflushed(vesk_handle handle, vesk_node *column, vesk_file *file,
                             WrittenNames *written = nullptr) {
  if (column == nullptr || file == nullptr)
    return VESK_ERR_ARGUMENT;
  char name[kItemNameLimit + 1];
  const int err = vesk_compose_itemname(handle, column, name, kItemNameLimit);
  if ((err & ~VESK_ERR_FORMAT) != 0)
    return err;
  if (err != 0) {
    char shown[kItemNameLimit + 1];
    if (std::strlen(name) >= kItemNameLimit)
      std::snprintf(shown, sizeof shown, "%.77s...", name);
    else
      std::snprintf(shown, sizeof shown, "%s", name);
    char message[sizeof shown + 96];
    std::snprintf(message, sizeof message,
                  "output line %u(%u) column name too long or invalid\n"
                  "         converted to \"%s\"",
                  file->line + 1, file->column + 1, shown);
    vesk_warning(message);
  }
  const char *root = name;
  if (has_dictionary(handle))
    VESK_TRY(hook_require_tag_root(handle, name, &root));
  if (root == nullptr)
    root = name;
  if (written != nullptr)
    VESK_TRY(written->note(root, file));
  return out_text(file, root);
}

// Columns of a category that are written together, as single items or as
// one loop_ table.
struct ColumnRun {
  unsigned first;  // the first column
  unsigned last;   // the column after the last
  unsigned rows;   // the rows of the run
  // A loop whose value count was not a multiple of its columns: its last
  // row ends before this column.
  unsigned last_row_end = ~0u;
  // The columns are elements of arrays (UB[1][2]): each row of an array
  // starts a line of its own.
  bool array = false;
  // With the layout kept: the row of the category's record (the layout
  // before each loop_ it was read in, in order) written before the run, or
  // none.
  unsigned record_row = ~0u;
};

// The layout kept for a category read with whitespace retention, when the
// tree is written with it: the records category, or null when the layout
// is not written (or there is none, for a category made by calls).
struct KeptLayout {
  bool on = false;                     // the file is written with its layout
  const vesk_node *records = nullptr;  // the category's records category
  // The records column of a column, or null.
  const vesk_node *of(const vesk_node *column) const {
    return records != nullptr ? layout_column_of(records, column) : nullptr;
  }
};

// Writes the record at row of records (a token's layout, or a value's when
// value is set), and, where there is none, the writer's own separator: a
// line end before a token (a blank line too when asked), nothing before a
// value, whose writer puts its own blank.
int layout_or_separator(const vesk_node *records, unsigned row, vesk_file *file, bool value,
                        bool blank_line = false) {
  bool wrote = false;
  VESK_TRY(write_layout(records, row, file, value ? LayoutUse::value : LayoutUse::token, &wrote));
  if (wrote || value)
    return 0;
  VESK_TRY(out_line_end(file));
  return blank_line ? out_char(file, '\n') : 0;
}

// The category's own record, before its loop_ or its first item name.
const vesk_node *category_record(const KeptLayout &kept) {
  vesk_node *column = nullptr;
  if (kept.records == nullptr ||
      vesk_find_typed_child(&column, kept.records, "ws_", VESK_COLUMN) != 0)
    return nullptr;
  return column;
}

// Single items: a blank line, then one item name and value to a line.
// With its layout kept, each name and value is preceded by its own.
int write_items(vesk_handle handle, const vesk_node *category, const ColumnRun &run,
                vesk_file *file, int isbuffer, const KeptLayout &kept, WrittenNames &written) {
  if (kept.on) {
    bool wrote = false;
    if (run.record_row != ~0u)
      VESK_TRY(write_layout(category_record(kept), run.record_row, file, LayoutUse::token, &wrote));
    for (unsigned row = 0; row < run.rows; ++row) {
      for (unsigned i = run.first; i < run.last; ++i) {
        vesk_node *column = child_at(category, i);
        const vesk_node *records = kept.of(column);
        VESK_TRY(layout_or_separator(row == 0 ? records : nullptr, 0, file, false,
                                     i == run.first && row == 0 && !wrote && records == nullptr));
        VESK_TRY(write_itemname_unflushed(handle, column, file, &written));
        bool wrote = false;
        VESK_TRY(write_layout(records, row + 1, file, LayoutUse::value, &wrote));
        VESK_TRY(write_value_unflushed(column, row, file, isbuffer, wrote));
      }
    }
    return 0;
  }
  VESK_TRY(out_char(file, '\n'));
  for (unsigned row = 0; row < run.rows; ++row) {
    for (unsigned i = run.first; i < run.last; ++i) {
      vesk_node *column = child_at(category, i);
      VESK_TRY(write_itemname_unflushed(handle, column, file, &written));
      VESK_TRY(write_value_unflushed(column, row, file, isbuffer));
      VESK_TRY(out_char(file, '\n'));
    }
  }
  return 0;
}

// A loop_ table: the item names, one to a line, then the rows.  Values are
// not aligned; a row runs on until a value would pass the line width.
int write_loop(vesk_handle handle, const vesk_node *category, const ColumnRun &run,
               vesk_file *file, int isbuffer, const KeptLayout &kept, WrittenNames &written) {
  const unsigned first = run.first, last = run.last, rows = run.rows;
  if (kept.on) {
    VESK_TRY(layout_or_separator(run.record_row != ~0u ? category_record(kept) : nullptr,
                                 run.record_row, file, false, true));
    VESK_TRY(out_text(file, "loop_"));
    for (unsigned i = first; i < last; ++i) {
      vesk_node *column = child_at(category, i);
      VESK_TRY(layout_or_separator(kept.of(column), 0, file, false));
      VESK_TRY(write_itemname_unflushed(handle, column, file, &written));
    }
    // The records of each column, found once for all rows.
    std::vector<const vesk_node *> records;
    try {
      records.reserve(last - first);
    } catch (...) {
      return VESK_ERR_ALLOC;
    }
    for (unsigned i = first; i < last; ++i)
      records.push_back(kept.of(child_at(category, i)));
    for (unsigned row = 0; row < rows; ++row) {
      const unsigned end = row + 1 == rows ? std::min(last, run.last_row_end) : last;
      for (unsigned i = first; i < end; ++i) {
        vesk_node *column = child_at(category, i);
        bool wrote = false;
        VESK_TRY(write_layout(records[i - first], row + 1, file, LayoutUse::value, &wrote));
        if (!wrote && (i == first || (run.array && starts_array_row(column))))
          VESK_TRY(out_line_end(file));
        VESK_TRY(write_value_unflushed(column, row, file, isbuffer, wrote));
      }
    }
    return 0;
  }
  VESK_TRY(out_text(file, "\nloop_\n"));
  for (unsigned i = first; i < last; ++i) {
    VESK_TRY(write_itemname_unflushed(handle, child_at(category, i), file, &written));
    VESK_TRY(out_char(file, '\n'));
  }
  for (unsigned row = 0; row < rows; ++row) {
    const unsigned end = row + 1 == rows ? std::min(last, run.last_row_end) : last;
    for (unsigned i = first; i < end; ++i) {
      vesk_node *column = child_at(category, i);
      if (run.array && starts_array_row(column))
        VESK_TRY(out_char(file, '\n'));
      VESK_TRY(write_value_unflushed(column, row, file, isbuffer));
    }
    VESK_TRY(out_line_end(file));
  }
  return 0;
}

// A column named with an underscore in a category named otherwise (an item
// without a period that a loop named after items of that category) is
// written under its own name, which keeps it in the category only inside
// a loop, after a column written as an item of the category; as a single
// item it would read back as a category of its own.
bool own_name_after_item(const vesk_node *category, unsigned first, unsigned last) {
  const char *k = category->name;
  if (last - first < 2 || k == nullptr || k[0] == '\0' || k[0] == '_' ||
      vesk_cistrcmp(k, "(none)") == 0)
    return false;
  const char *lead = child_at(category, first)->name;
  if (lead != nullptr && lead[0] == '_')
    return false;
  for (unsigned i = first + 1; i < last; ++i) {
    const char *n = child_at(category, i)->name;
    if (n != nullptr && n[0] == '_')
      return true;
  }
  return false;
}

int write_category_unflushed(vesk_handle handle, const vesk_node *node, vesk_file *file,
                             int isbuffer, WrittenNames &written) {
  const vesk_node *category = vesk_get_link(node);
  if (category == nullptr || file == nullptr || category->type != VESK_CATEGORY)
    return VESK_ERR_ARGUMENT;
  const unsigned columns = category->children;
  for (unsigned i = 0; i < columns; ++i)
    if (child_at(category, i) == nullptr)
      return VESK_ERR_ARGUMENT;
  KeptLayout kept;
  if ((file->write_headers & VESK_PARSE_WS) != 0) {
    // The records are the layout of the categories they serve.
    if (is_layout_category(category))
      return 0;
    kept.on = true;
    kept.records = layout_category_of(category);
  }
  // A loop read with its last row short leaves its last columns one row
  // short of the first ones.  Written again as one loop with a short last
  // row it reads back as it was; in runs, a run of columns named without
  // their category (loop items without a period) would read back as a
  // category of its own, and runs without rows would be lost.
  if (columns > 1) {
    const unsigned rows = rows_of(child_at(category, 0));
    unsigned full = 1;
    while (full < columns && rows_of(child_at(category, full)) == rows)
      ++full;
    unsigned rest = full;
    while (rest < columns && rows > 0 && rows_of(child_at(category, rest)) == rows - 1)
      ++rest;
    if (full < columns && rest == columns) {
      unsigned elements = 0;
      for (unsigned i = 0; i < columns; ++i)
        elements += is_array_element(child_at(category, i)) ? 1 : 0;
      const bool array = elements > (columns + 1) / 2 + 1;
      const ColumnRun run{.first = 0,
                          .last = columns,
                          .rows = rows,
                          .last_row_end = full,
                          .array = array,
                          .record_row = 0};
      return write_loop(handle, category, run, file, isbuffer, kept, written);
    }
  }
  // Other columns of unequal length (a malformed category) are written in
  // runs of equal length, so that every value still goes out.  A category
  // read in several loops has the layout before each kept in order: each
  // run written as a loop takes the next.
  const vesk_node *record = category_record(kept);
  unsigned next_record = 0;
  const auto has_record = [record](unsigned row) {
    return record != nullptr && row < record->children && record->child[row] != nullptr;
  };
  unsigned most_rows = 0;
  for (unsigned first = 0; first < columns;) {
    const unsigned rows = rows_of(child_at(category, first));
    most_rows = std::max(most_rows, rows);
    unsigned last = first + 1;
    for (; last < columns; ++last) {
      const unsigned r = rows_of(child_at(category, last));
      most_rows = std::max(most_rows, r);
      if (r != rows)
        break;
    }
    // Columns without rows after a run of one row (a loop read with a
    // single, short row, then named again for more items): written as that
    // loop again, with its row short, they read back as they were; as a
    // run of their own they would be lost.
    if (rows == 1 && last < columns && rows_of(child_at(category, last)) == 0) {
      unsigned rest = last;
      while (rest < columns && rows_of(child_at(category, rest)) == 0)
        ++rest;
      const ColumnRun run{.first = first, .last = rest, .rows = 1, .last_row_end = last};
      VESK_TRY(write_loop(handle, category, run, file, isbuffer, kept, written));
      first = rest;
      continue;
    }
    const unsigned group = last - first;
    bool array = false;
    if (group > 1) {
      unsigned elements = 0;
      for (unsigned i = first; i < last; ++i)
        elements += is_array_element(child_at(category, i)) ? 1 : 0;
      array = elements > (group + 1) / 2 + 1;
    }
    // A category named after its first item (the reader's category for
    // items without a period) holds several only when they came in one
    // loop; as single items each would read back as a category of its own.
    const bool items_of_one_loop = (group >= 2 && category->name != nullptr &&
                                    category->name[0] == '_') ||
                                   own_name_after_item(category, first, last);
    // A category read from a loop has the layout before its loop_ kept, and
    // is written as a loop again, whatever its rows.
    const bool was_loop = has_record(next_record);
    const bool loop = kept.records != nullptr
                          ? was_loop || most_rows >= 2 || items_of_one_loop
                          : array || items_of_one_loop || (most_rows >= 2 && (group >= 2 || rows >= 2));
    // A loop needs values: a run without rows is written as its blank line.
    ColumnRun run{.first = first, .last = last, .rows = rows, .array = array};
    if (has_record(next_record) && (first == 0 || (rows > 0 && loop)))
      run.record_row = next_record++;
    if (rows > 0 && loop)
      VESK_TRY(write_loop(handle, category, run, file, isbuffer, kept, written));
    else
      VESK_TRY(write_items(handle, category, run, file, isbuffer, kept, written));
    first = last;
  }
  return 0;
}

int write_header_lines(vesk_file *file) {
  // A file written under the CIF 2 rules says so on its first line, which
  // CIF 2 readers require.
  if ((file->write_headers & VESK_PARSE_DELIMS) != 0)
    VESK_TRY(out_text(file, "#\\#CIF_2.0\n"));
  VESK_TRY(out_text(file, "###CBF: VERSION 1.6\n"));
  const bool raw = (file->write_encoding & VESK_ENC_NONE) != 0;
  return out_text(file, raw ? "# CBF file written by Vesk v0.9.0\n"
                            : "# CIF file written by Vesk v0.9.0\n");
}

// A record column of a data block or save frame, or null.
const vesk_node *frame_record(const vesk_node *node, const char *place) {
  vesk_node *category = nullptr;
  vesk_node *column = nullptr;
  if (vesk_find_typed_child(&category, node, "ws_", VESK_CATEGORY) != 0 ||
      vesk_find_typed_child(&column, category, place, VESK_COLUMN) != 0)
    return nullptr;
  return column;
}

// A heading line for a data block or save frame; an unnamed one is written
// only when it holds something.
int write_heading(const vesk_node *node, vesk_file *file, std::string_view keyword,
                  const char *unnamed) {
  if (node->name == nullptr && node->children == 0)
    return 0;
  if ((file->write_headers & VESK_PARSE_WS) != 0) {
    // The unnamed block that keeps the comments of a text without data
    // blocks is written as its layout alone.
    if (node->name == nullptr && holds_only_layout(node))
      return 0;
    // The layout before the heading, its own or the usual blank line.
    bool wrote = false;
    VESK_TRY(write_layout(frame_record(node, "ws_"), 0, file, LayoutUse::token, &wrote));
    if (!wrote) {
      VESK_TRY(out_line_end(file));
      VESK_TRY(out_char(file, '\n'));
    }
    VESK_TRY(out_text(file, keyword));
    VESK_TRY(out_text(file, node->name != nullptr ? node->name : unnamed));
    // A heading the input did not have (the block made for what stood
    // before any) is a line of its own: no layout was kept after it.
    return node->name == nullptr ? out_line_end(file) : 0;
  }
  VESK_TRY(out_char(file, '\n'));
  VESK_TRY(out_text(file, keyword));
  VESK_TRY(out_text(file, node->name != nullptr ? node->name : unnamed));
  return out_char(file, '\n');
}

bool writable_type(VESK_NODETYPE type) {
  return type == VESK_ROOT || type == VESK_DATABLOCK || type == VESK_SAVEFRAME ||
         type == VESK_CATEGORY;
}

int write_node_tree(vesk_handle handle, const vesk_node *node, vesk_file *file,
                    int isbuffer, WrittenNames &written) {
  node = vesk_get_link(node);
  if (node == nullptr || file == nullptr || !writable_type(node->type))
    return VESK_ERR_ARGUMENT;
  const bool ws = (file->write_headers & VESK_PARSE_WS) != 0;
  // With the layout kept, a heading writes the layout before it itself, in
  // place of its blank line, and a category its own records.
  if (!ws)
    VESK_TRY(vesk_write_ws_prologue(node, file, isbuffer));
  switch (node->type) {
    case VESK_ROOT:
      if (!ws)
        VESK_TRY(write_header_lines(file));
      break;
    case VESK_DATABLOCK:
      VESK_TRY(vesk_write_datablockname(node, file));
      VESK_TRY(written.enter_block(node));
      break;
    case VESK_SAVEFRAME:
      VESK_TRY(vesk_write_saveframename(node, file));
      VESK_TRY(written.enter_frame(node));
      break;
    default:
      VESK_TRY(write_category_unflushed(handle, node, file, isbuffer, written));
      break;
  }
  VESK_TRY(vesk_write_ws_emlogue(node, file, isbuffer));
  if (node->type != VESK_CATEGORY) {
    for (unsigned i = 0; i < node->children; ++i)
      VESK_TRY(write_node_tree(handle, node->child[i], file, isbuffer, written));
    if (node->type == VESK_SAVEFRAME)
      written.leave_frame();
    // Only a frame that was opened is closed: a lone save_ would end a
    // frame that is not there.
    if (node->type == VESK_SAVEFRAME && (node->name != nullptr || node->children != 0)) {
      if (ws) {
        // The layout before the closing save_ is the frame's epilogue.
        const vesk_node *records = frame_record(node, "epilogue");
        VESK_TRY(vesk_write_ws_epilogue(node, file, isbuffer));
        if (records == nullptr) {
          VESK_TRY(out_line_end(file));
          VESK_TRY(out_char(file, '\n'));
        }
        VESK_TRY(out_text(file, "save_"));
      } else {
        VESK_TRY(out_text(file, "\nsave_\n"));
      }
    }
  }
  if (ws && node->type != VESK_SAVEFRAME)
    VESK_TRY(vesk_write_ws_epilogue(node, file, isbuffer));
  // The text ends with a line end.
  if (ws && node->type == VESK_ROOT)
    VESK_TRY(out_line_end(file));
  return vesk_flush_characters(file);
}

// What sets the three write entry points apart.
struct EntryKind {
  bool wide;  // a wide file object, whose lines may be 2048 characters long
  enum class Reach { whole_tree, cursor } reach;  // from the root, or from the cursor's node
  bool reset_refcounts;  // the dictionary's reference counts start again from zero
};
constexpr EntryKind kWriteFile{
    .wide = false, .reach = EntryKind::Reach::whole_tree, .reset_refcounts = true};
constexpr EntryKind kWriteWideFile{
    .wide = true, .reach = EntryKind::Reach::whole_tree, .reset_refcounts = false};
constexpr EntryKind kWriteLocalFile{
    .wide = false, .reach = EntryKind::Reach::cursor, .reset_refcounts = false};

int write_entry(vesk_handle handle, FILE *stream, int isbuffer, int ciforcbf, int flags,
                int encoding, const EntryKind &kind) {
  if (handle == nullptr || stream == nullptr || handle->node == nullptr)
    return VESK_ERR_ARGUMENT;
  VESK_TRY(vesk_normalize_write_flags(ciforcbf, &flags, &encoding));
  const vesk_node *start = vesk_get_link(handle->node);
  if (kind.reach == EntryKind::Reach::whole_tree)
    while (start != nullptr && start->parent != nullptr)
      start = start->parent;
  if (start == nullptr || !writable_type(start->type))
    return VESK_ERR_ARGUMENT;

  vesk_file *file = nullptr;
  VESK_TRY(kind.wide ? vesk_make_widefile(&file, stream) : vesk_make_file(&file, stream));
  file->write_headers = flags;
  file->write_encoding = encoding;

  int err = kind.reset_refcounts ? hook_reset_refcounts(handle->dictionary) : 0;
  if (err == 0) {
    WrittenNames written;
    err = write_node_tree(handle, start, file, isbuffer, written);
  }
  if (err != 0)
    err |= vesk_flush_characters(file);  // what was written stays written
  if (isbuffer == 0)
    file->stream = nullptr;
  return err | vesk_delete_fileconnection(&file);
}

}  // namespace

extern "C" {

VESK_API int vesk_write_file(vesk_handle handle, FILE *stream, int isbuffer, int ciforcbf,
                             int flags, int encoding) {
  return write_entry(handle, stream, isbuffer, ciforcbf, flags, encoding, kWriteFile);
}

VESK_API int vesk_write_widefile(vesk_handle handle, FILE *stream, int isbuffer, int ciforcbf,
                                 int flags, int encoding) {
  return write_entry(handle, stream, isbuffer, ciforcbf, flags, encoding, kWriteWideFile);
}

VESK_API int vesk_write_local_file(vesk_handle handle, FILE *stream, int isbuffer, int ciforcbf,
                                   int flags, int encoding) {
  return write_entry(handle, stream, isbuffer, ciforcbf, flags, encoding, kWriteLocalFile);
}

VESK_API int vesk_write_node(vesk_handle handle, const vesk_node *node, vesk_file *file,
                             int isbuffer) {
  WrittenNames written;
  return write_node_tree(handle, node, file, isbuffer, written);
}

VESK_API int vesk_write_datablockname(const vesk_node *datablock, vesk_file *file) {
  datablock = vesk_get_link(datablock);
  if (datablock == nullptr || file == nullptr || datablock->type != VESK_DATABLOCK)
    return VESK_ERR_ARGUMENT;
  VESK_TRY(write_heading(datablock, file, "data_", ""));
  return vesk_flush_characters(file);
}

VESK_API int vesk_write_saveframename(const vesk_node *saveframe, vesk_file *file) {
  saveframe = vesk_get_link(saveframe);
  if (saveframe == nullptr || file == nullptr || saveframe->type != VESK_SAVEFRAME)
    return VESK_ERR_ARGUMENT;
  VESK_TRY(write_heading(saveframe, file, "save_", "(none)"));
  return vesk_flush_characters(file);
}

VESK_API int vesk_write_category(vesk_handle handle, const vesk_node *category, vesk_file *file,
                                 int isbuffer) {
  WrittenNames written;
  VESK_TRY(write_category_unflushed(handle, category, file, isbuffer, written));
  return vesk_flush_characters(file);
}

VESK_API int vesk_compose_itemname(vesk_handle handle, const vesk_node *column, char *itemname,
                                   size_t limit) {
  const vesk_node *node = vesk_get_link(column);
  if (node == nullptr || itemname == nullptr || node->type != VESK_COLUMN)
    return VESK_ERR_ARGUMENT;
  vesk_node *category = nullptr;
  if (vesk_find_parent(&category, node, VESK_CATEGORY) != 0)
    return VESK_ERR_NOTFOUND;
  const char *k = category->name;
  const char *n = node->name;
  const size_t n_length = n != nullptr ? std::strlen(n) : 0;
  bool invalid;
  if (k == nullptr && n == nullptr) {
    std::snprintf(itemname, limit + 1, "_(null)");
    invalid = true;
  } else if (k != nullptr && k[0] != '\0' && vesk_cistrcmp(k, "(none)") != 0 &&
             (n == nullptr || n[0] != '_')) {
    const char *root = k;
    if (has_dictionary(handle))
      VESK_TRY(hook_require_category_root(handle, k, &root));
    if (root == nullptr)
      root = k;
    const size_t root_length = std::strlen(root);
    std::snprintf(itemname, limit + 1, "_%s.%s", root, n != nullptr ? n : "");
    invalid = root_length > 72 || root_length + n_length + 4 > 75 ||
              root_length + n_length + 2 > limit;
  } else if (n_length == 0 || (n_length == 1 && n[0] == '_')) {
    // An empty item name would leave its value standing alone, and so
    // would a lone underscore, which a reader takes for a word.
    std::snprintf(itemname, limit + 1, "_(null)");
    invalid = true;
  } else {
    std::snprintf(itemname, limit + 1, "%s", n);
    invalid = n_length > limit;
  }
  return invalid ? VESK_ERR_FORMAT : 0;
}

VESK_API int vesk_write_itemname(vesk_handle handle, vesk_node *column, vesk_file *file) {
  VESK_TRY(write_itemname_unflushed(handle, column, file));
  return vesk_flush_characters(file);
}

VESK_API int vesk_write_value(vesk_node *column, unsigned int row, vesk_file *file, int isbuffer) {
  VESK_TRY(write_value_unflushed(column, row, file, isbuffer));
  return vesk_flush_characters(file);
}

}  // extern "C"
