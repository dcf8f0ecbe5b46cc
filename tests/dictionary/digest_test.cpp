// The digest of small hand-written DDL2, DDL1 and DDLm dictionaries, row by
// row and chain by chain, and the hashed columns on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <utility>

#include "dictionary_support.h"

namespace {

using vesk_dictionary_test::convert_text;
using vesk_dictionary_test::expect_all_chains;
using vesk_dictionary_test::pick;
using vesk_dictionary_test::Reader;

using Rows = std::vector<std::string>;

// The expected rows below join these columns in this order with a bar, and a dash stands for a
// column without a value. "_entry.id|uline|entry|yes|-|-" is an item with neither default nor
// parent, so adding or reordering a column here changes every list compared with it.
const std::vector<std::string> kItemColumns = {"name", "type_code", "category_id",
                                               "mandatory_code", "default_value", "parent"};
// A range is kept as one value written minimum:maximum, and value_type tells it from an enumerated
// value.
const std::vector<std::string> kEnumerationColumns = {"name", "value", "value_type"};
// The id repeats: a category has one row without a key and a further row for its key item.
const std::vector<std::string> kCategoryColumns = {"id", "key", "mandatory_code"};

// The expected rows hang on details of this text. _cell.entry_id says code while its parent
// _entry.id says uline, _database.entry_id is named as a parent but never defined, and the range
// loop gives the maximum before the minimum.
const char *kDdl2 =
    "data_tiny\n"
    "save_cell\n"
    "_category.id cell\n"
    "_category.mandatory_code no\n"
    "_category_key.name '_cell.entry_id'\n"
    "loop_ _category_aliases.alias_name cell_old\n"
    "save_\n"
    "save__cell.entry_id\n"
    "_item.name '_cell.entry_id'\n"
    "_item.category_id cell\n"
    "_item.mandatory_code yes\n"
    "_item_type.code code\n"
    "loop_ _item_linked.child_name _item_linked.parent_name\n"
    "'_cell.entry_id' '_entry.id'\n"
    "'_cell.entry_id' '_database.entry_id'\n"
    "save_\n"
    "save__cell.length_a\n"
    "_item.name '_cell.length_a'\n"
    "_item.category_id cell\n"
    "_item.mandatory_code no\n"
    "_item_type.code float\n"
    "_item_default.value 1.0\n"
    "loop_ _item_range.maximum _item_range.minimum\n"
    ". 0.0\n"
    "5.0 5.0\n"
    "_item_aliases.alias_name '_cell_length_a'\n"
    "save_\n"
    "save__cell.setting\n"
    "_item.name '_cell.setting'\n"
    "_item.category_id cell\n"
    "_item.mandatory_code no\n"
    "_item_type.code ucode\n"
    "loop_ _item_enumeration.value triclinic monoclinic\n"
    "save_\n"
    "save__entry.id\n"
    "_item.name '_entry.id'\n"
    "_item.category_id entry\n"
    "_item.mandatory_code yes\n"
    "_item_type.code uline\n"
    "save_\n";

TEST(Digest, SmallDdl2DictionaryGivesItsRowsAndChains) {
  vesk_handle dictionary = nullptr;
  // The dictionary is only borrowed from data. The test frees data alone, so nothing may read
  // dictionary or pointers into it after that.
  vesk_handle data = convert_text(kDdl2, &dictionary);
  // The key item of "cell" is made mandatory by the category's definition;
  // its own definition then finds it.  The child takes its first parent's
  // type and keeps both parents.
  EXPECT_EQ(pick(dictionary, "items", kItemColumns),
            (Rows{"_cell.entry_id|uline|cell|yes|-|_entry.id _database.entry_id",
                  "_cell.length_a|float|cell|no|1.0|-",
                  "_cell.setting|ucode|cell|no|-|-",
                  "_entry.id|uline|entry|yes|-|-"}));
  // The loop row ". 0.0" has maximum "." and minimum 0.0 and becomes "0.0:.", an open range that
  // leaves out its limit. The row "5.0 5.0" has equal limits and becomes a closed range, which is
  // how a single permitted number is written.
  EXPECT_EQ(pick(dictionary, "items_enumerations", kEnumerationColumns),
            (Rows{"_cell.length_a|0.0:.|open_range", "_cell.length_a|5.0:5.0|closed_range",
                  "_cell.setting|triclinic|value", "_cell.setting|monoclinic|value"}));
  // The first row stands for the category itself and the second adds its key. Both repeat the
  // mandatory code "no" of the category, even though its key item is mandatory.
  EXPECT_EQ(pick(dictionary, "categories", kCategoryColumns),
            (Rows{"cell|-|no", "cell|_cell.entry_id|no"}));
  // The alias comes from a plain tag and value, not a loop. The root is the item whose save frame
  // holds the alias.
  EXPECT_EQ(pick(dictionary, "item_aliases", {"item_root", "item_alias"}),
            (Rows{"_cell.length_a|_cell_length_a"}));
  EXPECT_EQ(pick(dictionary, "category_aliases", {"category_root", "category_alias"}),
            (Rows{"cell|cell_old"}));
  expect_all_chains(dictionary);
  // The categories and columns of the digest, hash tables first.
  vesk_node *root = nullptr, *block = nullptr;
  // The dictionary handle may stand anywhere in its tree, so the walk goes up to the root first
  // and then down to the block by name.
  ASSERT_EQ(vesk_find_parent(&root, dictionary->node, VESK_ROOT), 0);
  // ASSERT stops the test here if the block is missing, since the loop below reads through the
  // pointer.
  ASSERT_EQ(vesk_find_child(&block, root, "vesk_dictionary"), 0);
  std::vector<std::string> names;
  for (unsigned i = 0; i < block->children; ++i)
    names.push_back(block->child[i]->name);
  // The comparison fixes the order as well as the names. Each hash table stands directly before
  // the category it indexes.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "category_aliases(hash_table)", "category_aliases",
                       "item_aliases(hash_table)", "item_aliases", "categories(hash_table)",
                       "categories", "items(hash_table)", "items",
                       "items_enumerations(hash_table)", "items_enumerations"}));
  // A column that can be searched by hash is followed at once by its "(hash_next)" column. In
  // items these are name and category_id, so an item can be reached by its own name or through its
  // category.
  EXPECT_EQ(vesk_dictionary_test::columns_of(dictionary, "items"),
            (std::vector<std::string>{"name", "name(hash_next)", "type_code", "category_id",
                                      "category_id(hash_next)", "sub_category_id",
                                      "mandatory_code", "default_value", "parent",
                                      "method_expression"}));
  // Aliases recorded in the digest answer the root lookups.
  const char *root_name = nullptr;
  // The lookup goes through data, which reaches the aliases by way of the attached dictionary.
  ASSERT_EQ(vesk_find_tag_root(data, "_cell_length_a", &root_name), 0);
  EXPECT_STREQ(root_name, "_cell.length_a");
  // The alias was written cell_old, so this also shows that case is ignored.
  ASSERT_EQ(vesk_find_category_root(data, "CELL_OLD", &root_name), 0);
  EXPECT_STREQ(root_name, "cell");
  // An item name stands for its category, which has no alias of its own.
  EXPECT_EQ(vesk_find_category_root(data, "_cell.setting", &root_name), VESK_ERR_NOTFOUND);
  // Where the find call reports nothing, the require call succeeds and hands back the name it was
  // given.
  ASSERT_EQ(vesk_require_category_root(data, "_cell.setting", &root_name), 0);
  EXPECT_STREQ(root_name, "_cell.setting");
  EXPECT_EQ(vesk_find_tag_root(data, "_cell.length_b", &root_name), VESK_ERR_NOTFOUND);
  // The same fallback holds for tags, even for one that the dictionary does not define at all.
  ASSERT_EQ(vesk_require_tag_root(data, "_cell.length_b", &root_name), 0);
  EXPECT_STREQ(root_name, "_cell.length_b");
  vesk_free_handle(data);
}

// Here each definition is a data block of its own. The first block has no _name and so yields no
// item row, while the atom_site_fract_ block loops over two names that share one category and
// type.
const char *kDdl1 =
    "data_on_this_dictionary\n"
    "_dictionary_name tiny_ddl1\n"
    "data_cell_length_a\n"
    "_name '_cell_length_a'\n"
    "_category cell\n"
    "_type numb\n"
    "_enumeration_range 0.0:\n"
    "data_cell_setting\n"
    "_name '_cell_setting'\n"
    "_category cell\n"
    "_type char\n"
    "loop_ _enumeration triclinic monoclinic\n"
    "data_atom_site_label\n"
    "_name '_atom_site_label'\n"
    "_category atom_site\n"
    "_type char\n"
    "_list yes\n"
    "_list_mandatory yes\n"
    "_list_reference '_atom_site_label'\n"
    "data_atom_site_fract_\n"
    "loop_ _name '_atom_site_fract_x' '_atom_site_fract_y'\n"
    "_category atom_site\n"
    "_type numb\n"
    "_list yes\n"
    "data_atom_site_aniso_label\n"
    "_name '_atom_site_aniso_label'\n"
    "_category atom_site_aniso\n"
    "_type code\n"
    "_list yes\n"
    "_list_mandatory yes\n"
    "_list_link_parent '_atom_site_label'\n";

// Unlike the DDL2 case, an item that says nothing about being mandatory gets a dash and not "no".
TEST(Digest, SmallDdl1DictionaryGivesItsRowsAndChains) {
  vesk_handle dictionary = nullptr;
  vesk_handle data = convert_text(kDdl1, &dictionary);
  // The aniso label takes the type of its parent, named by
  // _list_link_parent; _list_mandatory makes items mandatory.
  EXPECT_EQ(pick(dictionary, "items", kItemColumns),
            (Rows{"_cell_length_a|numb|cell|-|-|-", "_cell_setting|char|cell|-|-|-",
                  "_atom_site_label|char|atom_site|yes|-|-",
                  "_atom_site_fract_x|numb|atom_site|-|-|-",
                  "_atom_site_fract_y|numb|atom_site|-|-|-",
                  "_atom_site_aniso_label|char|atom_site_aniso|yes|-|_atom_site_label"}));
  // The range "0.0:" has nothing after the colon and is stored unchanged. It counts as closed,
  // where the DDL2 range with "." as its maximum counts as open.
  EXPECT_EQ(pick(dictionary, "items_enumerations", kEnumerationColumns),
            (Rows{"_cell_length_a|0.0:|closed_range", "_cell_setting|triclinic|value",
                  "_cell_setting|monoclinic|value"}));
  // The second atom_site row comes from _list_reference, which names the key item. The aniso block
  // has no _list_reference and therefore only the plain row.
  EXPECT_EQ(pick(dictionary, "categories", kCategoryColumns),
            (Rows{"cell|-|-", "atom_site|-|-", "atom_site|_atom_site_label|no",
                  "atom_site_aniso|-|-"}));
  expect_all_chains(dictionary);
  vesk_free_handle(data);
}

// The last frame is called cell.formula_units_z while its _definition.id ends in a capital Z. The
// expected item name shows that the id counts and not the frame name.
const char *kDdlm =
    "data_TINY\n"
    "_dictionary.title TINY\n"
    "save_CELL\n"
    "_definition.id CELL\n"
    "_definition.scope Category\n"
    "_name.category_id TINY\n"
    "save_\n"
    "save_cell.length_a\n"
    "_definition.id '_cell.length_a'\n"
    "_name.category_id cell\n"
    "_type.contents Real\n"
    "_enumeration.range '0.0:'\n"
    "_enumeration.default 1.0\n"
    "save_\n"
    "save_cell.setting\n"
    "_definition.id '_cell.setting'\n"
    "_name.category_id cell\n"
    "_type.contents Code\n"
    "loop_ _enumeration_set.state triclinic monoclinic\n"
    "save_\n"
    "save_cell.formula_units_z\n"
    "_definition.id '_cell.formula_units_Z'\n"
    "_name.category_id cell\n"
    "_type.contents Index\n"
    "save_\n";

// Spelling is kept as written: the category definition stays CELL, while its items carry cell as
// their category.
TEST(Digest, SmallDdlmDictionaryGivesItsRowsAndChains) {
  vesk_handle dictionary = nullptr;
  vesk_handle data = convert_text(kDdlm, &dictionary);
  // A category definition is named by _definition.id as well, and so has
  // an item row of its own.
  EXPECT_EQ(pick(dictionary, "items", kItemColumns),
            (Rows{"CELL|-|TINY|-|-|-", "_cell.length_a|Real|cell|-|1.0|-",
                  "_cell.setting|Code|cell|-|-|-", "_cell.formula_units_Z|Index|cell|-|-|-"}));
  EXPECT_EQ(pick(dictionary, "items_enumerations", kEnumerationColumns),
            (Rows{"_cell.length_a|0.0:|closed_range", "_cell.setting|triclinic|value",
                  "_cell.setting|monoclinic|value"}));
  expect_all_chains(dictionary);
  vesk_free_handle(data);
}

// These files are too large for row lists, so only the chains are checked. SCOPED_TRACE adds the
// file name to a failure, which the loop would otherwise hide.
TEST(Digest, RealDictionariesKeepTheirChains) {
  for (const char *file : {"mmcif_pdbx.dic", "cif_core_ddl1.dic", "cif_core_ddlm.dic"}) {
    SCOPED_TRACE(file);
    // A fresh reader for each file keeps the definitions of one dictionary out of the next digest.
    Reader source;
    source.read_path(vesk_dictionary_test::data_dir() + "/dictionaries/" + file,
                     VESK_PARSE_WIDE);
    vesk_handle data = nullptr, dictionary = nullptr;
    ASSERT_EQ(vesk_make_handle(&data), 0);
    ASSERT_EQ(vesk_convert_dictionary(data, source.handle), 0);
    // Fetching the dictionary adds no reference, so freeing data below is all the cleanup the
    // digest needs.
    ASSERT_EQ(vesk_get_dictionary(data, &dictionary), 0);
    expect_all_chains(dictionary);
    vesk_free_handle(data);
  }
}

// ---- hashed columns on their own ----

struct Table {
  // The tests use this handle directly. Its current position matters, because the hashed calls
  // take no category argument and work on the one the handle stands in.
  vesk_handle h = nullptr;
  // Leaves the handle in an empty category "x" of block "d", ready for the first hashed value.
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow.
  Table() {
    EXPECT_EQ(vesk_make_handle(&h), 0);
    EXPECT_EQ(vesk_new_datablock(h, "d"), 0);
    EXPECT_EQ(vesk_new_category(h, "x"), 0);
  }
  ~Table() { vesk_free_handle(h); }
  // Gives the text of each row of a column, or an empty list if the category or column does not
  // exist. The search runs on local node pointers, so the handle keeps its position and the test
  // can go on storing values.
  std::vector<std::string> column(const char *category, const char *name) {
    std::vector<std::string> out;
    vesk_node *block = nullptr, *cat = nullptr, *col = nullptr;
    vesk_find_parent(&block, h->node, VESK_DATABLOCK);
    // The order matters: cat must be found before the column can be looked for inside it, and the
    // short circuit keeps a null cat from being searched.
    if (vesk_find_child(&cat, block, category) != 0 || vesk_find_child(&col, cat, name) != 0)
      return out;
    for (unsigned r = 0; r < col->children; ++r)
      out.push_back(vesk_dictionary_test::text_of(col, r));
    return out;
  }
};

// The code is also the row of the hash table that holds the head of the chain, so tests can index
// the table column with it.
unsigned code_of(const char *s) {
  unsigned c = 0;
  vesk_compute_hashcode(s, &c);
  return c;
}

TEST(HashedValue, NamesDifferingInCaseShareAChainAndTheFirstIsFound) {
  Table t;
  // The rest of the test depends on this: two spellings with different codes would land in
  // different chains.
  ASSERT_EQ(code_of("Alpha"), code_of("alpha"));
  // Row -1 asks for a new row at the end, so the two calls fill rows 0 and 1.
  ASSERT_EQ(vesk_set_hashedvalue(t.h, "alpha", "y", -1), 0);
  ASSERT_EQ(vesk_set_hashedvalue(t.h, "Alpha", "y", -1), 0);
  // Row 0 points to row 1, and -1 ends the chain.
  EXPECT_EQ(t.column("x", "y(hash_next)"), (std::vector<std::string>{"1", "-1"}));
  // With 1 as the last argument the search starts at the head of the chain. With 0 it goes on
  // after the current row, so the three searches give row 0, then row 1, then nothing.
  ASSERT_EQ(vesk_find_hashedvalue(t.h, "ALPHA", "y", 1), 0);
  EXPECT_EQ(t.h->row, 0);
  ASSERT_EQ(vesk_find_hashedvalue(t.h, "Alpha", "y", 0), 0);
  EXPECT_EQ(t.h->row, 1);
  EXPECT_EQ(vesk_find_hashedvalue(t.h, "ALPHA", "y", 0), VESK_ERR_NOTFOUND);
}

TEST(HashedValue, TableGrowsToTheCodeAndRowsMoveBetweenChains) {
  Table t;
  // A value of code c makes the table c + 1 rows long, the others empty.
  std::string value = "a";
  // The value is searched for and not written out, so the test does not depend on how the code is
  // computed, only on some string of this form reaching 100.
  while (code_of(value.c_str()) < 100)
    value += "z";
  const unsigned c = code_of(value.c_str());
  ASSERT_EQ(vesk_set_hashedvalue(t.h, value.c_str(), "y", -1), 0);
  // In the hash table the column of this name holds the first row of each chain, whereas in "x" it
  // holds the next row.
  const auto heads = t.column("x(hash_table)", "y(hash_next)");
  // This must be an ASSERT, because heads[c] below would read past the end of a shorter list.
  ASSERT_EQ(heads.size(), c + 1);
  EXPECT_EQ(heads[c], "0");
  // An unused head is an empty value, shown as a dash, and not the -1 that ends a chain.
  for (unsigned i = 0; i < c; ++i)
    EXPECT_EQ(heads[i], "-") << i;
  // Rows 1 and 2 join the chain of "b"; moving row 1 to another code takes
  // it out and links row 2 from the head.
  ASSERT_EQ(vesk_set_hashedvalue(t.h, "b", "y", -1), 0);
  ASSERT_EQ(vesk_set_hashedvalue(t.h, "B", "y", -1), 0);
  // Row 0 leaves the chain of the long value for that of "b". Chains run in row order, so it goes
  // before row 1 and the links read 0 to 1, 1 to 2, 2 to the end.
  ASSERT_EQ(vesk_set_hashedvalue(t.h, "b", "y", 0), 0);  // row 0 joins at the front
  EXPECT_EQ(t.column("x", "y(hash_next)"), (std::vector<std::string>{"1", "2", "-1"}));
  // Row 0 now has to skip to row 2. Row 1 is alone in the chain of the long value, so its own link
  // becomes -1 and the head for code c becomes 1.
  ASSERT_EQ(vesk_set_hashedvalue(t.h, value.c_str(), "y", 1), 0);
  EXPECT_EQ(t.column("x", "y(hash_next)"), (std::vector<std::string>{"2", "-1", "-1"}));
  EXPECT_EQ(t.column("x(hash_table)", "y(hash_next)")[c], "1");
  EXPECT_EQ(t.column("x(hash_table)", "y(hash_next)")[code_of("b")], "0");
  // Storing a value of the same code keeps the row's place and successor.
  ASSERT_EQ(vesk_set_hashedvalue(t.h, "B", "y", 0), 0);
  EXPECT_EQ(t.column("x", "y(hash_next)"), (std::vector<std::string>{"2", "-1", "-1"}));
  // Only rows 0 to 2 exist. A row number past the end is an error and does not create the row.
  EXPECT_EQ(vesk_set_hashedvalue(t.h, "b", "y", 9), VESK_ERR_NOTFOUND);
}

// Before the damage the chain runs from row 0 to row 1 and ends.
TEST(HashedValue, BrokenChainsEndInsteadOfLooping) {
  Table t;
  ASSERT_EQ(vesk_set_hashedvalue(t.h, "b", "y", -1), 0);
  ASSERT_EQ(vesk_set_hashedvalue(t.h, "B", "y", -1), 0);
  // A stored digest whose chain points back to its own row.
  ASSERT_EQ(vesk_find_column(t.h, "y(hash_next)"), 0);
  ASSERT_EQ(vesk_select_row(t.h, 0), 0);
  // A plain store skips the upkeep done by the hashed calls. It turns the link of row 0 from 1
  // into 0 and cuts off row 1.
  ASSERT_EQ(vesk_set_value(t.h, "0"), 0);
  // The store left the handle at the link column, so it has to go back to the category before a
  // hashed search.
  ASSERT_EQ(vesk_find_category(t.h, "x"), 0);
  EXPECT_EQ(vesk_find_hashedvalue(t.h, "nothing b", "y", 1), VESK_ERR_NOTFOUND);
  ASSERT_EQ(vesk_find_category(t.h, "x"), 0);
  // Row 1 still holds "B", but the only link to it is gone. Following the link of row 0 would come
  // back to row 0 without end, so the search has to give up.
  EXPECT_EQ(vesk_find_hashedvalue(t.h, "B", "y", 0), VESK_ERR_NOTFOUND);  // beyond the break
  // Names over 80 characters are refused.
  ASSERT_EQ(vesk_find_category(t.h, "x"), 0);
  // The 81 characters are one more than the limit, and the result is an argument error, distinct
  // from a name that is merely not found.
  EXPECT_EQ(vesk_find_hashedvalue(t.h, "b", std::string(81, 'c').c_str(), 1), VESK_ERR_ARGUMENT);
}

TEST(Dictionary, AttachingHoldsTheDictionaryOnce) {
  vesk_handle data = nullptr, dictionary = nullptr, got = nullptr;
  ASSERT_EQ(vesk_make_handle(&data), 0);
  // A handle without a dictionary and a null handle give the same answer here, while setting a
  // dictionary on a null handle is an argument error.
  EXPECT_EQ(vesk_get_dictionary(data, &got), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_dictionary(nullptr, &got), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_set_dictionary(nullptr, nullptr), VESK_ERR_ARGUMENT);
  ASSERT_EQ(vesk_make_handle(&dictionary), 0);
  ASSERT_EQ(vesk_set_dictionary(data, dictionary), 0);
  // One reference belongs to this test and one to data. Getting or requiring the dictionary adds
  // none, which the count of 1 after data is freed confirms.
  EXPECT_EQ(dictionary->refcount, 2);
  ASSERT_EQ(vesk_get_dictionary(data, &got), 0);
  EXPECT_EQ(got, dictionary);
  ASSERT_EQ(vesk_require_dictionary(data, &got), 0);
  EXPECT_EQ(got, dictionary);
  // A dictionary never converted has no counts to reset.
  EXPECT_EQ(vesk_reset_refcounts(dictionary), 0);
  // A null dictionary is accepted too and counts as success.
  EXPECT_EQ(vesk_reset_refcounts(nullptr), 0);
  ASSERT_EQ(vesk_free_handle(data), 0);
  EXPECT_EQ(dictionary->refcount, 1);
  // This gives up the last reference, the one from vesk_make_handle.
  ASSERT_EQ(vesk_free_handle(dictionary), 0);
}

// Each successful search moves the handle, so the order of the calls decides where the next one
// starts.
TEST(FindTag, TheFormsOfATagFindTheSameColumn) {
  Reader r;
  r.read_text("data_d _cell.length_a 5 _cell_length_b 6 save_f _x.y 7 save_\n");
  ASSERT_EQ(vesk_find_tag(r.handle, "_cell.length_a"), 0);
  // Keeping the node lets the next search be checked for the very same column and not just an
  // equal name.
  const vesk_node *a = r.handle->node;
  ASSERT_EQ(vesk_find_tag(r.handle, "cell.length_a"), 0);
  EXPECT_EQ(r.handle->node, a);
  ASSERT_EQ(vesk_find_tag(r.handle, "_cell_length_b"), 0);
  // A tag without a dot has no category part, so the column keeps the full tag as its name,
  // underscore included.
  EXPECT_STREQ(r.handle->node->name, "_cell_length_b");
  EXPECT_EQ(vesk_find_tag(r.handle, "_x.y"), 0);
  // The previous search ended inside the frame, so this one shows that vesk_find_tag can get back
  // out to the block. It also puts the handle there for the local searches.
  ASSERT_EQ(vesk_find_tag(r.handle, "_cell.length_a"), 0);
  // From the data block the frame's item is found; from inside the frame
  // the block's is not.
  EXPECT_EQ(vesk_find_local_tag(r.handle, "_x.y"), 0);
  EXPECT_EQ(vesk_find_local_tag(r.handle, "_cell.length_a"), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_find_tag(r.handle, std::string(81, 'a').c_str()), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_find_tag(r.handle, "_no.such"), VESK_ERR_NOTFOUND);
}

// No dictionary is attached here, so the handle alone has to keep what is registered.
TEST(Registries, RootsAndCategoriesOfTagsAreKept) {
  vesk_handle h = nullptr;
  ASSERT_EQ(vesk_make_handle(&h), 0);
  const char *out = nullptr;
  EXPECT_EQ(vesk_find_category_root(h, "a", &out), VESK_ERR_NOTFOUND);
  ASSERT_EQ(vesk_set_category_root(h, "old_cat", "new_cat"), 0);
  ASSERT_EQ(vesk_set_tag_root(h, "_old.tag", "_new.tag"), 0);
  ASSERT_EQ(vesk_find_category_root(h, "OLD_CAT", &out), 0);
  EXPECT_STREQ(out, "new_cat");
  // No root was set for "other", so the name itself comes back.
  ASSERT_EQ(vesk_require_category_root(h, "other", &out), 0);
  EXPECT_STREQ(out, "other");
  ASSERT_EQ(vesk_find_tag_root(h, "_OLD.tag", &out), 0);
  EXPECT_STREQ(out, "_new.tag");
  ASSERT_EQ(vesk_set_tag_category(h, "_new.tag", "new_cat"), 0);
  // The category differs only in case and is taken as the same one. The lookup below still gives
  // the first spelling.
  ASSERT_EQ(vesk_set_tag_category(h, "_new.tag", "NEW_CAT"), 0);  // already there
  ASSERT_EQ(vesk_find_tag_category(h, "_new.tag", &out), 0);
  EXPECT_STREQ(out, "new_cat");
  // Unlike the root lookups above, this one minds the case of the tag.
  EXPECT_EQ(vesk_find_tag_category(h, "_NEW.tag", &out), VESK_ERR_NOTFOUND);  // exact names
  EXPECT_EQ(vesk_set_tag_root(h, nullptr, "x"), VESK_ERR_ARGUMENT);
  vesk_free_handle(h);
}

// A category alias stands for its category while a file is read, under
// each spelling of it, and a root set between two reads holds for the next.
TEST(Registries, CategoryAliasesNameTheItemsOfAFileRead) {
  vesk_handle dictionary = nullptr;
  vesk_handle data = convert_text(kDdl2, &dictionary);
  // Both reads into one handle, so that nothing of the first is kept.
  Reader r;
  ASSERT_EQ(vesk_set_dictionary(r.handle, dictionary), 0);
  // Reads one small block with the alias in two spellings and returns the messages. The caller
  // names the block, so the two reads into one handle make separate blocks.
  auto read_log = [&](const std::string &block) {
    EXPECT_EQ(r.read_text("data_" + block +
                          "\n_cell_old.entry_id x\n_cell_old.length_a 5.0\n"
                          "_CELL_OLD.setting cubic\n_cell_old.volume 1\n"),
              0)
        << r.log;
    return r.log;
  };
  EXPECT_EQ(read_log("x"),
            "Vesk: warning input line 4 (19) -- _cell.setting value out of dictionary range\n"
            "Vesk: warning input line 5 (10) -- item name _cell.volume not found in the dictionary\n");
  // The root is set through data but must reach a read through r, and what the two handles share
  // is the dictionary. From here _cell_old.length_a stands for _entry.length_a, which is not
  // defined, as _entry.id is the only item of entry.
  ASSERT_EQ(vesk_set_category_root(data, "cell_old", "entry"), 0);
  const std::string log = read_log("y");
  EXPECT_NE(log.find("item name _entry.length_a not found"), std::string::npos) << log;
  EXPECT_NE(log.find("item name _entry.setting not found"), std::string::npos) << log;
  // The reader attached the dictionary itself and so holds its own reference, which outlasts data.
  vesk_free_handle(data);
}

// Aliases kept the way DDL2 and DDLm dictionaries keep them: in the
// definition of the item they stand for, with no root column of their own.
const char *kDdl2Aliases =
    "data_tiny\n"
    "save_cell\n"
    "_category.id cell\n"
    "save_\n"
    "save__cell.length_a\n"
    "_item.name '_cell.length_a'\n"
    "_item.category_id cell\n"
    "save_\n"
    "save__cell.angle_alpha\n"
    "_item.name '_cell.angle_alpha'\n"
    "_item.category_id cell\n"
    "loop_ _item_aliases.alias_name _item_aliases.dictionary\n"
    "'_cell_angle_alpha' cif_core.dic\n"
    "'_cell_alpha' other.dic\n"
    "save_\n"
    "save__cell.length_b\n"
    "_item.name '_cell.length_b'\n"
    "_item.category_id cell\n"
    "_item_aliases.alias_name '_cell_length_b'\n"
    "save_\n";

// Builds the same definitions with the alias loop under a category name of the caller's choice.
// Both loops list the item itself first, and _cell.length_a has no alias at all.
std::string ddlm_aliases(const std::string &alias_category) {
  // Adjacent literals are joined before any + applies, so the first + has the std::string argument
  // as an operand. A + between two bare literals would not compile.
  return "data_TINY\n"
         "save_CELL\n"
         "_definition.id CELL\n"
         "_definition.scope Category\n"
         "save_\n"
         "save_cell.length_a\n"
         "_definition.id '_cell.length_a'\n"
         "_name.category_id cell\n"
         "save_\n"
         "save_cell.angle_alpha\n"
         "_definition.id '_cell.angle_alpha'\n"
         "_name.category_id cell\n"
         "loop_ _" + alias_category + ".definition_id\n"
         "'_cell.angle_alpha' '_cell_angle_alpha' '_cell_alpha'\n"
         "save_\n"
         "save_cell.length_b\n"
         "_definition.id '_cell.length_b'\n"
         "_name.category_id cell\n"
         "loop_ _" + alias_category + ".definition_id '_cell.length_b' '_cell_length_b'\n"
         "save_\n";
}

TEST(Registries, AliasesOfDdl2AndDdlmDictionariesGiveTheirRootTags) {
  struct Case {
    const char *what;
    std::string text;
    bool convert;  // the digest attached, else the dictionary as read
  };
  // The same lookups run against a digest, which has an item_aliases category, and against a
  // dictionary as read, where the aliases remain inside the definitions.
  const Case cases[] = {
      {"DDL2, converted", kDdl2Aliases, true},
      {"DDL2, as read", kDdl2Aliases, false},
      {"DDLm, converted", ddlm_aliases("alias"), true},
      {"DDLm, as read", ddlm_aliases("alias"), false},
      {"DDLm under _aliases, as read", ddlm_aliases("aliases"), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reader source;
    ASSERT_EQ(source.read_text(c.text), 0) << source.log;
    vesk_handle data = nullptr;
    ASSERT_EQ(vesk_make_handle(&data), 0);
    if (c.convert)
      ASSERT_EQ(vesk_convert_dictionary(data, source.handle), 0);
    else
      ASSERT_EQ(vesk_set_dictionary(data, source.handle), 0);
    // Any alias of any definition, matched ignoring case.
    const std::vector<std::pair<const char *, const char *>> roots = {
        {"_cell_angle_alpha", "_cell.angle_alpha"},
        {"_CELL_ALPHA", "_cell.angle_alpha"},
        {"_cell_length_b", "_cell.length_b"}};
    for (const auto &[alias, root] : roots) {
      const char *found = nullptr;
      ASSERT_EQ(vesk_find_tag_root(data, alias, &found), 0) << alias;
      EXPECT_STREQ(found, root) << alias;
      ASSERT_EQ(vesk_require_tag_root(data, alias, &found), 0) << alias;
      EXPECT_STREQ(found, root) << alias;
    }
    // Names that are no alias stay as they are, the root names included.
    for (const char *name : {"_cell.length_a", "_cell.angle_alpha", "_cell_length_a"}) {
      const char *found = nullptr;
      EXPECT_EQ(vesk_find_tag_root(data, name, &found), VESK_ERR_NOTFOUND) << name;
      ASSERT_EQ(vesk_require_tag_root(data, name, &found), 0) << name;
      EXPECT_STREQ(found, name);
    }
    if (c.convert) {
      // A DDLm alias loop that lists the item itself adds no alias of it.
      vesk_handle dictionary = nullptr;
      ASSERT_EQ(vesk_get_dictionary(data, &dictionary), 0);
      // The DDLm loops hold five names, but two of them are the items themselves, so three rows
      // remain, the same as for DDL2.
      EXPECT_EQ(pick(dictionary, "item_aliases", {"item_root", "item_alias"}),
                (Rows{"_cell.angle_alpha|_cell_angle_alpha", "_cell.angle_alpha|_cell_alpha",
                      "_cell.length_b|_cell_length_b"}));
      expect_all_chains(dictionary);
    }
    vesk_free_handle(data);
  }
}

}  // namespace

namespace {

TEST(BadDictionaries, DuplicatesAndMissingPartsAreTakenWithoutHarm) {
  // The same item defined twice (the later definition adds to the first
  // but keeps its category),
  // an item without category or type, a frame with nothing to convert, and
  // a range with a minimum but no maximum value.
  const char *text =
      "data_bad\n"
      "save__a.x\n_item.name '_a.x'\n_item.category_id a\n_item_type.code int\nsave_\n"
      "save__a.x_again\n_item.name '_A.X'\n_item.category_id b\n_item_type.code float\nsave_\n"
      "save__a.y\n_item.name '_a.y'\nsave_\n"
      "save_empty\n_unrelated.thing 1\nsave_\n"
      "save__a.z\n_item.name '_a.z'\n_item_type.code float\n"
      "loop_ _item_range.minimum _item_range.maximum 1.0 ?\nsave_\n";
  vesk_handle dictionary = nullptr;
  // The switch takes no handle and so acts beyond this conversion. It must be turned back on
  // before the validation below, which expects a warning.
  vesk_set_warning_messages_enabled(0);
  vesk_handle data = convert_text(text, &dictionary);
  vesk_set_warning_messages_enabled(1);
  // _A.X is matched to _a.x ignoring case. The row keeps the first spelling and category a, but
  // takes the type float from the later definition. The frame without an item name adds no row.
  EXPECT_EQ(pick(dictionary, "items", kItemColumns),
            (Rows{"_a.x|float|a|-|-|-", "_a.y|-|-|-|-|-", "_a.z|float|-|-|-|-"}));
  // The unknown maximum is kept as "?" and the range counts as open.
  EXPECT_EQ(pick(dictionary, "items_enumerations", kEnumerationColumns),
            (Rows{"_a.z|1.0:?|open_range"}));
  expect_all_chains(dictionary);
  // Validating against it: the item without type checks nothing.
  Reader r;
  ASSERT_EQ(vesk_set_dictionary(r.handle, dictionary), 0);
  r.read_text("data_d\n_a.x 1.5\n_a.y anything\n_a.z 0.5\n");
  // Only _a.z is reported: 0.5 is below the minimum of 1.0, which applies although the maximum is
  // unknown. Column 6 is where the value starts. The value 1.5 passes because _a.x ended up as
  // float.
  EXPECT_EQ(r.log, "Vesk: warning input line 4 (6) -- _a.z value out of dictionary range\n");
  vesk_free_handle(data);
}

TEST(BadDictionaries, AnEmptyOrForeignFileGivesAnEmptyDigest) {
  // The three texts are no input at all, ordinary data without definitions, and an empty save
  // frame.
  for (const char *text : {"", "data_x\n_cell.length_a 5\n", "data_x\nsave_s\nsave_\n"}) {
    SCOPED_TRACE(text);
    Reader source;
    source.read_text(text);
    vesk_handle data = nullptr, dictionary = nullptr;
    ASSERT_EQ(vesk_make_handle(&data), 0);
    // Finding nothing to convert is not an error, and a dictionary is attached all the same.
    ASSERT_EQ(vesk_convert_dictionary(data, source.handle), 0);
    ASSERT_EQ(vesk_get_dictionary(data, &dictionary), 0);
    EXPECT_TRUE(pick(dictionary, "items", kItemColumns).empty());
    Reader r;
    ASSERT_EQ(vesk_set_dictionary(r.handle, dictionary), 0);
    r.read_text("data_d\n_a.b 1\n");
    // An empty digest still counts as a dictionary, so the tag is reported as unknown and not
    // passed over. Column 3 is the dot in _a.b.
    EXPECT_EQ(r.log, "Vesk: warning input line 2 (3) -- item name _a.b not found in the dictionary\n");
    vesk_free_handle(data);
  }
  EXPECT_EQ(vesk_convert_dictionary(nullptr, nullptr), VESK_ERR_ARGUMENT);
}

}  // namespace
