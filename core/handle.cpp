// The caller's handle: its tree and cursor, and the operations that make,
// find, step through, count, name, empty and remove the nodes of the tree
// and the rows of its categories.
#include <climits>
#include <cstdio>
#include <cstring>

#include "internal/vesk_core_internal.h"
#include "detail/vesk_tree_detail.h"
#include "internal/vesk_wiring.h"
#include "vesk_alloc.h"
#include "vesk_handle.h"
#include "vesk_string.h"
#include "vesk_tree.h"

namespace vesk::detail {
namespace {

// The first node of the type walking up from the cursor, the cursor itself
// included.
int enclosing(vesk_handle handle, VESK_NODETYPE type, vesk_node **node) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  return vesk_find_parent(node, handle->node, type);
}

// Categories live in the enclosing save frame when there is one, so that a
// caller who entered a save frame stays inside it until it picks another
// data block.
int category_container(vesk_handle handle, vesk_node **node) {
  int err = enclosing(handle, VESK_SAVEFRAME, node);
  // Only VESK_ERR_NOTFOUND leads on to the data block. Any other error, such as the one for a null
  // handle, goes back to the caller unchanged.
  if (err == VESK_ERR_NOTFOUND)
    err = enclosing(handle, VESK_DATABLOCK, node);
  return err;
}

// A null name is legal and gives a null copy with success, so a node can be made or renamed
// without a name. Only a null copy of a non-null name counts as VESK_ERR_ALLOC.
int copy_name(const char *name, const char **copy) {
  *copy = nullptr;
  if (name == nullptr)
    return 0;
  *copy = vesk_copy_string(nullptr, name, 0);
  return *copy != nullptr ? 0 : VESK_ERR_ALLOC;
}

// Makes (or, with reuse, reopens the last) child of that type and name; the
// caller's name is copied.
int make_named(vesk_node *parent, VESK_NODETYPE type, const char *name, bool reuse,
               vesk_node **made) {
  const char *copy = nullptr;
  VESK_TRY(copy_name(name, &copy));
  // On success the copy passes to the tree code and must not be freed here. On failure it still
  // belongs to this function, which releases it.
  const int err = reuse ? vesk_make_child(made, parent, type, copy)
                        : vesk_make_new_child(made, parent, type, copy);
  if (err != 0)
    vesk_free_string(nullptr, copy);
  return err;
}

// Renames the nearest node of the type at or above the cursor. The cursor moves up to that node
// only once the new name is in place, so a failure leaves it where it was.
int rename_enclosing(vesk_handle handle, VESK_NODETYPE type, const char *name) {
  vesk_node *node = nullptr;
  VESK_TRY(enclosing(handle, type, &node));
  const char *copy = nullptr;
  VESK_TRY(copy_name(name, &copy));
  const int err = vesk_name_node(node, copy);
  if (err != 0) {
    vesk_free_string(nullptr, copy);
    return err;
  }
  handle->node = node;
  return 0;
}

// The row count of a category: every column must have the same number of
// cells, or the table is inconsistent.
int category_rows(const vesk_node *category, unsigned int *rows) {
  bool first = true;
  unsigned int count = 0;
  // The first column that is not null sets the count and the others are held against it: 3, 3, 3
  // gives 3 rows, while 3, 3, 2 gives VESK_ERR_FORMAT. A category without columns has 0 rows. The
  // result is written only on success.
  for (unsigned int i = 0; i < category->children; ++i) {
    const vesk_node *column = category->child[i];
    if (column == nullptr)
      continue;
    if (first) {
      count = column->children;
      first = false;
    } else if (column->children != count) {
      return VESK_ERR_FORMAT;
    }
  }
  *rows = count;
  return 0;
}

// With typed false the type argument is ignored, which is why untyped callers pass VESK_UNDEFNODE.
// Null child slots are passed over in both modes.
bool wanted(const vesk_node *node, bool typed, VESK_NODETYPE type) {
  return node != nullptr && (!typed || node->type == type);
}

// The first wanted child at or after index `from`.
vesk_node *child_from(const vesk_node *parent, unsigned int from, bool typed,
                      VESK_NODETYPE type) {
  for (unsigned int i = from; i < parent->children; ++i)
    if (wanted(parent->child[i], typed, type))
      return parent->child[i];
  return nullptr;
}

// The n-th wanted child, counting wanted children only.
vesk_node *nth_child(const vesk_node *parent, unsigned int n, bool typed, VESK_NODETYPE type) {
  // For the children category, save frame, category, asking for n = 1 among categories gives the
  // third child, while an untyped n = 1 gives the save frame.
  unsigned int seen = 0;
  for (unsigned int i = 0; i < parent->children; ++i) {
    if (!wanted(parent->child[i], typed, type))
      continue;
    if (seen == n)
      return parent->child[i];
    ++seen;
  }
  return nullptr;
}

// Turns the null result of child_from or nth_child into VESK_ERR_NOTFOUND and leaves the cursor
// alone in that case. The row numbers are not touched.
int move_to(vesk_handle handle, vesk_node *node) {
  if (node == nullptr)
    return VESK_ERR_NOTFOUND;
  handle->node = node;
  return 0;
}

int report_type(vesk_node *node, VESK_NODETYPE *type) {
  if (node == nullptr)
    return VESK_ERR_NOTFOUND;
  *type = node->type;
  return 0;
}

// Steps from `node` to the next wanted child of its parent.
int step(vesk_handle handle, const vesk_node *node, bool typed, VESK_NODETYPE type,
         vesk_node **next) {
  unsigned int index = 0;
  // The search starts one past the node's own index, so the node cannot find itself again. At the
  // last wanted child the result is VESK_ERR_NOTFOUND and the cursor stays, which lets callers
  // loop until that error.
  VESK_TRY(vesk_child_index(&index, node));
  *next = child_from(node->parent, index + 1, typed, type);
  if (*next == nullptr)
    return VESK_ERR_NOTFOUND;
  handle->node = *next;
  return 0;
}

int rows_of_column(const vesk_node *column, unsigned int *rows) {
  return vesk_count_children(rows, column);
}

// Moves the current row and the start of the next search together, so a vesk_find_nextrow that
// follows tests the given row itself first.
void set_rows(vesk_handle handle, int row) {
  handle->row = row;
  handle->search_row = row;
}

}  // namespace
}  // namespace vesk::detail

// The interface functions keep the C linkage of their declarations in
// vesk_handle.h.
using namespace vesk::detail;

// ---- The handle ----

VESK_API int vesk_make_handle(vesk_handle *handle) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  void *block = nullptr;
  VESK_TRY(vesk_alloc(&block, nullptr, sizeof(vesk_handle_struct), 1));
  auto *h = static_cast<vesk_handle_struct *>(block);
  *h = vesk_handle_struct{};
  // The handle starts with a fresh root node as its cursor. If that fails, the block is released
  // and the caller's pointer is left unwritten.
  const int err = vesk_make_node(&h->node, VESK_ROOT, nullptr, nullptr);
  if (err != 0) {
    (void)vesk_free(&block, nullptr);
    return err;
  }
  h->refcount = 1;
  h->logfile = stderr;
  *handle = h;
  return 0;
}

// Gives up one reference: with a refcount of 3 the first two calls only count down and the third
// takes the handle apart. Errors are gathered with |=, so a failing step does not keep the later
// ones from running.
VESK_API int vesk_free_handle(vesk_handle handle) {
  if (handle == nullptr)
    return 0;
  if (--handle->refcount > 0)
    return 0;
  int err = 0;
  if (handle->dictionary != nullptr) {
    // The dictionary is a handle with its own count, so this drops one reference and frees it only
    // if that was the last.
    err |= vesk_free_handle(handle->dictionary);
    handle->dictionary = nullptr;
  }
  if (handle->commentfile != nullptr)
    err |= hook_free_file(&handle->commentfile);
  if (handle->evaluator != nullptr)
    err |= vesk_free(&handle->evaluator, nullptr);
  // The cursor may rest anywhere in the tree, so the root is looked up from it first; freeing
  // handle->node itself could leave the upper part of the tree behind.
  vesk_node *root = nullptr;
  if (vesk_find_parent(&root, handle->node, VESK_ROOT) == 0)
    err |= vesk_free_node(root);
  void *block = handle;
  err |= vesk_free(&block, nullptr);
  return err;
}

// The handle only stores the stream. vesk_free_handle does not close it, so closing remains the
// caller's task.
VESK_API int vesk_set_vesk_logfile(vesk_handle handle, FILE *logfile) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  handle->logfile = logfile;
  return 0;
}

// ---- Making nodes ----

namespace {

int new_node(vesk_handle handle, VESK_NODETYPE needs, VESK_NODETYPE type, const char *name,
             bool reuse) {
  vesk_node *parent = nullptr, *made = nullptr;
  // VESK_CATEGORY as the needed type does not mean a category as parent: it selects the save frame
  // or data block that holds categories. The cursor moves to the new node only after it has been
  // made.
  VESK_TRY(needs == VESK_CATEGORY ? category_container(handle, &parent)
                                  : enclosing(handle, needs, &parent));
  VESK_TRY(make_named(parent, type, name, reuse, &made));
  handle->node = made;
  return 0;
}

}  // namespace

// Asking again for a name that exists goes back to the last data block so named instead of adding
// a second one.
VESK_API int vesk_new_datablock(vesk_handle handle, const char *datablockname) {
  return new_node(handle, VESK_ROOT, VESK_DATABLOCK, datablockname, true);
}

// Makes a new data block even when the name is taken, so names may repeat under the root.
VESK_API int vesk_force_new_datablock(vesk_handle handle, const char *datablockname) {
  return new_node(handle, VESK_ROOT, VESK_DATABLOCK, datablockname, false);
}

// The parent is the enclosing data block even when the cursor lies in a save frame, so the new
// frame becomes a sibling of that one and is not nested in it.
VESK_API int vesk_new_saveframe(vesk_handle handle, const char *saveframename) {
  return new_node(handle, VESK_DATABLOCK, VESK_SAVEFRAME, saveframename, true);
}

VESK_API int vesk_force_new_saveframe(vesk_handle handle, const char *saveframename) {
  return new_node(handle, VESK_DATABLOCK, VESK_SAVEFRAME, saveframename, false);
}

// For the category forms, `needs` VESK_CATEGORY stands for the container.
VESK_API int vesk_new_category(vesk_handle handle, const char *categoryname) {
  // With the cursor inside a category, the search for the container goes up past it, so the new
  // category lands beside the current one.
  return new_node(handle, VESK_CATEGORY, VESK_CATEGORY, categoryname, true);
}

VESK_API int vesk_force_new_category(vesk_handle handle, const char *categoryname) {
  return new_node(handle, VESK_CATEGORY, VESK_CATEGORY, categoryname, false);
}

VESK_API int vesk_new_column(vesk_handle handle, const char *columnname) {
  vesk_node *category = nullptr, *column = nullptr;
  VESK_TRY(enclosing(handle, VESK_CATEGORY, &category));
  unsigned int rows = 0;
  // Counted before the column is made: a new column starts without cells, and counting it too
  // would make the table look inconsistent.
  VESK_TRY(category_rows(category, &rows));
  // This has to be asked before make_named, since afterwards a column of that name is there in
  // either case. The answer decides whether a failure below may free the column.
  const bool existing =
      vesk_find_last_typed_child(nullptr, category, columnname, VESK_COLUMN) == 0;
  VESK_TRY(make_named(category, VESK_COLUMN, columnname, true, &column));
  // Gives the column as many cells as the others have, which keeps the rule that category_rows
  // checks. In a category of 4 rows a new column gets 4 cells.
  int err = vesk_set_children(column, rows);
  if (err != 0) {
    // Only a column made by this call is taken away again; one that was there before holds the
    // caller's cells and stays.
    if (!existing)
      err |= vesk_free_node(column);
    return err;
  }
  handle->node = column;
  set_rows(handle, 0);
  return 0;
}

// ---- Rows ----

VESK_API int vesk_new_row(vesk_handle handle) {
  vesk_node *category = nullptr;
  VESK_TRY(enclosing(handle, VESK_CATEGORY, &category));
  unsigned int rows = 0;
  // An uneven table is refused before any column is changed, and the count is also what the undo
  // below cuts back to.
  VESK_TRY(category_rows(category, &rows));
  if (rows >= static_cast<unsigned int>(INT_MAX))
    return VESK_ERR_ARGUMENT;  // the row number would not fit the handle
  for (unsigned int k = 0; k < category->children; ++k) {
    int err = vesk_add_columnrow(category->child[k], nullptr);
    if (err != 0) {
      // Columns before k have already grown, so they are cut back to the old count. If column 2
      // fails, columns 0 and 1 lose their new cell and all lengths agree again.
      for (unsigned int j = 0; j < k; ++j)
        err |= vesk_set_children(category->child[j], rows);
      return err;
    }
  }
  // Rows are numbered from zero, so the old count is the number of the new row: a table of 5 rows
  // gets row 5.
  set_rows(handle, static_cast<int>(rows));
  return 0;
}

VESK_API int vesk_insert_row(vesk_handle handle, const int rownumber) {
  vesk_node *category = nullptr;
  VESK_TRY(enclosing(handle, VESK_CATEGORY, &category));
  unsigned int rows = 0;
  VESK_TRY(category_rows(category, &rows));
  // A row number equal to the count is allowed and appends. With 3 rows, 0 to 3 are accepted and 4
  // gives VESK_ERR_NOTFOUND.
  if (rownumber < 0 || static_cast<unsigned int>(rownumber) > rows)
    return VESK_ERR_NOTFOUND;
  const auto at = static_cast<unsigned int>(rownumber);
  for (unsigned int k = 0; k < category->children; ++k) {
    int err = vesk_insert_columnrow(category->child[k], at, nullptr);
    if (err != 0) {
      // Undoes the insertion in the columns already done by deleting the cell at the same
      // position, so that the old cells move back to their former rows.
      for (unsigned int j = 0; j < k; ++j)
        err |= vesk_delete_columnrow(category->child[j], at);
      return err;
    }
  }
  set_rows(handle, rownumber);
  return 0;
}

VESK_API int vesk_delete_row(vesk_handle handle, const int rownumber) {
  vesk_node *category = nullptr;
  VESK_TRY(enclosing(handle, VESK_CATEGORY, &category));
  unsigned int rows = 0;
  VESK_TRY(category_rows(category, &rows));
  // Unlike insertion, the row must exist here: with 3 rows only 0 to 2 are accepted.
  if (rownumber < 0 || static_cast<unsigned int>(rownumber) >= rows)
    return VESK_ERR_NOTFOUND;
  int err = 0;
  for (unsigned int k = 0; k < category->children; ++k)
    err |= vesk_delete_columnrow(category->child[k], static_cast<unsigned int>(rownumber));
  // Keeps both numbers on the rows they meant. After row 3 is deleted, a current row of 5 becomes
  // 4. A current row of 3 stays 3 and now names the row that followed the deleted one.
  if (handle->row > rownumber)
    handle->row--;
  if (handle->search_row > rownumber)
    handle->search_row--;
  return err;
}

// Deletes the current row. The row number stays the same, so calling this repeatedly removes the
// rows that follow one after another, until the number reaches the count and VESK_ERR_NOTFOUND
// comes back.
VESK_API int vesk_remove_row(vesk_handle handle) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  return vesk_delete_row(handle, handle->row);
}

// ---- Renaming ----

VESK_API int vesk_set_datablockname(vesk_handle handle, const char *datablockname) {
  return rename_enclosing(handle, VESK_DATABLOCK, datablockname);
}

VESK_API int vesk_set_saveframename(vesk_handle handle, const char *saveframename) {
  return rename_enclosing(handle, VESK_SAVEFRAME, saveframename);
}

VESK_API int vesk_set_column_name(vesk_handle handle, const char *columnname) {
  return rename_enclosing(handle, VESK_COLUMN, columnname);
}

// ---- Emptying and removing ----
// The cursor leaves the nodes to be freed first, so that it never rests on
// freed memory, even when freeing fails part way.

VESK_API int vesk_reset_datablocks(vesk_handle handle) {
  vesk_node *block = nullptr, *root = nullptr;
  const int err = enclosing(handle, VESK_DATABLOCK, &block);
  // A cursor on the root has no enclosing data block. That is no failure here: the cursor then
  // simply stays at the root.
  if (err != 0 && err != VESK_ERR_NOTFOUND)
    return err;
  VESK_TRY(enclosing(handle, VESK_ROOT, &root));
  handle->node = block != nullptr ? block : root;
  // Only the contents go. The data blocks themselves stay under the root, so a cursor placed on
  // one of them remains valid.
  for (unsigned int i = 0; i < root->children; ++i)
    VESK_TRY(vesk_set_children(root->child[i], 0));
  return 0;
}

namespace {

// Empties the node but keeps it, with its name and its place in the parent, and leaves the cursor
// on it.
int reset_enclosing(vesk_handle handle, VESK_NODETYPE type) {
  vesk_node *node = nullptr;
  VESK_TRY(enclosing(handle, type, &node));
  handle->node = node;
  return vesk_set_children(node, 0);
}

int remove_enclosing(vesk_handle handle, VESK_NODETYPE type) {
  vesk_node *node = nullptr;
  VESK_TRY(enclosing(handle, type, &node));
  // The cursor has to go to the parent before the node is freed, so a node without a parent is
  // refused.
  if (node->parent == nullptr)
    return VESK_ERR_ARGUMENT;
  handle->node = node->parent;
  return vesk_free_node(node);
}

}  // namespace

VESK_API int vesk_reset_datablock(vesk_handle handle) {
  return reset_enclosing(handle, VESK_DATABLOCK);
}

VESK_API int vesk_reset_saveframe(vesk_handle handle) {
  return reset_enclosing(handle, VESK_SAVEFRAME);
}

VESK_API int vesk_reset_category(vesk_handle handle) {
  return reset_enclosing(handle, VESK_CATEGORY);
}

VESK_API int vesk_remove_datablock(vesk_handle handle) {
  return remove_enclosing(handle, VESK_DATABLOCK);
}

VESK_API int vesk_remove_saveframe(vesk_handle handle) {
  return remove_enclosing(handle, VESK_SAVEFRAME);
}

// A category's parent is its save frame when it lies in one, else its data
// block: either way the cursor goes there.
VESK_API int vesk_remove_category(vesk_handle handle) {
  return remove_enclosing(handle, VESK_CATEGORY);
}

VESK_API int vesk_remove_column(vesk_handle handle) {
  return remove_enclosing(handle, VESK_COLUMN);
}

// ---- Stepping ----

VESK_API int vesk_rewind_datablock(vesk_handle handle) {
  vesk_node *root = nullptr;
  VESK_TRY(enclosing(handle, VESK_ROOT, &root));
  // Whatever child of the root comes first is taken, without a check of its type.
  return move_to(handle, child_from(root, 0, false, VESK_UNDEFNODE));
}

VESK_API int vesk_rewind_saveframe(vesk_handle handle) {
  vesk_node *block = nullptr;
  VESK_TRY(enclosing(handle, VESK_DATABLOCK, &block));
  return move_to(handle, child_from(block, 0, true, VESK_SAVEFRAME));
}

VESK_API int vesk_rewind_category(vesk_handle handle) {
  vesk_node *container = nullptr;
  VESK_TRY(category_container(handle, &container));
  return move_to(handle, child_from(container, 0, true, VESK_CATEGORY));
}

VESK_API int vesk_rewind_blockitem(vesk_handle handle, VESK_NODETYPE *type) {
  if (type == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_node *block = nullptr;
  VESK_TRY(enclosing(handle, VESK_DATABLOCK, &block));
  vesk_node *first = child_from(block, 0, false, VESK_UNDEFNODE);
  // The type is reported before the cursor moves; an empty data block gives VESK_ERR_NOTFOUND and
  // changes neither.
  VESK_TRY(report_type(first, type));
  handle->node = first;
  return 0;
}

VESK_API int vesk_rewind_column(vesk_handle handle) {
  vesk_node *category = nullptr;
  VESK_TRY(enclosing(handle, VESK_CATEGORY, &category));
  return move_to(handle, child_from(category, 0, false, VESK_UNDEFNODE));
}

// Needs neither a column nor any rows: it only sets the numbers, so row 0 may not exist in an
// empty table.
VESK_API int vesk_rewind_row(vesk_handle handle) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  set_rows(handle, 0);
  return 0;
}

// Works from anywhere inside a data block, since the step starts from the enclosing block and not
// from the cursor.
VESK_API int vesk_next_datablock(vesk_handle handle) {
  vesk_node *block = nullptr, *next = nullptr;
  VESK_TRY(enclosing(handle, VESK_DATABLOCK, &block));
  return step(handle, block, false, VESK_UNDEFNODE, &next);
}

VESK_API int vesk_next_saveframe(vesk_handle handle) {
  vesk_node *frame = nullptr, *next = nullptr;
  VESK_TRY(enclosing(handle, VESK_SAVEFRAME, &frame));
  return step(handle, frame, true, VESK_SAVEFRAME, &next);
}

// Steps among the children of the category's own parent and passes over save frames. It does not
// go from the last category of a save frame into the data block around it.
VESK_API int vesk_next_category(vesk_handle handle) {
  vesk_node *category = nullptr, *next = nullptr;
  VESK_TRY(enclosing(handle, VESK_CATEGORY, &category));
  return step(handle, category, true, VESK_CATEGORY, &next);
}

VESK_API int vesk_next_blockitem(vesk_handle handle, VESK_NODETYPE *type) {
  if (type == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_node *item = nullptr, *next = nullptr;
  // The save frame is tried first because a category inside one is not an item of the data block
  // itself. From such a category the step goes to the item after the whole frame.
  int err = enclosing(handle, VESK_SAVEFRAME, &item);
  if (err == VESK_ERR_NOTFOUND)
    err = enclosing(handle, VESK_CATEGORY, &item);
  VESK_TRY(err);
  VESK_TRY(step(handle, item, false, VESK_UNDEFNODE, &next));
  *type = next->type;
  return 0;
}

VESK_API int vesk_next_column(vesk_handle handle) {
  vesk_node *column = nullptr, *next = nullptr;
  VESK_TRY(enclosing(handle, VESK_COLUMN, &column));
  return step(handle, column, false, VESK_UNDEFNODE, &next);
}

VESK_API int vesk_next_row(vesk_handle handle) {
  vesk_node *column = nullptr;
  VESK_TRY(enclosing(handle, VESK_COLUMN, &column));
  unsigned int rows = 0;
  VESK_TRY(rows_of_column(column, &rows));
  // The test comes before the step. With 3 rows, a call at row 2 succeeds and leaves the row at 3,
  // and the next call gives VESK_ERR_NOTFOUND.
  if (handle->row < 0 || static_cast<unsigned int>(handle->row) >= rows)
    return VESK_ERR_NOTFOUND;
  set_rows(handle, handle->row + 1);
  return 0;
}

// ---- Selecting by number ----

VESK_API int vesk_select_datablock(vesk_handle handle, unsigned int datablock) {
  vesk_node *root = nullptr;
  VESK_TRY(enclosing(handle, VESK_ROOT, &root));
  return move_to(handle, nth_child(root, datablock, false, VESK_UNDEFNODE));
}

VESK_API int vesk_select_saveframe(vesk_handle handle, unsigned int saveframe) {
  vesk_node *block = nullptr;
  VESK_TRY(enclosing(handle, VESK_DATABLOCK, &block));
  return move_to(handle, nth_child(block, saveframe, true, VESK_SAVEFRAME));
}

VESK_API int vesk_select_category(vesk_handle handle, unsigned int category) {
  vesk_node *container = nullptr;
  VESK_TRY(category_container(handle, &container));
  return move_to(handle, nth_child(container, category, true, VESK_CATEGORY));
}

VESK_API int vesk_select_blockitem(vesk_handle handle, unsigned int item, VESK_NODETYPE *type) {
  if (type == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_node *block = nullptr;
  VESK_TRY(enclosing(handle, VESK_DATABLOCK, &block));
  vesk_node *node = nth_child(block, item, false, VESK_UNDEFNODE);
  // Nothing is written for a number past the last item, so both the caller's type and the cursor
  // keep their old values.
  VESK_TRY(report_type(node, type));
  handle->node = node;
  return 0;
}

VESK_API int vesk_select_column(vesk_handle handle, unsigned int column) {
  vesk_node *category = nullptr;
  VESK_TRY(enclosing(handle, VESK_CATEGORY, &category));
  return move_to(handle, nth_child(category, column, false, VESK_UNDEFNODE));
}

VESK_API int vesk_select_row(vesk_handle handle, unsigned int row) {
  vesk_node *column = nullptr;
  VESK_TRY(enclosing(handle, VESK_COLUMN, &column));
  unsigned int rows = 0;
  VESK_TRY(rows_of_column(column, &rows));
  // The handle stores the row as an int, so a number above INT_MAX is refused even if the column
  // were that long.
  if (row >= rows || row > static_cast<unsigned int>(INT_MAX))
    return VESK_ERR_NOTFOUND;
  set_rows(handle, static_cast<int>(row));
  return 0;
}

// ---- Finding by name or value ----

VESK_API int vesk_find_datablock(vesk_handle handle, const char *datablockname) {
  vesk_node *root = nullptr, *found = nullptr;
  VESK_TRY(enclosing(handle, VESK_ROOT, &root));
  // The cursor moves only after a match, so after a failed search the caller is still where it
  // was.
  VESK_TRY(vesk_find_child(&found, root, datablockname));
  handle->node = found;
  return 0;
}

VESK_API int vesk_find_saveframe(vesk_handle handle, const char *saveframename) {
  vesk_node *block = nullptr, *found = nullptr;
  VESK_TRY(enclosing(handle, VESK_DATABLOCK, &block));
  VESK_TRY(vesk_find_typed_child(&found, block, saveframename, VESK_SAVEFRAME));
  handle->node = found;
  // The save frame brings other tables with it, so the row number of the former one is dropped.
  set_rows(handle, 0);
  return 0;
}

VESK_API int vesk_find_category(vesk_handle handle, const char *categoryname) {
  vesk_node *container = nullptr, *found = nullptr;
  VESK_TRY(category_container(handle, &container));
  VESK_TRY(vesk_find_typed_child(&found, container, categoryname, VESK_CATEGORY));
  handle->node = found;
  set_rows(handle, 0);
  return 0;
}

VESK_API int vesk_find_column(vesk_handle handle, const char *columnname) {
  vesk_node *category = nullptr, *found = nullptr;
  VESK_TRY(enclosing(handle, VESK_CATEGORY, &category));
  VESK_TRY(vesk_find_child(&found, category, columnname));
  // The row numbers are kept on purpose of use: a caller can find a row by the value in one
  // column, go to another column, and still be on the same row.
  handle->node = found;
  return 0;
}

VESK_API int vesk_find_nextrow(vesk_handle handle, const char *value) {
  vesk_node *column = nullptr;
  VESK_TRY(enclosing(handle, VESK_COLUMN, &column));
  unsigned int rows = 0;
  VESK_TRY(rows_of_column(column, &rows));
  // After a match in the last row search_row equals the count, so the next search ends here.
  if (handle->search_row < 0 || static_cast<unsigned int>(handle->search_row) >= rows)
    return VESK_ERR_NOTFOUND;
  for (unsigned int row = static_cast<unsigned int>(handle->search_row); row < rows; ++row) {
    const char *cell = nullptr;
    VESK_TRY(vesk_get_columnrow(&cell, column, row));
    // Binary cells are passed over, so they match neither a text nor a null value.
    if (is_binary_value(cell))
      continue;
    // A cell's first byte is its type, so the comparison starts at cell + 1 and a match does not
    // depend on the type. A null value looks for a null cell, which is not the same as a cell with
    // an empty text.
    const bool match = value != nullptr ? cell != nullptr && std::strcmp(cell + 1, value) == 0
                                        : cell == nullptr;
    if (match) {
      handle->row = static_cast<int>(row);
      // A match at row 2 makes row 2 current but starts the next search at 3, so repeated calls go
      // through all the matches without finding one twice.
      handle->search_row = static_cast<int>(row) + 1;
      return 0;
    }
  }
  return VESK_ERR_NOTFOUND;
}

// Searching from the first row; a failed search leaves the rows as they were.
VESK_API int vesk_find_row(vesk_handle handle, const char *value) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  const int row = handle->row, search_row = handle->search_row;
  handle->search_row = 0;
  const int err = vesk_find_nextrow(handle, value);
  if (err != 0) {
    handle->row = row;
    handle->search_row = search_row;
  }
  return err;
}

// ---- Counting ----

namespace {

int count_in(vesk_node *parent, bool typed, VESK_NODETYPE type, unsigned int *count) {
  return typed ? vesk_count_typed_children(count, parent, type)
               : vesk_count_children(count, parent);
}

int count_enclosing(vesk_handle handle, VESK_NODETYPE needs, bool typed, VESK_NODETYPE type,
                    unsigned int *count) {
  if (count == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_node *parent = nullptr;
  // VESK_CATEGORY has two meanings here. Typed, it counts categories in their save frame or data
  // block; untyped, it counts the columns of the enclosing category.
  VESK_TRY(needs == VESK_CATEGORY && typed ? category_container(handle, &parent)
                                           : enclosing(handle, needs, &parent));
  return count_in(parent, typed, type, count);
}

}  // namespace

VESK_API int vesk_count_datablocks(vesk_handle handle, unsigned int *datablocks) {
  return count_enclosing(handle, VESK_ROOT, false, VESK_UNDEFNODE, datablocks);
}

VESK_API int vesk_count_saveframes(vesk_handle handle, unsigned int *saveframes) {
  return count_enclosing(handle, VESK_DATABLOCK, true, VESK_SAVEFRAME, saveframes);
}

VESK_API int vesk_count_categories(vesk_handle handle, unsigned int *categories) {
  return count_enclosing(handle, VESK_CATEGORY, true, VESK_CATEGORY, categories);
}

// Counts categories and save frames together, directly under the data block, even if the cursor is
// inside a save frame.
VESK_API int vesk_count_blockitems(vesk_handle handle, unsigned int *blockitems) {
  return count_enclosing(handle, VESK_DATABLOCK, false, VESK_UNDEFNODE, blockitems);
}

VESK_API int vesk_count_columns(vesk_handle handle, unsigned int *columns) {
  return count_enclosing(handle, VESK_CATEGORY, false, VESK_UNDEFNODE, columns);
}

VESK_API int vesk_count_rows(vesk_handle handle, unsigned int *rows) {
  vesk_node *category = nullptr;
  VESK_TRY(enclosing(handle, VESK_CATEGORY, &category));
  unsigned int count = 0;
  VESK_TRY(category_rows(category, &count));
  // The result pointer may be null; the call then still tells whether all columns have the same
  // length.
  if (rows != nullptr)
    *rows = count;
  return 0;
}

// ---- Names and numbers ----

namespace {

// Hands out the node's own string, not a copy, so the caller must not free it. The cursor does not
// move, and a null name pointer makes this a mere test that such a node encloses the cursor.
int name_of(vesk_handle handle, VESK_NODETYPE type, const char **name) {
  vesk_node *node = nullptr;
  VESK_TRY(enclosing(handle, type, &node));
  if (name != nullptr)
    *name = node->name;
  return 0;
}

int index_of(const vesk_node *node, unsigned int *number) {
  unsigned int index = 0;
  VESK_TRY(vesk_child_index(&index, node));
  if (number != nullptr)
    *number = index;
  return 0;
}

}  // namespace

VESK_API int vesk_datablock_name(vesk_handle handle, const char **datablockname) {
  return name_of(handle, VESK_DATABLOCK, datablockname);
}

VESK_API int vesk_saveframe_name(vesk_handle handle, const char **saveframename) {
  return name_of(handle, VESK_SAVEFRAME, saveframename);
}

VESK_API int vesk_category_name(vesk_handle handle, const char **categoryname) {
  return name_of(handle, VESK_CATEGORY, categoryname);
}

VESK_API int vesk_column_name(vesk_handle handle, const char **columnname) {
  return name_of(handle, VESK_COLUMN, columnname);
}

// Returns the stored number without comparing it with the table, so after vesk_next_row has left
// the last row it equals the row count.
VESK_API int vesk_row_number(vesk_handle handle, unsigned int *row) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  if (row != nullptr)
    *row = static_cast<unsigned int>(handle->row);
  return 0;
}

VESK_API int vesk_column_number(vesk_handle handle, unsigned int *column) {
  vesk_node *node = nullptr;
  VESK_TRY(enclosing(handle, VESK_COLUMN, &node));
  return index_of(node, column);
}

VESK_API int vesk_blockitem_number(vesk_handle handle, unsigned int *blockitem) {
  vesk_node *node = nullptr;
  // Uses the same order as vesk_next_blockitem: inside a save frame the number is that of the
  // frame, not of the category within it.
  int err = enclosing(handle, VESK_SAVEFRAME, &node);
  if (err == VESK_ERR_NOTFOUND)
    err = enclosing(handle, VESK_CATEGORY, &node);
  VESK_TRY(err);
  return index_of(node, blockitem);
}

// ---- Find, else make ----

VESK_API int vesk_require_datablock(vesk_handle handle, const char *datablockname) {
  const int err = vesk_find_datablock(handle, datablockname);
  // Only a missing data block leads to a new one. Success and all other errors are returned as
  // they are, so a real failure does not add a node.
  if (err != VESK_ERR_NOTFOUND)
    return err;
  return vesk_new_datablock(handle, datablockname);
}

VESK_API int vesk_require_category(vesk_handle handle, const char *categoryname) {
  const int err = vesk_find_category(handle, categoryname);
  if (err != VESK_ERR_NOTFOUND)
    return err;
  vesk_node *block = nullptr;
  // With the cursor at the root, the search above also ends in VESK_ERR_NOTFOUND because there is
  // no container. A data block with the literal name "(null)" is then found or made to hold the
  // category.
  if (enclosing(handle, VESK_DATABLOCK, &block) != 0)
    VESK_TRY(vesk_require_datablock(handle, "(null)"));
  return vesk_new_category(handle, categoryname);
}

VESK_API int vesk_require_column(vesk_handle handle, const char *columnname) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  // Saved because vesk_new_column sets both row numbers to 0. If the column is found, the row is
  // not changed and this copy is not needed.
  const int row = handle->row;
  const int err = vesk_find_column(handle, columnname);
  if (err != VESK_ERR_NOTFOUND)
    return err;
  vesk_node *category = nullptr;
  VESK_TRY(enclosing(handle, VESK_CATEGORY, &category));
  unsigned int rows = 0;
  VESK_TRY(category_rows(category, &rows));
  VESK_TRY(vesk_new_column(handle, columnname));
  // The new column joins the table at the row the caller was on.
  if (row >= 0 && static_cast<unsigned int>(row) < rows)
    VESK_TRY(vesk_select_row(handle, static_cast<unsigned int>(row)));
  return 0;
}

VESK_API int vesk_require_nextrow(vesk_handle handle, const char *value) {
  // This call also checks the handle: a null one returns from here with VESK_ERR_ARGUMENT, before
  // its fields are read below.
  int err = vesk_find_nextrow(handle, value);
  if (err != VESK_ERR_NOTFOUND)
    return err;
  // vesk_new_row moves both numbers to the new row, and deleting that row does not bring them
  // back, so they are kept for the failure path.
  const int row = handle->row, search_row = handle->search_row;
  VESK_TRY(vesk_new_row(handle));
  err = vesk_set_value(handle, value);
  if (err != 0) {
    // No half-made row is left behind: the table is as it was.
    err |= vesk_delete_row(handle, handle->row);
    handle->row = row;
    handle->search_row = search_row;
  }
  return err;
}

VESK_API int vesk_require_row(vesk_handle handle, const char *value) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  const int row = handle->row, search_row = handle->search_row;
  // Sets the start of the search to the first row, so the whole column is looked through before a
  // row is added.
  handle->search_row = 0;
  handle->row = 0;
  const int err = vesk_require_nextrow(handle, value);
  // vesk_require_nextrow can only restore the zeros set above, so the caller's own numbers have to
  // be put back here.
  if (err != 0) {
    handle->row = row;
    handle->search_row = search_row;
  }
  return err;
}
