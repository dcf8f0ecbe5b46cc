// The handle: navigation by cursor, structure editing, rows and the require
// family, and allocation failure over a sequence of edits.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_handle.h"
#include "vesk_string.h"
#include "vesk_tree.h"

namespace {

// Exercises a handle over a tree of data blocks, save frames, categories, columns and rows, by
// making edits and then comparing return codes, counts and the handle's own fields. A call works
// relative to the cursor (h->node) and the two row positions (h->row and h->search_row) that the
// previous call left behind, so the order of the calls within a test is part of its meaning. The
// fixture makes one handle per test and releases it afterwards; three tests at namespace level
// make their own. The allocation countdown lives outside the handle, so a test that sets it has to
// put it back to -1 before it goes on.
class HandleTest : public ::testing::Test {
 protected:
  // The assertion stops a test whose handle could not be made, so test bodies use h without
  // checking it.
  void SetUp() override { ASSERT_EQ(vesk_make_handle(&h), 0); }
  void TearDown() override {
    // h is still null when SetUp failed. A test must leave exactly one hold on the handle, because
    // this is the call that gives up the last one.
    if (h != nullptr) {
      EXPECT_EQ(vesk_free_handle(h), 0);
    }
  }

  // A category of the given columns and rows; cell (r, c) holds "r.c".
  void table(const char *category, std::vector<const char *> columns, int rows) {
    // Leaves the cursor on the last column and the row on the last row, which several tests rely
    // on. The block or save frame that is to hold the category must be chosen beforehand.
    ASSERT_EQ(vesk_new_category(h, category), 0);
    for (const char *column : columns)
      ASSERT_EQ(vesk_new_column(h, column), 0);
    // Rows go in after all the columns exist, so one vesk_new_row extends every column. Finding a
    // column keeps the current row, which lets the inner loop fill the row just made: with two
    // columns, r = 1 writes "1.0" and then "1.1".
    for (int r = 0; r < rows; ++r) {
      ASSERT_EQ(vesk_new_row(h), 0);
      for (size_t c = 0; c < columns.size(); ++c) {
        ASSERT_EQ(vesk_find_column(h, columns[c]), 0);
        ASSERT_EQ(vesk_set_value(h, (std::to_string(r) + "." + std::to_string(c)).c_str()), 0);
      }
    }
  }
  std::string value() {
    const char *v = nullptr;
    EXPECT_EQ(vesk_get_value(h, &v), 0);
    return v ? v : "<none>";
  }
  // A null name cannot go into a std::string, so an unnamed node gets a visible placeholder.
  std::string cursor_name() { return h->node->name ? h->node->name : "<unnamed>"; }
  vesk_node *root() { return h->node->context ? find_root(h->node) : nullptr; }
  static vesk_node *find_root(vesk_node *n) {
    while (n->parent)
      n = n->parent;
    return n;
  }

  vesk_handle h = nullptr;
};

TEST_F(HandleTest, IsMadeWithOneHolderAndFreedByTheLast) {
  EXPECT_EQ(h->refcount, 1);
  EXPECT_EQ(h->node->type, VESK_ROOT);
  EXPECT_EQ(h->logfile, stderr);
  EXPECT_EQ(h->row, 0);
  EXPECT_EQ(h->dictionary, nullptr);
  // A second holder is imitated by raising the count by hand. The first release then only lowers
  // it from 2 to 1, and the second hold is left for TearDown.
  h->refcount++;
  EXPECT_EQ(vesk_free_handle(h), 0);
  EXPECT_EQ(h->refcount, 1);  // still usable
  EXPECT_EQ(vesk_new_datablock(h, "still here"), 0);
  EXPECT_EQ(vesk_free_handle(nullptr), 0);
  EXPECT_EQ(vesk_make_handle(nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_set_vesk_logfile(h, nullptr), 0);
  EXPECT_EQ(h->logfile, nullptr);
  EXPECT_EQ(vesk_set_vesk_logfile(nullptr, stderr), VESK_ERR_ARGUMENT);

  vesk_handle other = nullptr;
  // The countdown is the number of allocations that may still succeed, and -1 lifts the limit.
  // With 1 the handle is half made when memory runs out, and the caller's pointer must stay null.
  vesk::detail::set_alloc_countdown(1);  // the record, then not the root
  EXPECT_EQ(vesk_make_handle(&other), VESK_ERR_ALLOC);
  vesk::detail::set_alloc_countdown(-1);
  EXPECT_EQ(other, nullptr);
}

TEST(HandleLife, TheLastReleaseDropsTheHoldOnTheDictionary) {
  vesk_handle h = nullptr, dictionary = nullptr;
  ASSERT_EQ(vesk_make_handle(&h), 0);
  ASSERT_EQ(vesk_make_handle(&dictionary), 0);
  // Storing the pointer does not raise the dictionary's count, so the next line does it by hand.
  // The dictionary then has two holds: the local variable's and the one that h gives up when it is
  // destroyed.
  h->dictionary = dictionary;  // attached, as the dictionary loader does
  dictionary->refcount++;
  // Two holds on h separate a release that only counts down from the one that destroys. The
  // dictionary's count must stay at 2 after the first and fall to 1 after the second.
  h->refcount++;
  ASSERT_EQ(vesk_free_handle(h), 0);
  EXPECT_EQ(dictionary->refcount, 2);  // h is still held once
  ASSERT_EQ(vesk_free_handle(h), 0);
  EXPECT_EQ(dictionary->refcount, 1);
  ASSERT_EQ(vesk_new_datablock(dictionary, "still usable"), 0);
  EXPECT_EQ(vesk_free_handle(dictionary), 0);
}

TEST_F(HandleTest, NewReopensByNameAndForceNewAddsDuplicates) {
  ASSERT_EQ(vesk_new_datablock(h, "Scan"), 0);
  vesk_node *first = h->node;
  ASSERT_EQ(vesk_new_datablock(h, "other"), 0);
  // Names match without regard to case, so "SCAN" reopens the block made as "Scan" instead of
  // adding a third.
  ASSERT_EQ(vesk_new_datablock(h, "SCAN"), 0);
  EXPECT_EQ(h->node, first);
  ASSERT_EQ(vesk_force_new_datablock(h, "scan"), 0);
  vesk_node *second = h->node;
  EXPECT_NE(second, first);
  unsigned n = 0;
  ASSERT_EQ(vesk_count_datablocks(h, &n), 0);
  EXPECT_EQ(n, 3u);
  // With two blocks of the same name, finding goes to the first and vesk_new_datablock reopens the
  // last. Code that mixes the two calls can therefore land in different blocks.
  ASSERT_EQ(vesk_find_datablock(h, "scan"), 0);
  EXPECT_EQ(h->node, first);
  ASSERT_EQ(vesk_new_datablock(h, "scan"), 0);
  EXPECT_EQ(h->node, second);  // the last one of the name

  ASSERT_EQ(vesk_new_category(h, "axis"), 0);
  vesk_node *axis = h->node;
  ASSERT_EQ(vesk_force_new_category(h, "axis"), 0);
  EXPECT_NE(h->node, axis);
  ASSERT_EQ(vesk_new_saveframe(h, "frame"), 0);
  vesk_node *frame = h->node;
  ASSERT_EQ(vesk_force_new_saveframe(h, "frame"), 0);
  EXPECT_NE(h->node, frame);
  // Two categories and two save frames, all in the second "scan" block: a forced duplicate counts
  // as an item of its own, and the frames sit beside the categories, not inside them.
  ASSERT_EQ(vesk_count_blockitems(h, &n), 0);
  EXPECT_EQ(n, 4u);

  // A null name makes and finds an unnamed node.
  ASSERT_EQ(vesk_new_datablock(h, nullptr), 0);
  EXPECT_EQ(h->node->name, nullptr);
  // Moves the cursor off the unnamed block first, so that the null search has to find it again.
  ASSERT_EQ(vesk_find_datablock(h, "scan"), 0);
  ASSERT_EQ(vesk_find_datablock(h, nullptr), 0);
  EXPECT_EQ(h->node->name, nullptr);
}

TEST_F(HandleTest, CategoriesStayInsideTheSaveFrameUntilADataBlockIsChosen) {
  ASSERT_EQ(vesk_new_datablock(h, "block"), 0);
  ASSERT_EQ(vesk_new_category(h, "outer"), 0);
  ASSERT_EQ(vesk_new_saveframe(h, "frame"), 0);
  ASSERT_EQ(vesk_new_category(h, "inner"), 0);
  // The cursor is on "inner" here. The new category becomes its sibling inside the frame, because
  // the nearest enclosing frame is preferred to the block.
  ASSERT_EQ(vesk_new_category(h, "second"), 0);
  EXPECT_EQ(h->node->parent->type, VESK_SAVEFRAME);
  unsigned n = 0;
  ASSERT_EQ(vesk_count_categories(h, &n), 0);
  EXPECT_EQ(n, 2u);
  // The search covers the frame's own categories only and does not fall back to the block, where
  // "outer" does exist.
  EXPECT_EQ(vesk_find_category(h, "outer"), VESK_ERR_NOTFOUND);
  ASSERT_EQ(vesk_select_category(h, 0), 0);
  EXPECT_EQ(cursor_name(), "inner");
  ASSERT_EQ(vesk_remove_category(h), 0);
  EXPECT_EQ(h->node->type, VESK_SAVEFRAME);  // its save frame, not the block

  // Rewinding to the first data block is what takes the cursor out of the save frame. The same
  // count now gives 1, for "outer", since the frame's categories are not included.
  ASSERT_EQ(vesk_rewind_datablock(h), 0);
  ASSERT_EQ(vesk_count_categories(h, &n), 0);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(vesk_find_category(h, "outer"), 0);
  ASSERT_EQ(vesk_count_saveframes(h, &n), 0);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(vesk_remove_category(h), 0);
  EXPECT_EQ(h->node->type, VESK_DATABLOCK);
}

// Every operation that needs an enclosing node fails with VESK_ERR_NOTFOUND
// when there is none and leaves the cursor and rows alone; a null handle is
// VESK_ERR_ARGUMENT everywhere.
TEST_F(HandleTest, OperationsWithoutTheirEnclosingNodeChangeNothing) {
  unsigned u = 0;
  const char *s = nullptr;
  VESK_NODETYPE t = VESK_UNDEFNODE;
  // One operation wrapped so that it takes only the handle, its other arguments being fixed. This
  // lets a single loop call it with a real handle and with a null one.
  struct Case {
    const char *name;
    std::function<int(vesk_handle)> call;
    bool on_category;  // fails on an empty category of a block without frames too
  };
  // Entries marked false have what they need once a category exists: new_column, for instance,
  // would succeed there and change the tree for the entries after it. The lambdas that capture by
  // reference write their results to the shared locals above, which nobody reads.
  const std::vector<Case> cases = {
      {"new_saveframe", [](vesk_handle x) { return vesk_new_saveframe(x, "f"); }, false},
      {"force_new_category", [](vesk_handle x) { return vesk_force_new_category(x, "c"); }, false},
      {"new_column", [](vesk_handle x) { return vesk_new_column(x, "c"); }, false},
      {"new_row", [](vesk_handle x) { return vesk_new_row(x); }, false},
      {"insert_row", [](vesk_handle x) { return vesk_insert_row(x, 0); }, false},
      {"delete_row", [](vesk_handle x) { return vesk_delete_row(x, 0); }, true},
      {"remove_row", [](vesk_handle x) { return vesk_remove_row(x); }, true},
      {"set_saveframename", [](vesk_handle x) { return vesk_set_saveframename(x, "f"); }, true},
      {"set_column_name", [](vesk_handle x) { return vesk_set_column_name(x, "c"); }, true},
      {"reset_datablock", [](vesk_handle x) { return vesk_reset_datablock(x); }, false},
      {"reset_saveframe", [](vesk_handle x) { return vesk_reset_saveframe(x); }, true},
      {"reset_category", [](vesk_handle x) { return vesk_reset_category(x); }, false},
      {"remove_datablock", [](vesk_handle x) { return vesk_remove_datablock(x); }, false},
      {"remove_saveframe", [](vesk_handle x) { return vesk_remove_saveframe(x); }, true},
      {"remove_column", [](vesk_handle x) { return vesk_remove_column(x); }, true},
      {"rewind_saveframe", [](vesk_handle x) { return vesk_rewind_saveframe(x); }, true},
      {"rewind_category", [](vesk_handle x) { return vesk_rewind_category(x); }, false},
      {"rewind_blockitem", [&](vesk_handle x) { return vesk_rewind_blockitem(x, &t); }, false},
      {"rewind_column", [](vesk_handle x) { return vesk_rewind_column(x); }, true},
      {"next_datablock", [](vesk_handle x) { return vesk_next_datablock(x); }, true},
      {"next_saveframe", [](vesk_handle x) { return vesk_next_saveframe(x); }, true},
      {"next_category", [](vesk_handle x) { return vesk_next_category(x); }, true},
      {"next_blockitem", [&](vesk_handle x) { return vesk_next_blockitem(x, &t); }, true},
      {"next_column", [](vesk_handle x) { return vesk_next_column(x); }, true},
      {"next_row", [](vesk_handle x) { return vesk_next_row(x); }, true},
      {"select_saveframe", [](vesk_handle x) { return vesk_select_saveframe(x, 0); }, true},
      {"select_category", [](vesk_handle x) { return vesk_select_category(x, 0); }, false},
      {"select_blockitem", [&](vesk_handle x) { return vesk_select_blockitem(x, 0, &t); }, false},
      {"select_column", [](vesk_handle x) { return vesk_select_column(x, 0); }, true},
      {"select_row", [](vesk_handle x) { return vesk_select_row(x, 0); }, true},
      {"find_saveframe", [](vesk_handle x) { return vesk_find_saveframe(x, "f"); }, true},
      {"find_category", [](vesk_handle x) { return vesk_find_category(x, "c"); }, false},
      {"find_column", [](vesk_handle x) { return vesk_find_column(x, "c"); }, true},
      {"find_row", [](vesk_handle x) { return vesk_find_row(x, "v"); }, true},
      {"find_nextrow", [](vesk_handle x) { return vesk_find_nextrow(x, "v"); }, true},
      {"count_saveframes", [&](vesk_handle x) { return vesk_count_saveframes(x, &u); }, false},
      {"count_categories", [&](vesk_handle x) { return vesk_count_categories(x, &u); }, false},
      {"count_blockitems", [&](vesk_handle x) { return vesk_count_blockitems(x, &u); }, false},
      {"count_columns", [&](vesk_handle x) { return vesk_count_columns(x, &u); }, false},
      {"count_rows", [&](vesk_handle x) { return vesk_count_rows(x, &u); }, false},
      {"datablock_name", [&](vesk_handle x) { return vesk_datablock_name(x, &s); }, false},
      {"saveframe_name", [&](vesk_handle x) { return vesk_saveframe_name(x, &s); }, true},
      {"category_name", [&](vesk_handle x) { return vesk_category_name(x, &s); }, false},
      {"column_name", [&](vesk_handle x) { return vesk_column_name(x, &s); }, true},
      {"column_number", [&](vesk_handle x) { return vesk_column_number(x, &u); }, true},
      {"blockitem_number", [&](vesk_handle x) { return vesk_blockitem_number(x, &u); }, false},
  };
  // Once with the cursor on the root, then on an empty category of a block
  // with no save frame (for the operations that need a column or a frame).
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      ASSERT_EQ(vesk_new_datablock(h, "b"), 0);
      ASSERT_EQ(vesk_new_category(h, "empty"), 0);
    }
    for (const Case &c : cases) {
      // Skipped entries would succeed on the second pass, so the error expected below would not
      // come.
      if (pass == 1 && !c.on_category)
        continue;
      SCOPED_TRACE(std::string(c.name) + (pass ? " on a category" : " on the root"));
      // Taken afresh for each case, because the cursor is the root on the first pass and the
      // category on the second.
      vesk_node *cursor = h->node;
      // Two different values other than zero: a failing call that resets the rows to 0, or copies
      // one to the other, is caught below.
      h->row = 3;
      h->search_row = 4;
      EXPECT_EQ(c.call(h), VESK_ERR_NOTFOUND);
      EXPECT_EQ(h->node, cursor);
      EXPECT_EQ(h->row, 3);
      EXPECT_EQ(h->search_row, 4);
      EXPECT_EQ(c.call(nullptr), VESK_ERR_ARGUMENT);
    }
  }
  // Neither marker is a row that exists, so both go back to 0 before the remaining calls.
  h->row = 0;
  h->search_row = 0;
  EXPECT_EQ(vesk_rewind_row(nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_row_number(nullptr, &u), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_new_datablock(nullptr, "b"), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_reset_datablocks(nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_require_row(nullptr, "v"), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_require_column(nullptr, "v"), VESK_ERR_ARGUMENT);
  // Output pointers for counts and types are required.
  EXPECT_EQ(vesk_count_datablocks(h, nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_rewind_blockitem(h, nullptr), VESK_ERR_ARGUMENT);
}

TEST_F(HandleTest, RowsAreAddedInsertedAndDeletedAcrossEveryColumn) {
  ASSERT_EQ(vesk_new_datablock(h, "b"), 0);
  table("t", {"a", "b"}, 2);
  unsigned rows = 0;
  ASSERT_EQ(vesk_count_rows(h, &rows), 0);
  EXPECT_EQ(rows, 2u);
  // The table has rows 0 and 1, so the new row is number 2 and is empty in both columns. The
  // search position moves to it as well.
  ASSERT_EQ(vesk_new_row(h), 0);
  EXPECT_EQ(h->row, 2);
  EXPECT_EQ(h->search_row, 2);
  EXPECT_EQ(value(), "<none>");

  // Insertion at the row count appends; one above changes nothing.
  ASSERT_EQ(vesk_insert_row(h, 3), 0);
  EXPECT_EQ(h->row, 3);
  // There are four rows now, so 4 would still append and 5 would leave a gap. Both refused
  // positions leave the current row at 3.
  EXPECT_EQ(vesk_insert_row(h, 5), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_insert_row(h, -1), VESK_ERR_NOTFOUND);
  EXPECT_EQ(h->row, 3);
  ASSERT_EQ(vesk_insert_row(h, 0), 0);
  ASSERT_EQ(vesk_count_rows(h, &rows), 0);
  EXPECT_EQ(rows, 5u);
  ASSERT_EQ(vesk_find_column(h, "a"), 0);
  EXPECT_EQ(value(), "<none>");
  // After the insertion at 0 column a holds nothing, "0.0", "1.0", nothing, nothing. The old first
  // row is therefore found at 1.
  ASSERT_EQ(vesk_select_row(h, 1), 0);
  EXPECT_EQ(value(), "0.0");

  // Deleting a row below the current ones moves them up with the rows.
  h->row = 3;
  h->search_row = 4;
  ASSERT_EQ(vesk_delete_row(h, 1), 0);
  EXPECT_EQ(h->row, 2);
  EXPECT_EQ(h->search_row, 3);
  // Here the current row is itself deleted. The number stays at 1 and now means the row that moved
  // into its place.
  h->row = 1;
  ASSERT_EQ(vesk_delete_row(h, 1), 0);
  EXPECT_EQ(h->row, 1);
  // Three rows are left, so 3 is one past the end: deleting needs an existing row, where inserting
  // accepts the row count as well.
  EXPECT_EQ(vesk_delete_row(h, 3), VESK_ERR_NOTFOUND);
  // Removes the current row, number 1, and leaves two. Both "0.x" and "1.x" are gone by now, so
  // the cell read from column b below is empty.
  ASSERT_EQ(vesk_remove_row(h), 0);
  ASSERT_EQ(vesk_count_rows(h, &rows), 0);
  EXPECT_EQ(rows, 2u);
  ASSERT_EQ(vesk_find_column(h, "b"), 0);
  ASSERT_EQ(vesk_select_row(h, 0), 0);
  EXPECT_EQ(value(), "<none>");

  // A category without columns has no rows, and a row added to it is row 0.
  ASSERT_EQ(vesk_new_category(h, "empty"), 0);
  ASSERT_EQ(vesk_count_rows(h, &rows), 0);
  EXPECT_EQ(rows, 0u);
  ASSERT_EQ(vesk_new_row(h), 0);
  EXPECT_EQ(h->row, 0);
}

TEST_F(HandleTest, RowOperationsUndoPartialWorkWhenMemoryRunsOut) {
  ASSERT_EQ(vesk_new_datablock(h, "b"), 0);
  table("t", {"a", "b", "c"}, 16);  // every column at the end of its chunk
  // table() leaves the cursor on the last column, so its parent is the category. The pointer is
  // kept to look at each column's length directly.
  vesk_node *category = h->node->parent;
  // A row is added column by column, so a failure at b leaves a one cell longer than the others.
  // Unless that cell is taken back, the columns disagree and later row operations on the category
  // fail with VESK_ERR_FORMAT.
  vesk::detail::set_alloc_countdown(1);  // column a grows, column b cannot
  EXPECT_EQ(vesk_new_row(h), VESK_ERR_ALLOC);
  vesk::detail::set_alloc_countdown(1);
  EXPECT_EQ(vesk_insert_row(h, 4), VESK_ERR_ALLOC);
  vesk::detail::set_alloc_countdown(-1);
  for (unsigned k = 0; k < 3; ++k)
    EXPECT_EQ(category->child[k]->children, 16u);
  unsigned rows = 0;
  ASSERT_EQ(vesk_count_rows(h, &rows), 0);
  EXPECT_EQ(rows, 16u);
  // Lengths alone would not show a bad undo of the insertion at row 4. If the shift of column a
  // were left in place, row 4 would be empty and row 5 would hold "4.0".
  ASSERT_EQ(vesk_find_column(h, "a"), 0);
  ASSERT_EQ(vesk_select_row(h, 4), 0);
  EXPECT_EQ(value(), "4.0");
  ASSERT_EQ(vesk_select_row(h, 5), 0);
  EXPECT_EQ(value(), "5.0");
}

TEST_F(HandleTest, ColumnsThatDisagreeInLengthAreAFormatError) {
  ASSERT_EQ(vesk_new_datablock(h, "b"), 0);
  table("t", {"a", "b"}, 3);
  ASSERT_EQ(vesk_find_column(h, "b"), 0);
  // Column b now has five cells and column a three, so the category has no single row count.
  ASSERT_EQ(vesk_set_children(h->node, 5), 0);  // as a damaged reader might leave it
  unsigned rows = 0;
  EXPECT_EQ(vesk_count_rows(h, &rows), VESK_ERR_FORMAT);
  EXPECT_EQ(vesk_new_row(h), VESK_ERR_FORMAT);
  EXPECT_EQ(vesk_insert_row(h, 0), VESK_ERR_FORMAT);
  EXPECT_EQ(vesk_delete_row(h, 0), VESK_ERR_FORMAT);
  // A new column must be as long as the others, so it needs the row count too and fails in the
  // same way. Counting columns, below, does not depend on their lengths and still works.
  EXPECT_EQ(vesk_new_column(h, "c"), VESK_ERR_FORMAT);
  unsigned columns = 0;
  ASSERT_EQ(vesk_count_columns(h, &columns), 0);
  EXPECT_EQ(columns, 2u);
}

TEST_F(HandleTest, NextRowStepsOffTheLastRowOnce) {
  ASSERT_EQ(vesk_new_datablock(h, "b"), 0);
  table("t", {"a"}, 3);
  ASSERT_EQ(vesk_select_row(h, 2), 0);
  // Stepping may reach the position one past the end, here 3 for rows 0 to 2, but no further. A
  // loop that steps until failure therefore gets one success that has no cell behind it.
  ASSERT_EQ(vesk_next_row(h), 0);
  EXPECT_EQ(h->row, 3);
  EXPECT_EQ(h->search_row, 3);
  EXPECT_EQ(vesk_next_row(h), VESK_ERR_NOTFOUND);
  EXPECT_EQ(h->row, 3);
  EXPECT_EQ(vesk_get_value(h, nullptr), VESK_ERR_NOTFOUND);
  // Selecting is stricter than stepping: it takes existing rows only, so the position reached
  // above cannot be selected. UINT_MAX is tried because it would become -1 if it were taken as a
  // signed row before the range check.
  EXPECT_EQ(vesk_select_row(h, 3), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_select_row(h, UINT_MAX), VESK_ERR_NOTFOUND);
  ASSERT_EQ(vesk_rewind_row(h), 0);
  EXPECT_EQ(h->row, 0);
  EXPECT_EQ(value(), "0.0");
  // Starts at a value that is not the answer, so a call that writes nothing is noticed.
  unsigned n = 9;
  ASSERT_EQ(vesk_row_number(h, &n), 0);
  EXPECT_EQ(n, 0u);
}

TEST_F(HandleTest, FindingAColumnKeepsTheRowAndFindingACategoryResetsIt) {
  ASSERT_EQ(vesk_new_datablock(h, "b"), 0);
  table("t", {"id", "type"}, 3);
  table("u", {"x"}, 1);
  ASSERT_EQ(vesk_find_category(h, "T"), 0);
  EXPECT_EQ(h->row, 0);
  ASSERT_EQ(vesk_find_column(h, "id"), 0);
  ASSERT_EQ(vesk_select_row(h, 2), 0);
  // Row 2 survives the change of column, which is what lets a caller read several columns of one
  // row: the cell is "2.1", row 2 of the second column.
  ASSERT_EQ(vesk_find_column(h, "TYPE"), 0);
  EXPECT_EQ(value(), "2.1");
  // A failed search leaves the cursor on the column found before it.
  EXPECT_EQ(vesk_find_column(h, "missing"), VESK_ERR_NOTFOUND);
  EXPECT_EQ(cursor_name(), "type");
  // The row is still 2 from table "t", while "u" has only row 0. Keeping the old number would
  // point past the end of the new category.
  ASSERT_EQ(vesk_find_category(h, "u"), 0);
  EXPECT_EQ(h->row, 0);
  EXPECT_EQ(h->search_row, 0);
  ASSERT_EQ(vesk_new_saveframe(h, "f"), 0);
  // Set by hand, so that the reset made by finding the save frame can be seen.
  h->row = 2;
  ASSERT_EQ(vesk_find_saveframe(h, "F"), 0);
  EXPECT_EQ(h->row, 0);
}

TEST_F(HandleTest, FindRowSearchesOnFromTheLastMatch) {
  ASSERT_EQ(vesk_new_datablock(h, "b"), 0);
  ASSERT_EQ(vesk_new_category(h, "t"), 0);
  ASSERT_EQ(vesk_new_column(h, "c"), 0);
  // Rows 0, 2 and 6 are the plain "a" cells that a search should match. Row 3 has no value, and
  // row 5 differs only in case.
  const char *cells[] = {"a", "b", "a", nullptr, "a (binary)", "A", "a"};
  for (const char *cell : cells) {
    ASSERT_EQ(vesk_new_row(h), 0);
    if (cell != nullptr) {
      ASSERT_EQ(vesk_set_value(h, cell), 0);
    }
  }
  // Row 4 becomes a binary cell whose text is "a": it must never match.
  const char *binary = vesk_copy_string(nullptr, "a", static_cast<char>(0xC4));
  // The old text is fetched before its slot is overwritten, because the test itself frees it
  // afterwards and would otherwise have lost the pointer.
  const char *old = nullptr;
  ASSERT_EQ(vesk_get_columnrow(&old, h->node, 4), 0);
  ASSERT_EQ(vesk_set_columnrow(h->node, 4, binary, 0), 0);
  vesk_free_string(nullptr, old);

  // vesk_find_row starts at row 0 and vesk_find_nextrow starts at search_row, which each match
  // sets to one past itself. The matches here are rows 0, 2 and 6, leaving search_row at 1, 3 and
  // 7.
  ASSERT_EQ(vesk_find_row(h, "a"), 0);
  EXPECT_EQ(h->row, 0);
  ASSERT_EQ(vesk_find_nextrow(h, "a"), 0);
  EXPECT_EQ(h->row, 2);
  EXPECT_EQ(h->search_row, 3);
  ASSERT_EQ(vesk_find_nextrow(h, "a"), 0);
  EXPECT_EQ(h->row, 6);  // neither the binary cell nor "A"
  EXPECT_EQ(vesk_find_nextrow(h, "a"), VESK_ERR_NOTFOUND);
  EXPECT_EQ(h->row, 6);
  EXPECT_EQ(h->search_row, 7);
  // A null value is a search of its own and matches the cell that has none. It also starts again
  // from the top, although the previous search had reached the end.
  ASSERT_EQ(vesk_find_row(h, nullptr), 0);
  EXPECT_EQ(h->row, 3);
  // Values are compared with regard to case, unlike the names of nodes, so "A" skips row 0 and
  // stops at row 5.
  ASSERT_EQ(vesk_find_row(h, "A"), 0);
  EXPECT_EQ(h->row, 5);
  EXPECT_EQ(vesk_find_row(h, "z"), VESK_ERR_NOTFOUND);
  EXPECT_EQ(h->row, 5);  // a failed search leaves the rows alone
  EXPECT_EQ(h->search_row, 6);

  // Take the binary cell out by hand: releasing it is the binary layer's.
  ASSERT_EQ(vesk_set_columnrow(h->node, 4, nullptr, 0), 0);
  vesk_free_string(nullptr, binary);
}

TEST_F(HandleTest, RenamingRefusesNamesInUseAndTheNodesOwnName) {
  ASSERT_EQ(vesk_new_datablock(h, "one"), 0);
  ASSERT_EQ(vesk_new_datablock(h, "two"), 0);
  // The node's own name counts as one in use, even when it is the node being renamed. A caller
  // that may be setting the same name has to accept VESK_ERR_IDENTICAL.
  EXPECT_EQ(vesk_set_datablockname(h, "two"), VESK_ERR_IDENTICAL);
  EXPECT_EQ(vesk_set_datablockname(h, "ONE"), VESK_ERR_IDENTICAL);
  EXPECT_EQ(cursor_name(), "two");
  ASSERT_EQ(vesk_new_saveframe(h, "f1"), 0);
  ASSERT_EQ(vesk_new_saveframe(h, "f2"), 0);
  ASSERT_EQ(vesk_new_category(h, "cat"), 0);
  ASSERT_EQ(vesk_new_column(h, "x"), 0);
  ASSERT_EQ(vesk_new_column(h, "y"), 0);
  EXPECT_EQ(vesk_set_column_name(h, "X"), VESK_ERR_IDENTICAL);
  ASSERT_EQ(vesk_set_column_name(h, "z"), 0);
  EXPECT_EQ(cursor_name(), "z");
  // Called from column "z", this renames the enclosing frame f2, and f1 beside it already has the
  // name in another case. A successful rename moves the cursor up to the renamed node, as the
  // calls below show.
  EXPECT_EQ(vesk_set_saveframename(h, "F1"), VESK_ERR_IDENTICAL);
  EXPECT_EQ(h->node->type, VESK_COLUMN);  // failed: cursor unmoved
  ASSERT_EQ(vesk_set_saveframename(h, "frame"), 0);
  EXPECT_EQ(cursor_name(), "frame");
  ASSERT_EQ(vesk_set_datablockname(h, "three"), 0);
  EXPECT_EQ(cursor_name(), "three");
  ASSERT_EQ(vesk_set_datablockname(h, nullptr), 0);
  // A start value other than null, so the null read back must have been written by the call.
  const char *name = "not null";
  ASSERT_EQ(vesk_datablock_name(h, &name), 0);
  EXPECT_EQ(name, nullptr);
}

TEST_F(HandleTest, EmptyingAndRemovingMoveTheCursorOutFirst) {
  ASSERT_EQ(vesk_new_datablock(h, "b1"), 0);
  table("t", {"a"}, 2);
  ASSERT_EQ(vesk_new_datablock(h, "b2"), 0);
  ASSERT_EQ(vesk_new_saveframe(h, "f"), 0);
  table("u", {"x", "y"}, 2);

  // The cursor is on column "y", which is about to be freed. It has to move up to "u" first, or it
  // would point at released memory; the later resets and removals follow the same rule.
  ASSERT_EQ(vesk_reset_category(h), 0);
  EXPECT_EQ(cursor_name(), "u");
  unsigned n = 9;
  ASSERT_EQ(vesk_count_columns(h, &n), 0);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(vesk_reset_saveframe(h), 0);
  EXPECT_EQ(cursor_name(), "f");
  ASSERT_EQ(vesk_count_categories(h, &n), 0);
  EXPECT_EQ(n, 0u);
  // A reset stays on the emptied node, but a removed node cannot hold the cursor, so removal goes
  // one level further up, from "f" to its block.
  ASSERT_EQ(vesk_remove_saveframe(h), 0);
  EXPECT_EQ(cursor_name(), "b2");

  ASSERT_EQ(vesk_find_datablock(h, "b1"), 0);
  ASSERT_EQ(vesk_find_category(h, "t"), 0);
  ASSERT_EQ(vesk_find_column(h, "a"), 0);
  // Empties every block from a cursor deep inside b1. The cursor stops at its own block, not at
  // the root, because the blocks themselves remain.
  ASSERT_EQ(vesk_reset_datablocks(h), 0);
  EXPECT_EQ(cursor_name(), "b1");
  ASSERT_EQ(vesk_count_blockitems(h, &n), 0);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(vesk_count_datablocks(h, &n), 0);
  EXPECT_EQ(n, 2u);  // the blocks keep their names
  ASSERT_EQ(vesk_find_datablock(h, "b2"), 0);

  ASSERT_EQ(vesk_new_category(h, "v"), 0);
  ASSERT_EQ(vesk_new_column(h, "c"), 0);
  ASSERT_EQ(vesk_remove_column(h), 0);
  EXPECT_EQ(cursor_name(), "v");
  ASSERT_EQ(vesk_reset_datablock(h), 0);
  EXPECT_EQ(cursor_name(), "b2");
  ASSERT_EQ(vesk_remove_datablock(h), 0);
  EXPECT_EQ(h->node->type, VESK_ROOT);
  // With the cursor already on the root there is no enclosing block to move to, and the call still
  // succeeds. The remaining block is b1.
  ASSERT_EQ(vesk_reset_datablocks(h), 0);
  EXPECT_EQ(h->node->type, VESK_ROOT);
  ASSERT_EQ(vesk_count_datablocks(h, &n), 0);
  EXPECT_EQ(n, 1u);
}

TEST_F(HandleTest, SteppingAndSelectingVisitNodesOfTheKindInOrder) {
  ASSERT_EQ(vesk_new_datablock(h, "b1"), 0);
  ASSERT_EQ(vesk_new_category(h, "c1"), 0);
  ASSERT_EQ(vesk_new_column(h, "x"), 0);
  ASSERT_EQ(vesk_new_column(h, "y"), 0);
  ASSERT_EQ(vesk_new_saveframe(h, "f1"), 0);
  ASSERT_EQ(vesk_new_category(h, "c3"), 0);  // inside f1
  // Leaves f1, so that "c2" becomes an item of b1. Without this step it would be made inside the
  // frame, next to "c3".
  ASSERT_EQ(vesk_rewind_datablock(h), 0);
  ASSERT_EQ(vesk_new_category(h, "c2"), 0);
  ASSERT_EQ(vesk_new_saveframe(h, "f2"), 0);
  ASSERT_EQ(vesk_new_datablock(h, "b2"), 0);

  // The block items of b1: c1, f1, c2, f2.
  ASSERT_EQ(vesk_rewind_datablock(h), 0);
  VESK_NODETYPE type = VESK_UNDEFNODE;
  std::vector<std::string> seen;
  ASSERT_EQ(vesk_rewind_blockitem(h, &type), 0);
  // Rewinding already stands on the first item, so the body runs before the first step. The failed
  // step that ends the loop leaves the cursor on the last item, f2.
  do {
    seen.push_back(cursor_name() + (type == VESK_SAVEFRAME ? "/frame" : "/category"));
  } while (vesk_next_blockitem(h, &type) == 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"c1/category", "f1/frame", "c2/category", "f2/frame"}));
  EXPECT_EQ(cursor_name(), "f2");
  unsigned n = 0;
  ASSERT_EQ(vesk_blockitem_number(h, &n), 0);
  EXPECT_EQ(n, 3u);

  ASSERT_EQ(vesk_rewind_datablock(h), 0);
  ASSERT_EQ(vesk_rewind_category(h), 0);
  EXPECT_EQ(cursor_name(), "c1");
  ASSERT_EQ(vesk_next_category(h), 0);
  EXPECT_EQ(cursor_name(), "c2");  // f1's category is not in b1's list
  EXPECT_EQ(vesk_next_category(h), VESK_ERR_NOTFOUND);
  EXPECT_EQ(cursor_name(), "c2");
  ASSERT_EQ(vesk_rewind_saveframe(h), 0);
  EXPECT_EQ(cursor_name(), "f1");
  ASSERT_EQ(vesk_next_saveframe(h), 0);
  EXPECT_EQ(cursor_name(), "f2");
  EXPECT_EQ(vesk_next_saveframe(h), VESK_ERR_NOTFOUND);
  // Inside a save frame the category calls work on the frame's own list, so rewinding gives "c3"
  // and not "c1".
  ASSERT_EQ(vesk_select_saveframe(h, 0), 0);
  ASSERT_EQ(vesk_rewind_category(h), 0);
  EXPECT_EQ(cursor_name(), "c3");
  ASSERT_EQ(vesk_blockitem_number(h, &n), 0);
  EXPECT_EQ(n, 1u);  // the save frame's place in the block

  // Items are counted from 0 over categories and frames together, in the order they were made, so
  // 2 is "c2". The call works at block level although the cursor starts inside f1.
  ASSERT_EQ(vesk_select_blockitem(h, 2, &type), 0);
  EXPECT_EQ(cursor_name(), "c2");
  EXPECT_EQ(type, VESK_CATEGORY);
  ASSERT_EQ(vesk_select_category(h, 0), 0);
  EXPECT_EQ(cursor_name(), "c1");
  // b1 has two categories and two frames, and there are two blocks, so 2 is the first index past
  // each of those lists.
  for (unsigned big : {2u, 4u, UINT_MAX}) {
    SCOPED_TRACE(big);
    EXPECT_EQ(vesk_select_category(h, big), VESK_ERR_NOTFOUND);
    EXPECT_EQ(vesk_select_saveframe(h, big), VESK_ERR_NOTFOUND);
    // The block has four items, so the bound is shifted by 2 to start at 4. UINT_MAX is left as it
    // is, because adding 2 would wrap round to 1, a valid index.
    EXPECT_EQ(vesk_select_blockitem(h, big == UINT_MAX ? big : big + 2, &type), VESK_ERR_NOTFOUND);
    EXPECT_EQ(vesk_select_datablock(h, big), VESK_ERR_NOTFOUND);
    EXPECT_EQ(cursor_name(), "c1");
  }
  ASSERT_EQ(vesk_rewind_column(h), 0);
  EXPECT_EQ(cursor_name(), "x");
  ASSERT_EQ(vesk_next_column(h), 0);
  EXPECT_EQ(cursor_name(), "y");
  ASSERT_EQ(vesk_column_number(h, &n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(vesk_next_column(h), VESK_ERR_NOTFOUND);
  ASSERT_EQ(vesk_select_column(h, 0), 0);
  EXPECT_EQ(cursor_name(), "x");
  const char *name = nullptr;
  ASSERT_EQ(vesk_category_name(h, &name), 0);
  EXPECT_STREQ(name, "c1");
  ASSERT_EQ(vesk_column_name(h, &name), 0);
  EXPECT_STREQ(name, "x");

  ASSERT_EQ(vesk_next_datablock(h), 0);
  EXPECT_EQ(cursor_name(), "b2");
  EXPECT_EQ(vesk_next_datablock(h), VESK_ERR_NOTFOUND);
  // The cursor is in b2, which is empty: the search does not go on to the frames of b1.
  EXPECT_EQ(vesk_rewind_saveframe(h), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_rewind_blockitem(h, &type), VESK_ERR_NOTFOUND);
  ASSERT_EQ(vesk_select_datablock(h, 0), 0);
  EXPECT_EQ(cursor_name(), "b1");
}

TEST_F(HandleTest, RequireFindsOrMakes) {
  // A category on a fresh handle lands in a data block named "(null)".
  ASSERT_EQ(vesk_require_category(h, "diffrn"), 0);
  const char *name = nullptr;
  ASSERT_EQ(vesk_datablock_name(h, &name), 0);
  EXPECT_STREQ(name, "(null)");
  vesk_node *category = h->node;
  // The second request finds the category in spite of the different case, so the node is the same
  // one and nothing is added.
  ASSERT_EQ(vesk_require_category(h, "DIFFRN"), 0);
  EXPECT_EQ(h->node, category);
  ASSERT_EQ(vesk_require_datablock(h, "(NULL)"), 0);
  unsigned n = 0;
  ASSERT_EQ(vesk_count_datablocks(h, &n), 0);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(vesk_require_datablock(h, "second"), 0);
  ASSERT_EQ(vesk_count_datablocks(h, &n), 0);
  EXPECT_EQ(n, 2u);

  table("t", {"id"}, 5);
  ASSERT_EQ(vesk_select_row(h, 2), 0);
  // The new column is filled up to the five rows of its neighbour with empty cells, and the
  // current row stays at 2. A caller can add a column while it is working through the rows.
  ASSERT_EQ(vesk_require_column(h, "new"), 0);
  EXPECT_EQ(cursor_name(), "new");
  EXPECT_EQ(h->row, 2);
  EXPECT_EQ(value(), "<none>");
  ASSERT_EQ(vesk_count_rows(h, &n), 0);
  EXPECT_EQ(n, 5u);
  ASSERT_EQ(vesk_select_row(h, 4), 0);
  ASSERT_EQ(vesk_require_column(h, "ID"), 0);
  EXPECT_EQ(h->row, 4);
  EXPECT_EQ(value(), "4.0");

  // The cursor is on "id", whose row 1 holds "1.0", so this only moves the row. "fresh" is in no
  // row, so the next call appends row 5 and stores the text there.
  ASSERT_EQ(vesk_require_row(h, "1.0"), 0);
  EXPECT_EQ(h->row, 1);
  ASSERT_EQ(vesk_require_row(h, "fresh"), 0);
  EXPECT_EQ(h->row, 5);
  EXPECT_EQ(value(), "fresh");
  ASSERT_EQ(vesk_count_rows(h, &n), 0);
  EXPECT_EQ(n, 6u);
  // A new row is where the next search starts, so the first search finds
  // it and the second one adds another.
  EXPECT_EQ(h->search_row, 5);
  ASSERT_EQ(vesk_require_nextrow(h, "fresh"), 0);
  EXPECT_EQ(h->row, 5);
  ASSERT_EQ(vesk_require_nextrow(h, "fresh"), 0);
  EXPECT_EQ(h->row, 6);
  // This search starts again at row 0 and finds the first of the two "fresh" rows, at 5, without
  // adding a third.
  ASSERT_EQ(vesk_require_row(h, "fresh"), 0);
  EXPECT_EQ(h->row, 5);
}

TEST_F(HandleTest, RequireNextRowLeavesNoHalfMadeRow) {
  ASSERT_EQ(vesk_new_datablock(h, "b"), 0);
  table("t", {"a", "b"}, 2);
  ASSERT_EQ(vesk_find_column(h, "a"), 0);
  // The row is added before its value is stored, so a failure in between has to remove it again.
  // Otherwise each failed call would leave an empty row behind.
  vesk::detail::set_alloc_countdown(0);  // the row fits its chunk; the value copy fails
  EXPECT_EQ(vesk_require_row(h, "missing"), VESK_ERR_ALLOC);
  vesk::detail::set_alloc_countdown(-1);
  unsigned n = 0;
  ASSERT_EQ(vesk_count_rows(h, &n), 0);
  EXPECT_EQ(n, 2u);

  // A cursor on the category, not a column: the row added for the value is
  // taken back again.
  ASSERT_EQ(vesk_find_category(h, "t"), 0);
  EXPECT_EQ(vesk_require_nextrow(h, "v"), VESK_ERR_ARGUMENT);
  ASSERT_EQ(vesk_count_rows(h, &n), 0);
  EXPECT_EQ(n, 2u);
}

// Counts the nodes below `node` and checks the links between them: every
// child points back at its parent and the columns of a category agree.
unsigned check_subtree(const vesk_node *node, vesk_context *context) {
  EXPECT_EQ(node->context, context);
  EXPECT_LE(node->children, node->child_size);
  // The children of a column are cell values, not nodes, so the walk stops here and counts only
  // the column itself.
  if (node->type == VESK_COLUMN)
    return 1;
  unsigned nodes = 1;
  for (unsigned i = 0; i < node->children; ++i) {
    const vesk_node *c = node->child[i];
    EXPECT_NE(c, nullptr);
    // A null child has been reported above; skipping it lets the walk go on to the rest of the
    // tree.
    if (c == nullptr)
      continue;
    EXPECT_EQ(c->parent, node);
    // Every column is compared with the first one, which is enough to show that they all have the
    // same length.
    if (node->type == VESK_CATEGORY) {
      EXPECT_EQ(c->children, node->child[0]->children) << "column " << (c->name ? c->name : "");
    }
    nodes += check_subtree(c, context);
  }
  return nodes;
}

// Repeats one fixed sequence with 0, 1, 2 and more allocations allowed, until it runs through.
// Each possible point of failure is thus reached once, and after each the tree must be sound and
// the handle usable.
TEST(HandleAllocation, EverySequenceOfEditsFailsCleanly) {
  // The steps lean on each other through the cursor: "id" goes into "axis", and the values go to
  // the newest column and row. The row inserted at 0 is empty, so the number after it is stored
  // above "rotation". Changing the order changes which allocations are reached.
  const std::vector<std::function<int(vesk_handle)>> steps = {
      [](vesk_handle x) { return vesk_new_datablock(x, "block"); },
      [](vesk_handle x) { return vesk_new_category(x, "plain"); },
      [](vesk_handle x) { return vesk_new_saveframe(x, "frame"); },
      [](vesk_handle x) { return vesk_new_category(x, "axis"); },
      [](vesk_handle x) { return vesk_new_column(x, "id"); },
      [](vesk_handle x) { return vesk_new_row(x); },
      [](vesk_handle x) { return vesk_set_value(x, "omega"); },
      [](vesk_handle x) { return vesk_new_column(x, "type"); },
      [](vesk_handle x) { return vesk_set_value(x, "rotation"); },
      [](vesk_handle x) { return vesk_insert_row(x, 0); },
      [](vesk_handle x) { return vesk_set_doublevalue(x, "%.15g", 0.25); },
      [](vesk_handle x) { return vesk_require_column(x, "offset"); },
      [](vesk_handle x) { return vesk_set_integervalue(x, 12); },
      [](vesk_handle x) { return vesk_require_row(x, "translation"); },
      [](vesk_handle x) { return vesk_force_new_datablock(x, "block"); },
      [](vesk_handle x) { return vesk_require_category(x, "array"); },
      [](vesk_handle x) { return vesk_set_datablockname(x, "renamed"); },
  };
  for (long budget = 0;; ++budget) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(budget));
    vesk::detail::set_alloc_countdown(budget);
    vesk_handle h = nullptr;
    int err = vesk_make_handle(&h);
    size_t done = 0;
    // Stops at the first error. done is raised before the step's result is known, so the failing
    // step is done - 1 in the message below.
    while (err == 0 && done < steps.size())
      err = steps[done++](h);
    // The limit is lifted before the checks and the release, which must not fail for lack of
    // memory themselves.
    vesk::detail::set_alloc_countdown(-1);
    // Budgets 0 and 1 end here, since the handle needs its record and its root. There is nothing
    // to check or to free.
    if (h == nullptr) {
      EXPECT_EQ(err, VESK_ERR_ALLOC);
      continue;
    }
    if (err != 0) {
      EXPECT_EQ(err, VESK_ERR_ALLOC) << "at step " << done - 1;
    }
    // The cursor may be at any depth when a step fails, so the root is found by climbing through
    // the parents.
    vesk_node *root = h->node;
    while (root->parent != nullptr)
      root = root->parent;
    // Each node holds one connection to the context, so the two numbers differ if a failed step
    // leaves a connection without a node in the tree, or a node without its connection.
    EXPECT_EQ(check_subtree(root, root->context), root->context->connections);
    unsigned n = 0;
    EXPECT_EQ(vesk_count_datablocks(h, &n), 0);  // the cursor is still valid
    EXPECT_EQ(vesk_free_handle(h), 0);
    // The first budget that lets every step succeed ends the loop. A larger one would only repeat
    // the same run.
    if (err == 0) {
      EXPECT_GT(budget, 20) << "the sequence should need many allocations";
      break;
    }
    // Bounds the loop in case an error comes back whatever the budget is.
    ASSERT_LT(budget, 1000) << "the sequence never completes";
  }
}

// Random sequences of every kind of edit and move, some with memory running
// out part way: the tree stays consistent (every child points back at its
// parent, the columns of each category agree, each node holds one context
// connection), the cursor stays inside the tree, and freeing leaks nothing.
TEST(HandleSequences, RandomEditsKeepTheTreeConsistent) {
  // Few names, so that repeats and matches are frequent. The null entry makes unnamed nodes and
  // searches for cells without a value, and "" sits beside it because a null name and an empty one
  // are different arguments.
  const char *const names[] = {"a", "B", nullptr, "", "save_x"};
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The generator is seeded with the number in the trace and is used directly, without a
    // distribution, so a failing seed gives the same operations again.
    std::mt19937 rng(seed);
    auto name = [&] { return names[rng() % 5]; };
    unsigned u = 0;
    const char *s = nullptr;
    VESK_NODETYPE t = VESK_UNDEFNODE;
    int i = 0;
    double d = 0;
    // Row arguments run from -1 to 3, so positions below and beyond the rows come up as well as
    // good ones. Resetting or removing a whole block happens in one of four draws and otherwise
    // does nothing, which gives the tree time to grow.
    const std::vector<std::function<int(vesk_handle)>> ops = {
        [&](vesk_handle x) { return vesk_new_datablock(x, name()); },
        [&](vesk_handle x) { return vesk_force_new_saveframe(x, name()); },
        [&](vesk_handle x) { return vesk_new_category(x, name()); },
        [&](vesk_handle x) { return vesk_force_new_category(x, name()); },
        [&](vesk_handle x) { return vesk_new_column(x, name()); },
        [&](vesk_handle x) { return vesk_new_row(x); },
        [&](vesk_handle x) { return vesk_insert_row(x, static_cast<int>(rng() % 5) - 1); },
        [&](vesk_handle x) { return vesk_delete_row(x, static_cast<int>(rng() % 5) - 1); },
        [&](vesk_handle x) { return vesk_set_column_name(x, name()); },
        [&](vesk_handle x) { return vesk_set_saveframename(x, name()); },
        [&](vesk_handle x) { return rng() % 4 ? 0 : vesk_reset_datablock(x); },
        [&](vesk_handle x) { return vesk_reset_category(x); },
        [&](vesk_handle x) { return vesk_remove_saveframe(x); },
        [&](vesk_handle x) { return vesk_remove_category(x); },
        [&](vesk_handle x) { return vesk_remove_column(x); },
        [&](vesk_handle x) { return rng() % 4 ? 0 : vesk_remove_datablock(x); },
        [&](vesk_handle x) { return vesk_rewind_blockitem(x, &t); },
        [&](vesk_handle x) { return vesk_next_blockitem(x, &t); },
        [&](vesk_handle x) { return vesk_select_column(x, rng() % 3); },
        [&](vesk_handle x) { return vesk_select_row(x, rng() % 4); },
        [&](vesk_handle x) { return vesk_next_row(x); },
        [&](vesk_handle x) { return vesk_find_category(x, name()); },
        [&](vesk_handle x) { return vesk_find_row(x, name()); },
        [&](vesk_handle x) { return vesk_require_category(x, name()); },
        [&](vesk_handle x) { return vesk_require_column(x, name()); },
        [&](vesk_handle x) { return vesk_require_nextrow(x, name()); },
        [&](vesk_handle x) { return vesk_set_value(x, name()); },
        [&](vesk_handle x) { return vesk_get_typeofvalue(x, &s); },
        [&](vesk_handle x) { return vesk_require_doublevalue(x, &d, 0.5); },
        [&](vesk_handle x) { return vesk_require_column_integervalue(x, name(), &i, 3); },
        [&](vesk_handle x) { return vesk_count_rows(x, &u) | vesk_blockitem_number(x, &u); },
    };
    vesk_handle h = nullptr;
    ASSERT_EQ(vesk_make_handle(&h), 0);
    // Every third seed, 100 of the 300, gets a limit of 0 to 149 allocations. It is set after the
    // handle is made, so there is always a tree to check at the end.
    if (seed % 3 == 0)
      vesk::detail::set_alloc_countdown(static_cast<long>(rng() % 150));
    for (int step = 0; step < 200; ++step)
      (void)ops[rng() % ops.size()](h);
    vesk::detail::set_alloc_countdown(-1);
    vesk_node *root = h->node;
    while (root->parent != nullptr)
      root = root->parent;
    // A cursor left on a node that had been detached from the tree would climb to something other
    // than the root, so this has to hold before the tree is counted.
    ASSERT_EQ(root->type, VESK_ROOT);
    EXPECT_EQ(check_subtree(root, root->context), root->context->connections);
    EXPECT_EQ(vesk_free_handle(h), 0);
  }
}

}  // namespace
