// The node tree: child arrays, lookups, names, links, column cells, freeing.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_string.h"
#include "vesk_tree.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a predefined macro and Clang through __has_feature, so
// both are tried before the poisoning check at the end of the file is compiled in.
#define TREE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TREE_TEST_ASAN 1
#endif
#endif
#ifdef TREE_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The type byte that stands before the text of a cell value. The cast is needed because 0x80 does
// not fit a signed char.
constexpr char kUntyped = static_cast<char>(0x80);

// With type 0 the copy carries no leading type byte, so a node's name can be compared directly as
// a C string. Both helpers allocate without a context, so a string that no node takes over must be
// released with vesk_free_string(nullptr, ...).
const char *name_copy(const char *s) { return vesk_copy_string(nullptr, s, 0); }
const char *typed(const char *s, char type = kUntyped) { return vesk_copy_string(nullptr, s, type); }

// Gives each test a root with one data block. Nodes and strings attached below the root belong to
// the tree and go when TearDown frees it; loose nodes, links and refused strings must be freed by
// the test itself.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With no context passed in, the root gets a new one, which the nodes made below it then
    // share.
    ASSERT_EQ(vesk_make_node(&root, VESK_ROOT, nullptr, nullptr), 0);
    ASSERT_EQ(vesk_make_child(&block, root, VESK_DATABLOCK, name_copy("block")), 0);
  }
  void TearDown() override {
    // A test that frees the root itself must set it to null, or it would be freed a second time
    // here.
    if (root != nullptr) {
      EXPECT_EQ(vesk_free_node(root), 0);
    }
  }
  // Appends without looking for an existing child of that name, so tests can build duplicate
  // siblings on purpose. A null name makes an unnamed node, which is distinct from one named "".
  // The checks here do not stop the test, so a failure returns null.
  vesk_node *child(VESK_NODETYPE type, vesk_node *parent, const char *name) {
    vesk_node *made = nullptr;
    EXPECT_EQ(vesk_make_new_child(&made, parent, type, name ? name_copy(name) : nullptr), 0);
    return made;
  }
  // Puts the column in a new category of its own. A null in the list becomes a row without a
  // value, while a string is stored behind the untyped byte.
  vesk_node *column_with(std::initializer_list<const char *> values) {
    vesk_node *category = child(VESK_CATEGORY, block, "cat");
    vesk_node *column = child(VESK_COLUMN, category, "col");
    for (const char *v : values)
      EXPECT_EQ(vesk_add_columnrow(column, v ? typed(v) : nullptr), 0);
    return column;
  }
  static std::string text_at(const vesk_node *column, unsigned row) {
    const char *value = nullptr;
    EXPECT_EQ(vesk_get_columnrow(&value, column, row), 0);
    return value == nullptr ? "<none>" : std::string(value + 1);
  }

  vesk_node *root = nullptr;
  // Borrowed from the root, which frees it; it is not freed separately in TearDown.
  vesk_node *block = nullptr;
};

TEST_F(TreeTest, ChildArraysGrowAndShrinkByChunks) {
  struct Case {
    unsigned from, to;
    size_t capacity;
  };
  // Capacity is the count rounded up to a step that widens with size: 16 up to 256, 128 up to
  // 1024, then 512. So 40 gives 3 * 16 = 48, 257 gives 3 * 128 = 384 and 1025 gives 3 * 512 =
  // 1536. A count of zero leaves no array at all.
  const Case cases[] = {{0, 1, 16},      {1, 16, 16},     {16, 17, 32},     {17, 16, 16},
                        {0, 256, 256},   {256, 257, 384}, {257, 1024, 1024}, {1024, 1025, 1536},
                        {1025, 2048, 2048}, {0, 40, 48},  {40, 10, 16},     {10, 0, 0}};
  vesk_node *category = child(VESK_CATEGORY, block, "cat");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    // The same category serves all cases, so this first call brings it from wherever the last case
    // ended to the starting count. Its slots are all null, so shrinking has no child to release.
    ASSERT_EQ(vesk_set_children(category, c.from), 0);
    ASSERT_EQ(vesk_set_children(category, c.to), 0);
    EXPECT_EQ(category->children, c.to);
    EXPECT_EQ(category->child_size, c.capacity);
    EXPECT_EQ(category->child == nullptr, c.capacity == 0);
  }
  EXPECT_EQ(vesk_set_children(nullptr, 3), VESK_ERR_ARGUMENT);
}

TEST_F(TreeTest, GrowingNeverExposesEntriesLeftFromBefore) {
  // A column shrinks from 20 to 17 cells inside its 32-entry array; growing
  // again must give empty cells, not the released values.
  vesk_node *column = column_with({});
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(vesk_add_columnrow(column, typed(std::to_string(i).c_str())), 0);
  // 17 entries still round up to 32, so the array is not replaced and slots 17 to 19 would keep
  // stale pointers if shrinking did not clear them.
  ASSERT_EQ(vesk_set_children(column, 17), 0);
  ASSERT_EQ(column->child_size, 32u);
  ASSERT_EQ(vesk_set_children(column, 20), 0);
  for (unsigned row = 17; row < 20; ++row)
    EXPECT_EQ(text_at(column, row), "<none>");
  EXPECT_EQ(text_at(column, 16), "16");

  // A link's entries are borrowed and never released, so shrinking leaves
  // them in place unless they are cleared.
  vesk_node *link = nullptr;
  ASSERT_EQ(vesk_make_node(&link, VESK_LINK, nullptr, nullptr), 0);
  // The same column is entered three times, which works because a link does not own its entries.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(vesk_add_link(link, column), 0);
  ASSERT_EQ(vesk_set_children(link, 1), 0);
  ASSERT_EQ(vesk_set_children(link, 3), 0);
  EXPECT_EQ(link->child[1], nullptr);
  EXPECT_EQ(link->child[2], nullptr);
  EXPECT_EQ(vesk_free_node(link), 0);  // frees no entry and no target
  EXPECT_EQ(text_at(column, 0), "0");
}

TEST_F(TreeTest, FreeingAChildClosesTheGapAndClearsTheVacatedSlot) {
  vesk_node *category = child(VESK_CATEGORY, block, "cat");
  vesk_node *a = child(VESK_COLUMN, category, "a");
  vesk_node *b = child(VESK_COLUMN, category, "b");
  vesk_node *c = child(VESK_COLUMN, category, "c");
  // Gives b a value, so that freeing it has a cell to release as well as the node.
  ASSERT_EQ(vesk_add_columnrow(b, typed("in b")), 0);
  ASSERT_EQ(vesk_free_node(b), 0);
  ASSERT_EQ(category->children, 2u);
  EXPECT_EQ(category->child[0], a);
  EXPECT_EQ(category->child[1], c);
  EXPECT_EQ(category->child[2], nullptr);
  EXPECT_EQ(category->child_size, 16u);  // capacity kept

  // Growing the category again (as the reader does) must not bring b back,
  // or freeing the tree would free it twice.
  ASSERT_EQ(vesk_set_children(category, 3), 0);
  EXPECT_EQ(category->child[2], nullptr);
  // The count must match the two real children again. With a null third slot still counted,
  // freeing a and c would leave one entry and the array would not be released.
  ASSERT_EQ(vesk_set_children(category, 2), 0);

  // An array left empty is released.
  ASSERT_EQ(vesk_free_node(a), 0);
  ASSERT_EQ(vesk_free_node(c), 0);
  EXPECT_EQ(category->children, 0u);
  EXPECT_EQ(category->child, nullptr);
  EXPECT_EQ(category->child_size, 0u);
  EXPECT_EQ(vesk_free_node(nullptr), VESK_ERR_ARGUMENT);
}

TEST_F(TreeTest, EveryNodeHoldsOneConnectionOfTheTreeContext) {
  vesk_context *context = root->context;
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(block->context, context);
  // One connection for the root and one for the data block.
  EXPECT_EQ(context->connections, 2u);
  vesk_node *category = child(VESK_CATEGORY, block, "cat");
  vesk_node *column = child(VESK_COLUMN, category, "col");
  EXPECT_EQ(column->context, context);
  EXPECT_EQ(context->connections, 4u);
  vesk_node *link = nullptr;
  // A link takes neither the context nor the name it is given: the context's count stays at 4 and
  // the name is released by the call.
  ASSERT_EQ(vesk_make_node(&link, VESK_LINK, context, name_copy("released, not leaked")), 0);
  EXPECT_EQ(link->context, nullptr);
  EXPECT_EQ(link->name, nullptr);
  EXPECT_EQ(context->connections, 4u);
  ASSERT_EQ(vesk_free_node(link), 0);
  ASSERT_EQ(vesk_free_node(category), 0);
  // Freeing the category also frees its column, so two connections go: 4 - 2 = 2.
  EXPECT_EQ(context->connections, 2u);
  // Freeing the root frees the rest and, with the last connection, the
  // context (the leak checker sees it otherwise).
}

TEST_F(TreeTest, MakeNodeRefusesBadArgumentsAndTakesNothingOnFailure) {
  EXPECT_EQ(vesk_make_node(nullptr, VESK_ROOT, nullptr, nullptr), VESK_ERR_ARGUMENT);
  vesk_node *node = nullptr;
  EXPECT_EQ(vesk_make_node(&node, static_cast<VESK_NODETYPE>(42), nullptr, nullptr),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(node, nullptr);

  // Copied before the countdown is armed, so that only the calls under test meet the failing
  // allocator.
  const char *name = name_copy("kept by the caller");
  // The countdown is the number of allocations that still succeed. Zero makes the next one fail
  // and those after it too, as the two calls below show; -1 switches the failures off.
  vesk::detail::set_alloc_countdown(0);
  EXPECT_EQ(vesk_make_node(&node, VESK_CATEGORY, root->context, name), VESK_ERR_ALLOC);
  EXPECT_EQ(vesk_make_child(&node, block, VESK_CATEGORY, name), VESK_ERR_ALLOC);
  vesk::detail::set_alloc_countdown(1);  // the node, then not the new context
  EXPECT_EQ(vesk_make_node(&node, VESK_ROOT, nullptr, name), VESK_ERR_ALLOC);
  vesk::detail::set_alloc_countdown(-1);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(block->children, 0u);
  EXPECT_STREQ(name, "kept by the caller");
  // A successful call would have handed the name to the node. After a failure it still belongs to
  // the caller, who has to release it.
  vesk_free_string(nullptr, name);

  // A link stands outside the tree and cannot be made as a child.
  EXPECT_EQ(vesk_make_child(&node, block, VESK_LINK, nullptr), VESK_ERR_ARGUMENT);
  vesk_node *column = column_with({});
  name = name_copy("x");
  // A column's child array holds cell strings, not nodes, so it can have no child nodes.
  EXPECT_EQ(vesk_make_child(&node, column, VESK_CATEGORY, name), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_make_new_child(&node, column, VESK_CATEGORY, name), VESK_ERR_ARGUMENT);
  vesk_free_string(nullptr, name);
}

TEST_F(TreeTest, LookupsMatchNamesWithoutCaseAndNullOnlyWithNull) {
  vesk_node *diffrn = child(VESK_CATEGORY, block, "diffrn");
  vesk_node *unnamed = child(VESK_CATEGORY, block, nullptr);
  vesk_node *empty = child(VESK_SAVEFRAME, block, "");
  vesk_node *frame = child(VESK_SAVEFRAME, block, "DIFFRN");
  vesk_node *found = nullptr;

  // The children in order are a category "diffrn", an unnamed category, a save frame "" and a save
  // frame "DIFFRN". A plain search takes the first match from the front, the "last" variants the
  // one nearest the end, and the typed variants skip nodes of another type.
  ASSERT_EQ(vesk_find_child(&found, block, "DiFfRn"), 0);
  EXPECT_EQ(found, diffrn);
  ASSERT_EQ(vesk_find_last_child(&found, block, "diffrn"), 0);
  EXPECT_EQ(found, frame);
  ASSERT_EQ(vesk_find_typed_child(&found, block, "diffrn", VESK_SAVEFRAME), 0);
  EXPECT_EQ(found, frame);
  ASSERT_EQ(vesk_find_last_typed_child(&found, block, "diffrn", VESK_CATEGORY), 0);
  EXPECT_EQ(found, diffrn);
  ASSERT_EQ(vesk_find_child(&found, block, nullptr), 0);
  EXPECT_EQ(found, unnamed);
  ASSERT_EQ(vesk_find_child(&found, block, ""), 0);
  EXPECT_EQ(found, empty);
  // A null result pointer is allowed here and turns the lookup into a test of existence.
  EXPECT_EQ(vesk_find_child(nullptr, block, "diffrn"), 0);

  found = nullptr;
  // A name must match over its whole length: one character less or one more is not found.
  EXPECT_EQ(vesk_find_child(&found, block, "diffr"), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_find_child(&found, block, "diffrn_"), VESK_ERR_NOTFOUND);
  // The unnamed child is a category, so asking for an unnamed save frame finds nothing. Failed
  // lookups leave the result variable as it was, which the checks on found rely on.
  EXPECT_EQ(vesk_find_typed_child(&found, block, nullptr, VESK_SAVEFRAME), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_find_child(&found, diffrn, "x"), VESK_ERR_NOTFOUND);
  EXPECT_EQ(found, nullptr);

  // A column cannot be searched, since its entries are strings. That is an argument error, unlike
  // an empty category, which merely finds nothing.
  vesk_node *column = child(VESK_COLUMN, diffrn, "id");
  EXPECT_EQ(vesk_find_child(&found, column, "x"), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_find_last_typed_child(&found, column, "x", VESK_COLUMN), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_find_child(&found, nullptr, "x"), VESK_ERR_ARGUMENT);
  EXPECT_EQ(found, nullptr);
}

TEST_F(TreeTest, MakeChildReusesTheLastNodeOfThatTypeAndName) {
  vesk_node *first = child(VESK_CATEGORY, block, "axis");
  vesk_node *second = child(VESK_CATEGORY, block, "AXIS");
  vesk_node *frame = child(VESK_SAVEFRAME, block, "axis");
  ASSERT_NE(first, second);
  vesk_node *found = nullptr;
  ASSERT_EQ(vesk_find_child(&found, block, "axis"), 0);
  EXPECT_EQ(found, first);
  // The lookup above returned the first "axis", but making a child takes the last one of the type,
  // so data goes on into the most recently started category of that name.
  ASSERT_EQ(vesk_make_child(&found, block, VESK_CATEGORY, name_copy("axis")), 0);
  EXPECT_EQ(found, second);  // the name copy was released
  EXPECT_EQ(block->children, 3u);
  ASSERT_EQ(vesk_make_child(&found, block, VESK_CATEGORY, name_copy("other")), 0);
  EXPECT_EQ(block->children, 4u);
  EXPECT_EQ(found->parent, block);
  EXPECT_EQ(block->child[3], found);
  // The type is part of the match: this returns the save frame although categories bear the same
  // name.
  ASSERT_EQ(vesk_make_child(&found, block, VESK_SAVEFRAME, name_copy("axis")), 0);
  EXPECT_EQ(found, frame);
}

TEST_F(TreeTest, RenamingRefusesAnyNameASiblingOrTheNodeItselfBears) {
  vesk_node *a = child(VESK_CATEGORY, block, "alpha");
  child(VESK_SAVEFRAME, block, "beta");
  // "alpha" and "ALPHA" clash with the node's own name, and "Beta" with a save frame, so neither
  // case nor a difference in type avoids a clash.
  for (const char *clash : {"alpha", "ALPHA", "Beta", "block_is_not_a_sibling"}) {
    SCOPED_TRACE(clash);
    const char *name = name_copy(clash);
    const int err = vesk_name_node(a, name);
    if (std::strcmp(clash, "block_is_not_a_sibling") == 0) {
      EXPECT_EQ(err, 0);
      // The pointers are compared, not the text: the node takes over the very string it was given
      // and makes no copy.
      EXPECT_EQ(a->name, name);
    } else {
      EXPECT_EQ(err, VESK_ERR_IDENTICAL);
      vesk_free_string(nullptr, name);
    }
  }
  EXPECT_STREQ(a->name, "block_is_not_a_sibling");
  // Without the check, or without a parent, any name is taken.
  EXPECT_EQ(vesk_name_new_node(a, name_copy("beta")), 0);
  EXPECT_STREQ(a->name, "beta");
  EXPECT_EQ(vesk_name_node(root, name_copy("root")), 0);
  // A null name is accepted and leaves the node unnamed.
  EXPECT_EQ(vesk_name_node(root, nullptr), 0);
  EXPECT_EQ(vesk_name_node(nullptr, nullptr), VESK_ERR_ARGUMENT);
  const char *name = nullptr;
  EXPECT_EQ(vesk_get_name(&name, a), 0);
  EXPECT_STREQ(name, "beta");
  EXPECT_EQ(vesk_get_name(&name, nullptr), VESK_ERR_ARGUMENT);
}

TEST_F(TreeTest, AddChildChecksNamesAndRefusesNodesAlreadyInATree) {
  vesk_node *category = child(VESK_CATEGORY, block, "cat");
  vesk_node *loose = nullptr;
  ASSERT_EQ(vesk_make_node(&loose, VESK_CATEGORY, root->context, name_copy("CAT")), 0);
  // "CAT" clashes with "cat", and the refused node stays loose and usable. The call below skips
  // the name check and attaches it.
  EXPECT_EQ(vesk_add_child(block, loose), VESK_ERR_IDENTICAL);
  EXPECT_EQ(loose->parent, nullptr);
  ASSERT_EQ(vesk_add_new_child(block, loose), 0);
  EXPECT_EQ(loose->parent, block);
  EXPECT_EQ(block->child[1], loose);
  // Adding a node that already has a parent, or an ancestor below its own
  // subtree, would give it two owners or make a cycle.
  EXPECT_EQ(vesk_add_new_child(category, loose), VESK_ERR_ARGUMENT);
  block->parent = nullptr;  // pretend block is loose, then try to hang it below itself
  EXPECT_EQ(vesk_add_new_child(category, block), VESK_ERR_ARGUMENT);
  // The root's child array still lists block, so the parent pointer must be put back before the
  // tree is used or freed.
  block->parent = root;
  vesk_node *column = child(VESK_COLUMN, category, "col");
  vesk_node *other = nullptr;
  ASSERT_EQ(vesk_make_node(&other, VESK_COLUMN, root->context, nullptr), 0);
  EXPECT_EQ(vesk_add_new_child(column, other), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_add_new_child(nullptr, other), VESK_ERR_ARGUMENT);
  // Never attached, so TearDown would not reach it, and its connection would keep the context
  // alive.
  EXPECT_EQ(vesk_free_node(other), 0);
}

TEST_F(TreeTest, IndicesCountsAndParents) {
  vesk_node *frame = child(VESK_SAVEFRAME, block, "frame");
  vesk_node *c1 = child(VESK_CATEGORY, block, "c1");
  vesk_node *c2 = child(VESK_CATEGORY, frame, "c2");
  vesk_node *column = child(VESK_COLUMN, c2, "col");
  ASSERT_EQ(vesk_add_columnrow(column, nullptr), 0);
  ASSERT_EQ(vesk_add_columnrow(column, nullptr), 0);

  // Starts at a value that no count below can give, so a call that wrote nothing would be noticed.
  unsigned n = 99;
  EXPECT_EQ(vesk_count_children(&n, block), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(vesk_count_children(&n, column), 0);
  EXPECT_EQ(n, 2u);  // a column's children are its rows
  EXPECT_EQ(vesk_count_children(nullptr, block), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_count_typed_children(&n, block, VESK_CATEGORY), 0);
  EXPECT_EQ(n, 1u);
  // The plain count accepts a column and counts its rows, but rows have no node type, so the typed
  // count refuses one.
  EXPECT_EQ(vesk_count_typed_children(&n, column, VESK_CATEGORY), VESK_ERR_ARGUMENT);

  vesk_node *got = nullptr;
  EXPECT_EQ(vesk_get_child(&got, block, 1), 0);
  EXPECT_EQ(got, c1);
  EXPECT_EQ(vesk_get_child(&got, block, 2), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_child(&got, column, 0), VESK_ERR_ARGUMENT);

  EXPECT_EQ(vesk_child_index(&n, c1), 0);
  EXPECT_EQ(n, 1u);
  // A root has no parent to be indexed in, which is reported as not found; a null node is an
  // argument error.
  EXPECT_EQ(vesk_child_index(&n, root), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_child_index(&n, nullptr), VESK_ERR_ARGUMENT);

  EXPECT_EQ(vesk_find_parent(&got, column, VESK_COLUMN), 0);
  EXPECT_EQ(got, column);  // the starting node counts
  EXPECT_EQ(vesk_find_parent(&got, column, VESK_SAVEFRAME), 0);
  EXPECT_EQ(got, frame);
  EXPECT_EQ(vesk_find_parent(&got, column, VESK_ROOT), 0);
  EXPECT_EQ(got, root);
  // The save frame is a sibling of c1 and not above it, so the walk up passes the block and the
  // root without a match.
  EXPECT_EQ(vesk_find_parent(&got, c1, VESK_SAVEFRAME), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_find_parent(&got, nullptr, VESK_ROOT), VESK_ERR_ARGUMENT);
}

TEST_F(TreeTest, ColumnCellsExtendInsertAndDelete) {
  vesk_node *column = column_with({});
  // Writing row 5 of an empty column extends it to six rows, with rows 0 to 4 left without a
  // value.
  ASSERT_EQ(vesk_set_columnrow(column, 5, typed("five"), 1), 0);
  ASSERT_EQ(column->children, 6u);
  for (unsigned row = 0; row < 5; ++row)
    EXPECT_EQ(text_at(column, row), "<none>");
  EXPECT_EQ(text_at(column, 5), "five");

  // Insertion at the count appends; one above is refused and changes nothing.
  ASSERT_EQ(vesk_insert_columnrow(column, 6, typed("six")), 0);
  const char *refused = typed("refused");
  EXPECT_EQ(vesk_insert_columnrow(column, 8, refused), VESK_ERR_NOTFOUND);
  vesk_free_string(nullptr, refused);
  // Every row moves up by one: "zero" is at 0, rows 1 to 5 are empty, "five" is at 6 and "six" at
  // 7.
  ASSERT_EQ(vesk_insert_columnrow(column, 0, typed("zero")), 0);
  ASSERT_EQ(column->children, 8u);
  EXPECT_EQ(text_at(column, 0), "zero");
  EXPECT_EQ(text_at(column, 6), "five");
  EXPECT_EQ(text_at(column, 7), "six");

  // Releases "five" and moves "six" down from row 7 to row 6; the vacated slot must be null, or
  // the string would be reachable twice.
  ASSERT_EQ(vesk_delete_columnrow(column, 6), 0);
  ASSERT_EQ(column->children, 7u);
  EXPECT_EQ(text_at(column, 6), "six");
  EXPECT_EQ(column->child[7], nullptr);
  EXPECT_EQ(vesk_delete_columnrow(column, 7), VESK_ERR_NOTFOUND);

  // Storing the value a cell already holds keeps it alive.
  const char *same = nullptr;
  ASSERT_EQ(vesk_get_columnrow(&same, column, 6), 0);
  // The last argument asks for the old value to be released. As old and new are the same pointer
  // here, releasing it would leave the cell pointing at freed memory.
  ASSERT_EQ(vesk_set_columnrow(column, 6, same, 1), 0);
  EXPECT_EQ(text_at(column, 6), "six");

  // With free 0 the old value goes back to the caller.
  const char *old = nullptr;
  ASSERT_EQ(vesk_get_columnrow(&old, column, 6), 0);
  ASSERT_EQ(vesk_set_columnrow(column, 6, typed("new"), 0), 0);
  EXPECT_STREQ(old + 1, "six");
  vesk_free_string(nullptr, old);

  EXPECT_EQ(vesk_get_columnrow(&old, column, 7), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_columnrow(&old, block, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_set_columnrow(block, 0, nullptr, 1), VESK_ERR_ARGUMENT);
  // The column would need UINT_MAX + 1 rows, which wraps to 0 in an unsigned count, so the row is
  // refused before any sizing.
  EXPECT_EQ(vesk_set_columnrow(column, UINT_MAX, nullptr, 1), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_add_columnrow(nullptr, nullptr), VESK_ERR_ARGUMENT);

  // Deleting every row from the front moves each value down exactly once.
  while (column->children > 0)
    ASSERT_EQ(vesk_delete_columnrow(column, 0), 0);
  EXPECT_EQ(column->child, nullptr);
}

TEST_F(TreeTest, ColumnGrowthFailureLeavesTheColumnAsItWas) {
  vesk_node *column = column_with({"a"});
  // Fifteen empty rows after "a" fill the 16-entry array exactly, so the next row needs a larger
  // array.
  for (int i = 1; i < 16; ++i)
    ASSERT_EQ(vesk_add_columnrow(column, nullptr), 0);
  vesk_node **before = column->child;
  // All four calls below need more than 16 entries, for example 41 rows for row 40, and must fail
  // before they change the count, the capacity or the array.
  vesk::detail::set_alloc_countdown(0);
  EXPECT_EQ(vesk_add_columnrow(column, nullptr), VESK_ERR_ALLOC);
  EXPECT_EQ(vesk_insert_columnrow(column, 0, nullptr), VESK_ERR_ALLOC);
  EXPECT_EQ(vesk_set_columnrow(column, 40, nullptr, 1), VESK_ERR_ALLOC);
  EXPECT_EQ(vesk_set_children(column, 30), VESK_ERR_ALLOC);
  vesk::detail::set_alloc_countdown(-1);
  EXPECT_EQ(column->children, 16u);
  EXPECT_EQ(column->child_size, 16u);
  EXPECT_EQ(column->child, before);
  EXPECT_EQ(text_at(column, 0), "a");

  ASSERT_EQ(vesk_add_columnrow(column, typed("b")), 0);
  ASSERT_EQ(column->child_size, 32u);
  // Shrinking across a chunk still succeeds, keeping the larger block, so
  // that freeing a tree never fails for want of memory.
  vesk::detail::set_alloc_countdown(0);
  // Going from 17 to 16 rows would fit a 16-entry array, but the smaller block cannot be had, so
  // the row goes and the capacity stays at 32.
  EXPECT_EQ(vesk_delete_columnrow(column, 16), 0);
  vesk::detail::set_alloc_countdown(-1);
  EXPECT_EQ(column->children, 16u);
  EXPECT_EQ(column->child_size, 32u);
}

TEST_F(TreeTest, BinaryCellsAreToldApartByTheirTypeByte) {
  struct Case {
    unsigned char type;
    int binary, mime;
  };
  // Types 0xC4 to 0xC6 count as binary and 0xC5 alone as MIME. Their neighbours 0xC3 and 0xC7 pin
  // down both ends of the range.
  const Case cases[] = {{0x80, 0, 0}, {0xC0, 0, 0}, {0xC3, 0, 0}, {0xC4, 1, 0},
                        {0xC5, 1, 1}, {0xC6, 1, 0}, {0xC7, 0, 0}, {0xFF, 0, 0}};
  vesk_node *column = column_with({});
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // Not a real section description: only the type byte is looked at.
    ASSERT_EQ(vesk_set_columnrow(column, 0, typed("cell", static_cast<char>(c.type)), 0), 0);
    EXPECT_EQ(vesk_is_binary(column, 0), c.binary);
    EXPECT_EQ(vesk_is_mimebinary(column, 0), c.mime);
    const char *value = nullptr;
    ASSERT_EQ(vesk_get_columnrow(&value, column, 0), 0);
    // Takes the value out without releasing it, then frees it as a plain string. Left in the
    // column, a value with a binary type would go through the binary layer's release, which
    // expects a real section description.
    ASSERT_EQ(vesk_set_columnrow(column, 0, nullptr, 0), 0);
    vesk_free_string(nullptr, value);
  }
  EXPECT_EQ(vesk_is_binary(column, 0), 0);  // no value
  EXPECT_EQ(vesk_is_binary(column, 1), 0);  // no such row
  EXPECT_EQ(vesk_is_binary(block, 0), 0);
  EXPECT_EQ(vesk_is_mimebinary(nullptr, 0), 0);
}

TEST_F(TreeTest, FreeValueEmptiesTextAndBinaryCells) {
  // Row 0 holds text and row 1 has no value, so row 2 is the first one past the end. Freeing an
  // empty cell succeeds, while freeing a missing row is not found.
  vesk_node *column = column_with({"text", nullptr});
  ASSERT_EQ(vesk_free_value(column->context, column, 0), 0);
  EXPECT_EQ(text_at(column, 0), "<none>");
  EXPECT_EQ(vesk_free_value(column->context, column, 1), 0);
  EXPECT_EQ(vesk_free_value(column->context, column, 2), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_free_value(column->context, nullptr, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_free_value(column->context, block, 0), VESK_ERR_ARGUMENT);

  // The binary layer's release parses the description; whatever it says of
  // this one, the cell ends empty and its string is released.
  ASSERT_EQ(vesk_set_columnrow(column, 1, typed("not a description", '\xC6'), 1), 0);
  (void)vesk_free_value(column->context, column, 1);
  EXPECT_EQ(vesk_is_binary(column, 1), 0);
  EXPECT_EQ(text_at(column, 1), "<none>");
}

TEST_F(TreeTest, ShiftingALinkVisitsItsEntriesRoundAndRound) {
  vesk_node *category = child(VESK_CATEGORY, block, "loop");
  vesk_node *cols[3] = {child(VESK_COLUMN, category, "a"), child(VESK_COLUMN, category, "b"),
                        child(VESK_COLUMN, category, "c")};
  vesk_node *link = nullptr;
  ASSERT_EQ(vesk_make_node(&link, VESK_LINK, nullptr, nullptr), 0);
  EXPECT_EQ(vesk_shift_link(link), VESK_ERR_ARGUMENT);  // no entries yet
  for (vesk_node *c : cols)
    ASSERT_EQ(vesk_add_link(link, c), 0);
  for (vesk_node *c : cols)
    EXPECT_EQ(c->parent, category);  // entries are borrowed
  // Each shift makes the front entry the link's target and moves that entry to the back, so three
  // entries come round to the first on the fourth shift.
  vesk_node *const expected[] = {cols[0], cols[1], cols[2], cols[0]};
  for (vesk_node *e : expected) {
    ASSERT_EQ(vesk_shift_link(link), 0);
    EXPECT_EQ(vesk_get_link(link), e);
  }
  // Operations on a link act on what it stands for.
  ASSERT_EQ(vesk_add_columnrow(link, typed("v")), 0);
  // After four shifts the link stands for the first column, so the new row went there.
  EXPECT_EQ(cols[0]->children, 1u);

  EXPECT_EQ(vesk_set_link(block, nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_add_link(block, cols[0]), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_shift_link(nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_get_link(nullptr), nullptr);
  // A node that is not a link stands for itself, so callers can resolve a node without checking
  // its type first.
  EXPECT_EQ(vesk_get_link(block), block);

  vesk_node *node = link;
  // Frees the link and puts its target in the caller's variable. The variable link dangles from
  // here on.
  ASSERT_EQ(vesk_undo_links(&node), 0);
  EXPECT_EQ(node, cols[0]);
  EXPECT_EQ(category->children, 3u);
}

TEST_F(TreeTest, UndoingAChainOfLinksKeepsItsTarget) {
  vesk_node *category = child(VESK_CATEGORY, block, "cat");
  vesk_node *outer = nullptr, *inner = nullptr;
  ASSERT_EQ(vesk_make_node(&outer, VESK_LINK, nullptr, nullptr), 0);
  ASSERT_EQ(vesk_make_node(&inner, VESK_LINK, nullptr, nullptr), 0);
  ASSERT_EQ(vesk_set_link(outer, inner), 0);
  // Entries are not targets: both links list the category, but the chain outer -> inner still ends
  // in null until a target is set on inner.
  ASSERT_EQ(vesk_add_link(outer, category), 0);
  ASSERT_EQ(vesk_add_link(inner, category), 0);

  // A chain that ends in null is left alone.
  vesk_node *node = outer;
  ASSERT_EQ(vesk_undo_links(&node), 0);
  EXPECT_EQ(node, outer);
  ASSERT_EQ(vesk_set_link(inner, category), 0);
  EXPECT_EQ(vesk_get_link(outer), category);

  ASSERT_EQ(vesk_undo_links(&node), 0);  // both links freed
  EXPECT_EQ(node, category);
  EXPECT_EQ(block->children, 1u);
  EXPECT_EQ(vesk_undo_links(&node), 0);  // not a link: nothing happens
  EXPECT_EQ(node, category);
  node = nullptr;
  EXPECT_EQ(vesk_undo_links(&node), 0);
  EXPECT_EQ(vesk_undo_links(nullptr), VESK_ERR_ARGUMENT);

  // Freeing a link frees its target along with it.
  ASSERT_EQ(vesk_make_node(&outer, VESK_LINK, nullptr, nullptr), 0);
  // The variable outer holds a fresh link, since the earlier one was freed by undoing the chain.
  // Undoing keeps the target, whereas freeing the link takes the category out of the block.
  ASSERT_EQ(vesk_set_link(outer, category), 0);
  ASSERT_EQ(vesk_free_node(outer), 0);
  EXPECT_EQ(block->children, 0u);
}

TEST_F(TreeTest, RingsOfLinksAreRefused) {
  // A ring would make every walk along the chain, and freeing it, endless.
  vesk_node *outer = nullptr, *inner = nullptr;
  ASSERT_EQ(vesk_make_node(&outer, VESK_LINK, nullptr, nullptr), 0);
  ASSERT_EQ(vesk_make_node(&inner, VESK_LINK, nullptr, nullptr), 0);
  // The chain is now inner -> outer -> null, so pointing outer at inner would close it into a
  // ring.
  ASSERT_EQ(vesk_set_link(inner, outer), 0);
  EXPECT_EQ(vesk_set_link(outer, inner), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_set_link(outer, outer), VESK_ERR_ARGUMENT);
  EXPECT_EQ(outer->link, nullptr);
  // Listing inner as an entry is allowed, because an entry is not followed until a shift makes it
  // the target. The shift is therefore where the ring has to be refused.
  ASSERT_EQ(vesk_add_link(outer, inner), 0);
  ASSERT_EQ(vesk_add_link(outer, block), 0);
  EXPECT_EQ(vesk_shift_link(outer), VESK_ERR_ARGUMENT);
  EXPECT_EQ(outer->link, nullptr);
  EXPECT_EQ(outer->child[0], inner);  // not rotated
  EXPECT_EQ(vesk_get_link(inner), nullptr);
  ASSERT_EQ(vesk_undo_links(&inner), 0);  // ends in null: left alone
  ASSERT_EQ(vesk_free_node(inner), 0);     // frees outer too, and no entry
  // The block was an entry of outer, not its target, so it survives.
  EXPECT_EQ(root->children, 1u);
}

TEST_F(TreeTest, FreeingATreeReleasesEveryValue) {
  // Large columns cross several chunk sizes; the leak checker sees any value
  // or array left behind, and a double release aborts.
  vesk_node *category = child(VESK_CATEGORY, block, "big");
  for (const char *name : {"x", "y"}) {
    vesk_node *column = child(VESK_COLUMN, category, name);
    // Growing to 1500 rows passes through all three step widths. Every seventh row, starting with
    // row 0, has no value, so releasing must cope with gaps.
    for (int i = 0; i < 1500; ++i)
      ASSERT_EQ(vesk_add_columnrow(column, i % 7 ? typed("v") : nullptr), 0);
  }
  child(VESK_SAVEFRAME, block, "frame");
  ASSERT_EQ(vesk_free_node(root), 0);
  // Keeps TearDown from freeing the tree again.
  root = nullptr;
}

TEST(BracketTree, OnlyBracketTypesAreMade) {
  for (VESK_NODETYPE type : {VESK_BKT, VESK_BRC, VESK_PRN}) {
    vesk_node *tree = nullptr;
    ASSERT_EQ(vesk_create_bracket_tree(&tree, type), 0);
    EXPECT_EQ(tree->type, type);
    EXPECT_EQ(tree->name, nullptr);
    ASSERT_NE(tree->context, nullptr);
    // Each bracket tree starts a context of its own, held by its single node; freeing that node
    // releases both.
    EXPECT_EQ(tree->context->connections, 1u);
    EXPECT_EQ(vesk_free_node(tree), 0);
  }
  vesk_node *tree = nullptr;
  for (VESK_NODETYPE type : {VESK_ROOT, VESK_COLUMN, VESK_LINK, VESK_FUNCTION})
    EXPECT_EQ(vesk_create_bracket_tree(&tree, type), VESK_ERR_ARGUMENT);
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(vesk_create_bracket_tree(nullptr, VESK_BKT), VESK_ERR_ARGUMENT);
}

TEST(HashCode, IgnoresCaseAndStaysBelow256) {
  struct Case {
    const char *text;
    unsigned code;
  };
  // Worked by hand: "ab" gives ((0x4100 >> 1) ^ 0x4200) & 0xFF.
  const Case cases[] = {{"", 0}, {"a", 0}, {"A", 0}, {"ab", 0x80}, {"AB", 0x80}, {"abc", 0x40}};
  // Letters are hashed as capitals in the high byte, so a single letter leaves a low byte of 0.
  // For "ab", 0x2080 ^ 0x4200 = 0x6280, low byte 0x80. Adding "c" gives 0x3140 ^ 0x4300 = 0x7240,
  // low byte 0x40.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    unsigned code = 999;
    EXPECT_EQ(vesk_compute_hashcode(c.text, &code), 0);
    EXPECT_EQ(code, c.code);
  }
  unsigned lower = 0, upper = 0;
  vesk_compute_hashcode("_diffrn_radiation.wavelength", &lower);
  vesk_compute_hashcode("_DIFFRN_RADIATION.WAVELENGTH", &upper);
  EXPECT_EQ(lower, upper);
  // Bytes above 0x7F are negative where char is signed, and the code must stay below 256 for them
  // too.
  for (const char *text : {"\xff\xfe\x80", "_array_data.data", "z\x90z\x90z\x90"}) {
    unsigned code = 999;
    EXPECT_EQ(vesk_compute_hashcode(text, &code), 0);
    EXPECT_LT(code, 256u);
  }
}

// Nodes come from blocks of their tree's context and go back there: many
// made and freed in turn reuse a few blocks, and the last connection takes
// them all (the leak checker sees any left behind).  Under the sanitizer a
// freed node is poisoned, so a use after freeing is caught as for a heap
// block.
TEST(TreeNodes, FreedNodesGoBackToTheirTree) {
  vesk_node *root = nullptr;
  ASSERT_EQ(vesk_make_node(&root, VESK_ROOT, nullptr, nullptr), 0);
  vesk_node *block = nullptr;
  // Each round makes a block and five categories, six nodes in all. Even rounds free them again
  // and odd rounds keep them, so freed and live nodes are interleaved.
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(vesk_make_new_child(&block, root, VESK_DATABLOCK, name_copy("b")), 0);
    vesk_node *category = nullptr;
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(vesk_make_new_child(&category, block, VESK_CATEGORY, nullptr), 0);
    if (round % 2 == 0) {
      ASSERT_EQ(vesk_free_node(category), 0);
#ifdef TREE_TEST_ASAN
      // Asks the sanitizer about the address without reading the freed node.
      EXPECT_TRUE(__asan_address_is_poisoned(category));
#endif
      ASSERT_EQ(vesk_free_node(block), 0);
    }
  }
  unsigned n = 0;
  ASSERT_EQ(vesk_count_children(&n, root), 0);
  EXPECT_EQ(n, 100u);
  // A node of this tree's context kept apart from it holds the context.
  vesk_node *apart = nullptr;
  ASSERT_EQ(vesk_make_node(&apart, VESK_COLUMN, root->context, name_copy("apart")), 0);
  // One for the root, 100 kept rounds of six nodes, and one for the loose node: 602 in all.
  EXPECT_EQ(root->context->connections, 1u + 100u * 6u + 1u);
  ASSERT_EQ(vesk_free_node(root), 0);
  EXPECT_EQ(apart->context->connections, 1u);
  // The context has outlived its root, so the loose column can still grow and store a value.
  // Freeing the column below drops the last connection and the context with it.
  ASSERT_EQ(vesk_set_columnrow(apart, 2, typed("v"), 1), 0);
  EXPECT_EQ(vesk_free_node(apart), 0);
}

}  // namespace
