// Attaching a dictionary, converting DDL1, DDL2 and DDLm dictionaries into
// the digest, the hashed columns, the tag search and the alias registries.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "detail/vesk_dictionary_detail.h"
#include "detail/vesk_digest.h"
#include "internal/vesk_core_internal.h"
#include "internal/vesk_value_type.h"
#include "internal/vesk_wiring.h"
#include "vesk_context.h"
#include "vesk_dictionary.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_string.h"
#include "vesk_write.h"

namespace vesk::detail {
namespace {

using digest::cell;
using digest::child;
using digest::column;

// tag_below returns null for a tag longer than this without searching, while find_tag_from reports
// VESK_ERR_ARGUMENT. The limit is on the whole tag as written, so a leading underscore and the
// period count towards the 80.
constexpr size_t kTagLimit = 80;

// ---- the tag search ----

struct SplitTag {
  // An empty category is not a wildcard: category_matches takes it to mean a category that is
  // unnamed or whose own name starts with an underscore.
  std::string category;
  std::string column;
};

// "_cell.length_a" and "cell.length_a" name column "length_a" of "cell";
// a tag without a period is a whole item, stored by the reader as a column
// of that name (underscore included) in a category of the same name.
SplitTag split_tag(const char *tag) {
  std::string_view t(tag);
  // The underscore is dropped first so that both spellings of a tag meet in one form, and it is
  // put back below for tags without a category. "name" and "_name" therefore both give column
  // "_name".
  if (!t.empty() && t[0] == '_')
    t.remove_prefix(1);
  const size_t dot = t.find('.');
  if (dot == std::string_view::npos)
    return {"", "_" + std::string(t)};
  // A period in first place leaves nothing to name a category, so "_.x" is handled as a whole item
  // and gives column "_x". Further periods do not split: "a.b.c" gives category "a" and column
  // "b.c".
  if (dot == 0)
    return {"", "_" + std::string(t.substr(1))};
  return {std::string(t.substr(0, dot)), std::string(t.substr(dot + 1))};
}

// The two kinds of category never mix: one that is unnamed or starts with an underscore matches
// the empty name alone, whatever it is called, and any other is compared by name ignoring case.
bool category_matches(const vesk_node *category, const std::string &name) {
  if (category->name == nullptr)
    return name.empty();
  if (category->name[0] == '_')
    return name.empty();
  return vesk_cistrcmp(category->name, name.c_str()) == 0;
}

// Walks the tree depth first in child order and stops at the first hit. Links are resolved before
// the type is looked at, so a linked node is searched like a plain one.
vesk_node *search(const vesk_node *node, const std::string &category, const std::string &column) {
  node = vesk_get_link(node);
  if (node == nullptr || node->type == VESK_COLUMN)
    return nullptr;
  if (node->type == VESK_CATEGORY) {
    // A category that matches but lacks the column yields null, and the caller's loop then goes on
    // to its siblings. Several categories of one name in different blocks or frames are thus tried
    // in turn until one has the column.
    if (category_matches(node, category))
      return child(node, column, VESK_COLUMN);
    return nullptr;
  }
  for (unsigned i = 0; i < node->children; ++i)
    if (vesk_node *found = search(node->child[i], category, column))
      return found;
  return nullptr;
}

// The column of tag below base, or null.
vesk_node *tag_below(const vesk_node *base, const char *tag) {
  if (base == nullptr || tag == nullptr || std::strlen(tag) > kTagLimit)
    return nullptr;
  // The split builds strings and may throw, so entry points callable from C wrap this call in a
  // catch.
  const SplitTag s = split_tag(tag);
  return search(base, s.category, s.column);
}

// Climbs from wherever the handle stands, so the result does not depend on its current position. A
// null handle or a node without a root above it gives null.
vesk_node *root_of(vesk_handle handle) {
  vesk_node *root = nullptr;
  if (handle == nullptr || vesk_find_parent(&root, handle->node, VESK_ROOT) != 0)
    return nullptr;
  return root;
}

// The save frame is tried before the data block because a frame lies inside a block: asking for
// the block first would widen a search meant for one definition to all its neighbours.
vesk_node *local_base(const vesk_node *node) {
  vesk_node *base = nullptr;
  if (vesk_find_parent(&base, node, VESK_SAVEFRAME) == 0)
    return base;
  if (vesk_find_parent(&base, node, VESK_DATABLOCK) == 0)
    return base;
  return nullptr;
}

// Moves the handle to a cell. The search row is set along with the row, so a search continued from
// here starts at the same place as the current row.
void land(vesk_handle handle, vesk_node *column, unsigned row) {
  handle->node = column;
  handle->row = static_cast<int>(row);
  handle->search_row = static_cast<int>(row);
}

// ---- the digest's layout ----

struct DigestTable {
  // One category of the digest. The entries of table_columns go into a companion category called
  // after it with "(hash_table)" added, and those of columns into the category itself.
  const char *category;
  std::vector<const char *> table_columns;
  std::vector<const char *> columns;
};

// Built on the first call and shared afterwards. The vectors allocate, so that first call may
// throw; require_digest makes it inside its try block. A hashed column such as "name" has an entry
// "name(hash_next)" in both lists, one for the table and one for the chain.
const std::vector<DigestTable> &layout() {
  static const std::vector<DigestTable> tables = {
      {"category_aliases",
       {"category_root(hash_next)", "category_alias(hash_next)"},
       {"category_root", "category_alias", "category_root(hash_next)", "category_alias(hash_next)"}},
      {"item_aliases",
       {"item_root(hash_next)", "item_alias(hash_next)"},
       {"item_root", "item_alias", "item_root(hash_next)", "item_alias(hash_next)"}},
      {"categories", {"id(hash_next)"}, {"id", "id(hash_next)", "key", "mandatory_code"}},
      {"items",
       {"name(hash_next)", "category_id(hash_next)"},
       {"name", "name(hash_next)", "type_code", "category_id", "category_id(hash_next)",
        "sub_category_id", "mandatory_code", "default_value", "parent", "method_expression"}},
      {"items_enumerations",
       {"name(hash_next)"},
       {"name", "name(hash_next)", "value", "value_type"}},
  };
  return tables;
}

// The digest block with all its categories and columns, made as needed.
int require_digest(vesk_handle dictionary, digest::Digest *d) {
  // May be called again on a finished digest: what is there is found and kept, and the missing
  // parts are made. convert_definition relies on this, as it calls it for each definition.
  vesk_node *root = root_of(dictionary);
  if (root == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_node *block = nullptr;
  VESK_TRY(digest::require_child(&block, root, VESK_DATABLOCK, "vesk_dictionary"));
  try {
    for (const DigestTable &t : layout()) {
      vesk_node *table = nullptr, *category = nullptr, *c = nullptr;
      VESK_TRY(digest::require_child(&table, block, VESK_CATEGORY,
                                     std::string(t.category) + "(hash_table)"));
      for (const char *name : t.table_columns)
        VESK_TRY(digest::require_column(&c, table, name));
      VESK_TRY(digest::require_child(&category, block, VESK_CATEGORY, t.category));
      for (const char *name : t.columns)
        VESK_TRY(digest::require_column(&c, category, name));
    }
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
  // The pointers are looked up afresh once the layout is complete, so that *d describes the tree
  // as it now stands.
  if (!digest::find(dictionary, d) || d->items == nullptr)
    return VESK_ERR_NOTFOUND;
  return 0;
}

// ---- converting one definition ----

// The first of the tags found in the definition.
vesk_node *first_tag(const vesk_node *base, std::initializer_list<const char *> tags) {
  // The order of the list is the order of preference, whatever the order in the file: an earlier
  // tag wins even when a later one stands before it in the definition.
  for (const char *tag : tags)
    if (vesk_node *found = tag_below(base, tag))
      return found;
  return nullptr;
}

// The first of the named columns beside column (in its category).
vesk_node *beside(const vesk_node *of, std::initializer_list<const char *> names) {
  // Looks among the siblings of the given column, which keeps values read by the same row number
  // within one loop. A search by tag could end up in another category of the same name.
  if (of == nullptr || of->parent == nullptr)
    return nullptr;
  for (const char *name : names)
    if (vesk_node *found = child(of->parent, name, VESK_COLUMN))
      return found;
  return nullptr;
}

// A cell can be present and still carry the null type, which is read from the type byte in front
// of its text. A missing column, a row past the end and an empty slot count as null too, so
// callers need no range check of their own.
bool is_null_cell(const vesk_node *c, unsigned row) {
  if (c == nullptr || row >= c->children || c->child[row] == nullptr)
    return true;
  return type_of(reinterpret_cast<const char *>(c->child[row])) == ValueType::null;
}

// A single blank is treated as a placeholder for a value not yet known, so it may be overwritten.
// A text of length zero does not count as blank here.
bool blank_or_empty(const char *text) { return text == nullptr || std::strcmp(text, " ") == 0; }

// The row of name in the hashed column of category, appended when missing.
int find_or_append(vesk_node *category, const char *column_name, const char *value,
                   unsigned *row) {
  // The search ignores case, so a name that differs in case from a stored one shares its row.
  // Errors other than VESK_ERR_NOTFOUND are passed on, since appending after them could duplicate
  // a row; the -1 asks set_hashed for a new row.
  const int err = digest::find_hashed(category, column_name, value, true, row);
  if (err != VESK_ERR_NOTFOUND)
    return err;
  return digest::set_hashed(category, column_name, value, -1, row);
}

// What the converters of one definition share. It borrows everything, the digest by reference, so
// it must not outlive the Digest and tree it was built from.
struct Definition {
  const digest::Digest &d;
  const vesk_node *base;
  const char *name;
};

// The column is requested by name on each call, so a digest that lacks it gets it here, filled up
// with empty cells to the length of the category.
int put_in(vesk_node *category, const char *column_name, unsigned row, const char *text) {
  vesk_node *c = nullptr;
  VESK_TRY(digest::require_column(&c, category, column_name));
  return digest::put(c, row, text);
}

// The value of the first tag found, in its first row.
const char *first_value(const vesk_node *base, std::initializer_list<const char *> tags) {
  // The choice falls on the first column that exists, not the first with a value: if its row 0 is
  // empty the later tags are not consulted.
  return cell(first_tag(base, tags), 0);
}

// Adds a parent to the blank-separated list in the item's "parent" cell. convert_dictionary later
// takes the type from the first word, so the order of the list matters.
int add_parent(const digest::Digest &d, unsigned row, const char *parent) {
  vesk_node *c = nullptr;
  VESK_TRY(digest::require_column(&c, d.items, "parent"));
  const char *old = cell(c, row);
  if (old == nullptr || old[0] == '\0')
    return digest::put(c, row, parent);
  // An item linked to several parents keeps them all, blank-separated
  // (item names hold no blanks), in the order the links were met.
  std::string_view list(old);
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string_view::npos)
      end = list.size();
    const std::string word(list.substr(start, end - start));
    // With "_a.id _b.id" stored, "_B.ID" equals the second word ignoring case and nothing changes,
    // while "_c.id" matches neither and makes the list "_a.id _b.id _c.id".
    if (vesk_cistrcmp(word.c_str(), parent) == 0)
      return 0;
    start = end + 1;
  }
  try {
    // The new list is built as a separate string before put replaces the cell that old points
    // into.
    return digest::put(c, row, (std::string(old) + " " + parent).c_str());
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

// Enters one item. loop is the category holding the item's name and source_row its row there; loop
// is null when the name came from the frame itself, and the values then come from the definition
// as a whole.
int convert_item(const Definition &def, const vesk_node *loop, unsigned source_row,
                 const char *item) {
  const digest::Digest &d = def.d;
  unsigned row = 0;
  VESK_TRY(find_or_append(d.items, "name", item, &row));

  // Category: a column of the item loop, else the definition's own.
  const char *category = nullptr;
  // The choice goes by which column exists. Where the item loop has a "category_id" column, an
  // empty cell in it is not made up for from the definition's own category.
  if (const vesk_node *c = loop != nullptr ? child(loop, "category_id", VESK_COLUMN) : nullptr)
    category = cell(c, source_row);
  else if (const vesk_node *c2 = loop != nullptr ? child(loop, "_category", VESK_COLUMN) : nullptr)
    category = cell(c2, source_row);
  else
    category = first_value(def.base, {"_category", "_item.category_id", "_name.category_id"});
  // The first category recorded stays; a later definition of the same item fills it in only while
  // it is missing or a blank. It is stored through set_hashed rather than put_in because
  // "category_id" has a chain that must include the row.
  if (category != nullptr && blank_or_empty(cell(column(d.items, "category_id"), row))) {
    unsigned stored = 0;
    VESK_TRY(digest::set_hashed(d.items, "category_id", category, row, &stored));
  }

  const char *mandatory = nullptr;
  if (const vesk_node *c = loop != nullptr ? child(loop, "mandatory_code", VESK_COLUMN) : nullptr)
    mandatory = cell(c, source_row);
  else
    mandatory = first_value(def.base, {"_list_mandatory"});
  // Unlike the category, a value found here replaces the one stored before.
  if (mandatory != nullptr)
    VESK_TRY(put_in(d.items, "mandatory_code", row, mandatory));

  // Type, default and method are read from row 0 of the definition and not from source_row, so a
  // definition that names several items gives them all the same ones. The type may still be
  // replaced by the parent's at the end of convert_dictionary.
  if (const char *type = first_value(def.base, {"_type", "_item_type.code", "_type.contents"}))
    VESK_TRY(put_in(d.items, "type_code", row, type));
  if (const char *dflt = first_value(
          def.base, {"_enumeration_default", "_item_default.value", "_enumeration.default"}))
    VESK_TRY(put_in(d.items, "default_value", row, dflt));
  if (const char *method = first_value(def.base, {"_method.expression"}))
    VESK_TRY(put_in(d.items, "method_expression", row, method));

  // Every alias recorded for the item: DDL2 lists them in item_aliases,
  // DDLm in the alias loop, which often names the item itself as well.
  if (const vesk_node *aliases =
          first_tag(def.base, {"_item_aliases.alias_name", "_alias.definition_id"})) {
    for (unsigned r = 0; r < aliases->children; ++r) {
      const char *alias = cell(aliases, r);
      // An entry naming the item itself is skipped, as it would make the item its own root.
      if (alias == nullptr || is_null_cell(aliases, r) || vesk_cistrcmp(alias, item) == 0)
        continue;
      unsigned arow = 0, stored = 0;
      VESK_TRY(find_or_append(d.item_aliases, "item_alias", alias, &arow));
      // The root goes into the row of the alias, so an alias met again, in any case, keeps its
      // single row and takes the item converted last as its root.
      VESK_TRY(digest::set_hashed(d.item_aliases, "item_root", item, arow, &stored));
    }
  }
  return 0;
}

// The item an enumeration or range row belongs to: the definition's item,
// else a "name" column beside the value.
const char *owner_of(const char *item, const vesk_node *values, unsigned r) {
  if (item != nullptr)
    return item;
  // This serves dictionaries that list the values of several items in one loop: the owner is then
  // taken row by row from the same loop as the value.
  return cell(beside(values, {"name"}), r);
}

int add_enumeration(const digest::Digest &d, const char *item, const char *value,
                    const char *value_type) {
  unsigned row = 0;
  // The -1 makes a new row each time, in contrast to find_or_append: an item has one row for each
  // permitted value or range, and the chain on "name" ties them together.
  VESK_TRY(digest::set_hashed(d.enumerations, "name", item, -1, &row));
  VESK_TRY(put_in(d.enumerations, "value", row, value));
  return put_in(d.enumerations, "value_type", row, value_type);
}

int convert_enumerations(const Definition &def, const char *item) {
  const vesk_node *values =
      first_tag(def.base, {"_item_enumeration.value", "_enumeration", "_enumeration_set.state"});
  if (values == nullptr)
    return 0;
  for (unsigned r = 0; r < values->children; ++r) {
    const char *value = cell(values, r);
    const char *owner = owner_of(item, values, r);
    // A row without a value or without a known owner is passed over, and the rest of the loop is
    // still converted.
    if (value == nullptr || owner == nullptr)
      continue;
    VESK_TRY(add_enumeration(def.d, owner, value, "value"));
  }
  return 0;
}

// Ranges go into the same table as enumerated values and are told apart by "value_type". With a
// maximum column the two bounds are joined with a colon; without one the single text is taken as
// the complete range.
int convert_ranges(const Definition &def, const char *item) {
  const vesk_node *minimum =
      first_tag(def.base, {"_item_range.minimum", "_enumeration_range", "_enumeration.range"});
  if (minimum == nullptr)
    return 0;
  const vesk_node *maximum = beside(minimum, {"maximum"});
  for (unsigned r = 0; r < minimum->children; ++r) {
    const char *owner = owner_of(item, minimum, r);
    if (owner == nullptr)
      continue;
    const char *low = cell(minimum, r);
    // With no maximum column beside it, the text is stored just as it stands and marked
    // "closed_range". A row without text adds nothing here, whereas with a maximum column a
    // missing bound leads to an "invalid" row.
    if (maximum == nullptr) {
      if (low != nullptr)
        VESK_TRY(add_enumeration(def.d, owner, low, "closed_range"));
      continue;
    }
    const char *high = cell(maximum, r);
    // Two bounds of 254 characters together, plus the colon, make a text of 255 at most.
    if (low != nullptr && high != nullptr && std::strlen(low) + std::strlen(high) <= 254) {
      try {
        const std::string range = std::string(low) + ":" + high;
        // Bounds "0" and "10" give "0:10" as "open_range"; "5" and "5" give "5:5" as
        // "closed_range", a range of one value. The comparison is of text, so "1" and "1.0" count
        // as different.
        VESK_TRY(add_enumeration(def.d, owner, range.c_str(),
                                 std::strcmp(low, high) == 0 ? "closed_range" : "open_range"));
      } catch (...) {
        return VESK_ERR_ALLOC;
      }
    } else {
      // A failure to build the warning is swallowed, because the message is only a notice; the row
      // "invalid" is added in either case, so the item still has an entry for its range.
      try {
        const std::string message = std::string("dictionary:  invalid range of values for ") + owner;
        vesk_warning(message.c_str());
      } catch (...) {
      }
      VESK_TRY(add_enumeration(def.d, owner, "invalid", "closed_range"));
    }
  }
  return 0;
}

// Records parent and child items. Loops that list both sides are read row by row; a lone parent
// without a child column belongs to the definition's own item.
int convert_links(const Definition &def, const char *item) {
  const vesk_node *found = first_tag(def.base, {"_item_linked.parent_name", "_list_link_parent",
                                                "_item_link_parent", "_category.parent_id"});
  if (found == nullptr)
    return 0;
  const vesk_node *parents = beside(found, {"parent_name", "_list_link_parent", "parent_id"});
  const vesk_node *children = beside(found, {"child_name", "_list_link_child"});
  // When none of the usual parent columns stands beside the tag found, the tag's own column
  // supplies the parents.
  if (parents == nullptr)
    parents = found;
  // The longest column sets the count, so columns of unequal length are read to the end and the
  // absent cells come back as null.
  const unsigned rows = digest::rows_of(found->parent);
  for (unsigned r = 0; r < rows; ++r) {
    const char *parent = is_null_cell(parents, r) ? nullptr : cell(parents, r);
    // Without a child column the item can stand in as the child in a loop of one row. With three
    // such rows none would be stored, as nothing tells which child each parent belongs to.
    const char *kid = children != nullptr ? cell(children, r) : (rows == 1 ? item : nullptr);
    if (parent == nullptr || kid == nullptr) {
      if (rows == 1)
        break;
      continue;
    }
    unsigned row = 0;
    // The child may not have been defined yet. Its row is made now, and convert_item finds that
    // row by name and fills it when the definition comes.
    VESK_TRY(find_or_append(def.d.items, "name", kid, &row));
    VESK_TRY(add_parent(def.d, row, parent));
  }
  return 0;
}

// The row of the category's chain that takes key: the first whose key is
// a single blank or the key itself, else a new row for the category.
int key_row(const digest::Digest &d, const char *id, const char *key, unsigned *row) {
  const vesk_node *ids = column(d.categories, "id");
  const vesk_node *keys = column(d.categories, "key");
  const vesk_node *next = column(d.categories, "id(hash_next)");
  unsigned first = 0;
  // find_hashed gives the start of the chain; the walk from there goes over the rows directly,
  // because a category may have several rows, one for each of its keys.
  if (digest::find_hashed(d.categories, "id", id, true, &first) == 0) {
    const unsigned rows = digest::rows_of(d.categories);
    for (long r = first; r >= 0;) {
      const char *k = cell(keys, static_cast<unsigned>(r));
      const char *i = cell(ids, static_cast<unsigned>(r));
      // The id is compared again at each step, since a chain can also hold rows of other ids with
      // the same hash code. The key must match exactly, case included, and a row whose key cell
      // holds no value is not taken.
      if (i != nullptr && vesk_cistrcmp(i, id) == 0 && k != nullptr &&
          (std::strcmp(k, " ") == 0 || std::strcmp(k, key) == 0)) {
        *row = static_cast<unsigned>(r);
        return 0;
      }
      long n = -1;
      // Chains climb in row order, so a link that does not lead forward, or leads past the last
      // row, ends the walk. This also keeps a damaged chain from running in a circle.
      if (!digest::cell_integer(next, static_cast<unsigned>(r), &n) || n <= r ||
          n >= static_cast<long>(rows))
        break;
      r = n;
    }
  }
  return digest::set_hashed(d.categories, "id", id, -1, row);
}

// Enters the categories of a definition with their keys and aliases. The keys are those of the
// whole definition and are entered for each category id listed in it.
int convert_categories(const Definition &def) {
  const digest::Digest &d = def.d;
  const vesk_node *ids = first_tag(def.base, {"_category", "_category.id"});
  if (ids == nullptr)
    return 0;
  const vesk_node *mandatory_codes = beside(ids, {"mandatory_code"});
  const vesk_node *keys = first_tag(def.base, {"_list_reference", "_category_key.name",
                                               "_category_key.primitive", "_category_key.generic"});
  for (unsigned r = 0; r < ids->children; ++r) {
    const char *id = cell(ids, r);
    if (id == nullptr || is_null_cell(ids, r))
      continue;
    unsigned row = 0;
    VESK_TRY(find_or_append(d.categories, "id", id, &row));
    const char *mandatory = mandatory_codes != nullptr ? cell(mandatory_codes, r) : nullptr;
    if (mandatory != nullptr)
      VESK_TRY(put_in(d.categories, "mandatory_code", row, mandatory));
    // Each key has its own row, so a category with a compound key is spread over several rows of
    // the chain on "id".
    for (unsigned k = 0; keys != nullptr && k < keys->children; ++k) {
      if (is_null_cell(keys, k))
        continue;
      // The raw cell is used here instead of cell() because its first byte, the value's type, is
      // needed for the copy; the text starts one byte after it.
      const char *key_cell = reinterpret_cast<const char *>(keys->child[k]);
      const char *key = key_cell + 1;
      unsigned krow = 0;
      VESK_TRY(key_row(d, id, key, &krow));
      // The key keeps the form it was written in.
      const char *copy = vesk_copy_string(nullptr, key, key_cell[0]);
      if (copy == nullptr)
        return VESK_ERR_ALLOC;
      vesk_node *kc = nullptr;
      int err = digest::require_column(&kc, d.categories, "key");
      if (err == 0)
        err = vesk_set_columnrow(kc, krow, copy, 1);
      // The column takes over the copy when the store succeeds. On failure it still belongs to
      // this function and has to be freed here.
      if (err != 0) {
        vesk_free_string(nullptr, copy);
        return err;
      }
      VESK_TRY(put_in(d.categories, "mandatory_code", krow, mandatory != nullptr ? mandatory : "no"));
      // The key item is mandatory in its category.
      unsigned irow = 0;
      const int found = digest::find_hashed(d.items, "name", key, true, &irow);
      // "Not found" is an ordinary outcome that leads to a new row for the item; any other error
      // ends the conversion.
      if (found != 0 && found != VESK_ERR_NOTFOUND)
        return found;
      if (found != 0)
        VESK_TRY(digest::set_hashed(d.items, "name", key, -1, &irow));
      // Set only where nothing has been recorded, so a code given by the item's own definition
      // earlier is kept.
      if (found != 0 || cell(column(d.items, "mandatory_code"), irow) == nullptr)
        VESK_TRY(put_in(d.items, "mandatory_code", irow, "yes"));
      if (blank_or_empty(cell(column(d.items, "category_id"), irow))) {
        unsigned stored = 0;
        VESK_TRY(digest::set_hashed(d.items, "category_id", id, irow, &stored));
      }
    }
  }
  if (const vesk_node *aliases = tag_below(def.base, "_category_aliases.alias_name")) {
    // The aliases are all tied to the category in the first row, even if the definition lists more
    // than one.
    const char *id = cell(ids, 0);
    for (unsigned r = 0; id != nullptr && r < aliases->children; ++r) {
      const char *alias = cell(aliases, r);
      if (alias == nullptr || is_null_cell(aliases, r))
        continue;
      unsigned arow = 0, stored = 0;
      VESK_TRY(find_or_append(d.category_aliases, "category_alias", alias, &arow));
      VESK_TRY(digest::set_hashed(d.category_aliases, "category_root", id, arow, &stored));
    }
  }
  return 0;
}

}  // namespace

// Converts the save frame around dictionary's current node, or the data block when there is no
// frame, so the caller has to place the handle first. The digest is written under the root of
// veskdictionary. Items are entered before values, ranges, links and categories.
int convert_definition(vesk_handle veskdictionary, vesk_handle dictionary, const char *name) {
  if (veskdictionary == nullptr || dictionary == nullptr)
    return VESK_ERR_ARGUMENT;
  const vesk_node *base = local_base(dictionary->node);
  if (base == nullptr)
    return VESK_ERR_NOTFOUND;
  digest::Digest d;
  VESK_TRY(require_digest(veskdictionary, &d));
  const Definition def{d, base, name};

  const vesk_node *names = first_tag(base, {"_name", "_item.name", "_definition.id"});
  const char *first_item = nullptr;
  if (names != nullptr) {
    for (unsigned r = 0; r < names->children; ++r) {
      if (is_null_cell(names, r) || cell(names, r) == nullptr)
        continue;
      // The first usable name becomes the owner of the values, ranges and unlabelled links that
      // follow.
      if (first_item == nullptr)
        first_item = cell(names, r);
      VESK_TRY(convert_item(def, names->parent, r, cell(names, r)));
    }
  } else if (name != nullptr && (child(base, "item", VESK_CATEGORY) != nullptr ||
                                 child(base, "name", VESK_CATEGORY) != nullptr)) {
    // A definition without a name tag takes the name of its frame or block, but only if it has an
    // "item" or "name" category; one describing just a category makes no item.
    first_item = name;
    VESK_TRY(convert_item(def, nullptr, 0, name));
  }
  // Enumerations and ranges belong to the definition's (first) item.
  const char *owner = names != nullptr ? first_item : nullptr;
  // Without a name tag the owner is null, and owner_of then depends on a "name" column in the loop
  // itself. If name tags exist but hold no usable name, values and ranges are left out.
  if (names == nullptr || first_item != nullptr) {
    VESK_TRY(convert_enumerations(def, owner));
    VESK_TRY(convert_ranges(def, owner));
  }
  VESK_TRY(convert_links(def, first_item));
  return convert_categories(def);
}

// Fills the digest attached to handle from a loaded dictionary, in two passes: first the
// definitions one by one, then the types inherited from parents. It moves dictionary's current
// node as it goes and does not put it back.
int convert_dictionary(vesk_handle handle, vesk_handle dictionary) {
  if (handle == nullptr || dictionary == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_handle digest_handle = nullptr;
  VESK_TRY(vesk_require_dictionary(handle, &digest_handle));
  digest::Digest d;
  VESK_TRY(require_digest(digest_handle, &d));
  vesk_node *root = root_of(dictionary);
  if (root == nullptr)
    return VESK_ERR_ARGUMENT;
  for (unsigned b = 0; b < root->children; ++b) {
    vesk_node *block = vesk_get_link(root->child[b]);
    if (block == nullptr || block->type != VESK_DATABLOCK || block->children == 0)
      continue;
    bool frames = false;
    for (unsigned i = 0; i < block->children; ++i) {
      vesk_node *frame = vesk_get_link(block->child[i]);
      if (frame == nullptr || frame->type != VESK_SAVEFRAME)
        continue;
      frames = true;
      // convert_definition finds its scope from the handle's node, so the node must point to the
      // frame before the call.
      dictionary->node = frame;
      VESK_TRY(convert_definition(digest_handle, dictionary, frame->name));
    }
    // A block without save frames is taken as one definition itself. Where there are frames, they
    // are converted and the block's own categories are not.
    if (!frames) {
      dictionary->node = block;
      VESK_TRY(convert_definition(digest_handle, dictionary, block->name));
    }
  }
  // A child takes the type of its parent.
  VESK_TRY(require_digest(digest_handle, &d));
  // This waits until the definitions have been read because a parent may be defined after its
  // child, and its type would not yet be known.
  const vesk_node *parents = column(d.items, "parent");
  vesk_node *types = column(d.items, "type_code");
  if (parents != nullptr && types != nullptr) {
    const unsigned rows = digest::rows_of(d.items);
    for (unsigned r = 0; r < rows; ++r) {
      const char *list = cell(parents, r);
      if (list == nullptr)
        continue;
      std::string first(list);
      // Of several parents the first decides: for "_a.id _b.id" the blank is at position 5 and
      // "_a.id" remains. Without a blank the whole text is kept.
      first = first.substr(0, first.find(' '));
      const long p = digest::lookup(d.items, "name", first.c_str());
      const char *type = p >= 0 ? cell(types, static_cast<unsigned>(p)) : nullptr;
      if (type == nullptr)
        continue;
      const char *own = cell(types, r);
      // The parent's type replaces a different one the item had of its own. A parent that is
      // unknown or untyped was skipped above and leaves the item as it is.
      if (own == nullptr || std::strcmp(own, type) != 0) {
        const std::string copy(type);  // the cell is about to be replaced
        VESK_TRY(digest::put(types, r, copy.c_str()));
      }
    }
  }
  // With the variable set, to any value, the digest is also written to stderr, and the result of
  // that writing becomes the result of the conversion.
  if (std::getenv("VESK_DEBUG") != nullptr)
    return vesk_write_file(digest_handle, stderr, 0, VESK_OUTPUT_CIF, 0, 0);
  return 0;
}

// ---- the registries ----

namespace {

// The category name standing for an item name, from the digest.
const char *category_of_item(vesk_handle dictionary, const char *item) {
  // The text returned lives in the digest and is not a copy. Null covers three cases: no digest,
  // an unknown item, and an item without a category.
  digest::Digest d;
  if (!digest::find(dictionary, &d))
    return nullptr;
  const long row = digest::lookup(d.items, "name", item);
  return row >= 0 ? cell(column(d.items, "category_id"), static_cast<unsigned>(row)) : nullptr;
}

// A row of category whose column equals value ignoring case: the hash
// chain where there is one, else a scan.
long row_of(const vesk_node *category, const char *column_name, const char *value) {
  // The scan also runs after a miss in an existing chain, so a row that was never linked is still
  // found; a name that is absent costs a pass over the column.
  const long hashed = digest::lookup(category, column_name, value);
  if (hashed >= 0)
    return hashed;
  const vesk_node *c = column(category, column_name);
  for (unsigned r = 0; c != nullptr && r < c->children; ++r) {
    const char *text = cell(c, r);
    if (text != nullptr && vesk_cistrcmp(text, value) == 0)
      return r;
  }
  return -1;
}

// An alias found in the digest's table, mapping alias to root.
const char *digest_root(const vesk_node *aliases, const char *alias_column,
                        const char *root_column, const char *name) {
  const long row = digest::lookup(aliases, alias_column, name);
  return row >= 0 ? cell(column(aliases, root_column), static_cast<unsigned>(row)) : nullptr;
}

// The root of name: first from the registry kept beside the dictionary's
// items (registry is its key column, or null), then from the digest's table.
int registry_root(const vesk_node *registry, const char *key_column, const char *root_column,
                  bool has_digest, const vesk_node *aliases, const char *alias_column,
                  const char *digest_root_column, const char *name, const char **root) {
  // A registry row without a root does not end the search: the digest's table is still asked.
  if (registry != nullptr) {
    const long row = row_of(registry->parent, key_column, name);
    const char *found =
        row >= 0 ? cell(column(registry->parent, root_column), static_cast<unsigned>(row)) : nullptr;
    if (found != nullptr) {
      *root = found;
      return 0;
    }
  }
  if (has_digest) {
    if (const char *found = digest_root(aliases, alias_column, digest_root_column, name)) {
      *root = found;
      return 0;
    }
  }
  return VESK_ERR_NOTFOUND;
}

// The root an alias loop gives in row r of key (its alias column): a
// "root_name" column beside it, as the registry keeps it; else DDL2's
// "name" column; else the item the enclosing definition defines.
const char *alias_row_root(const vesk_node *key, unsigned r) {
  const vesk_node *aliases = key->parent;
  // The kind of column that exists decides, as with categories in convert_item: an empty
  // "root_name" cell gives null and does not fall through to "name".
  if (const vesk_node *roots = column(aliases, "root_name"))
    return is_null_cell(roots, r) ? nullptr : cell(roots, r);
  if (const vesk_node *names = column(aliases, "name"))
    return is_null_cell(names, r) ? nullptr : cell(names, r);
  const vesk_node *base = local_base(key);
  // Only a save frame stands for a single definition. In a plain data block there is no one item
  // the aliases could belong to.
  if (base == nullptr || base->type != VESK_SAVEFRAME)
    return nullptr;
  const vesk_node *items = first_tag(base, {"_item.name", "_definition.id"});
  return items == nullptr || is_null_cell(items, 0) ? nullptr : cell(items, 0);
}

// The alias loops a dictionary may hold, by category and alias column:
// the registry made beside the items and DDL2's item_aliases, and DDLm's
// alias loop (also under the name aliases).
struct AliasLoop {
  const char *category;
  const char *column;
  const char *chain;  // the column's hash chain, where the registry keeps one
};
constexpr AliasLoop kAliasLoops[] = {
    {"item_aliases", "alias_name", "alias_name(hash_next)"},
    {"aliases", "definition_id", "definition_id(hash_next)"},
    {"alias", "definition_id", "definition_id(hash_next)"}};

// The root of tag from the first alias loop below node, in tree order,
// that names it, or null: one walk for all kinds of loop, as a name written
// with a dictionary attached costs one such lookup.
const char *registered_root(const vesk_node *node, const char *tag) {
  node = vesk_get_link(node);
  if (node == nullptr || node->type == VESK_COLUMN)
    return nullptr;
  if (node->type == VESK_CATEGORY) {
    // As in the tag search, an unnamed category or one named after an item
    // stands for no named category.
    if (node->name == nullptr || node->name[0] == '_')
      return nullptr;
    // Most categories are told apart by their length.
    const size_t length = std::strlen(node->name);
    // A length comparison comes before the one ignoring case, since this runs for each category of
    // the dictionary on each lookup.
    for (const AliasLoop &loop : kAliasLoops) {
      if (length != std::char_traits<char>::length(loop.category) ||
          vesk_cistrcmp(node->name, loop.category) != 0)
        continue;
      const vesk_node *key = child(node, loop.column, VESK_COLUMN);
      if (key == nullptr)
        continue;
      // The registry's aliases are hashed; a definition's few are scanned.
      long row = -1;
      // The presence of the chain column tells the two kinds apart. Calling row_of on a loop
      // without one would give the same row after a needless attempt at the chain.
      if (child(node, loop.chain, VESK_COLUMN) != nullptr) {
        row = row_of(node, key->name, tag);
      } else {
        for (unsigned r = 0; row < 0 && r < key->children; ++r) {
          const char *text = cell(key, r);
          if (text != nullptr && vesk_cistrcmp(text, tag) == 0)
            row = r;
        }
      }
      if (row < 0 || is_null_cell(key, static_cast<unsigned>(row)))
        continue;
      // A DDLm alias loop lists the item itself too: that is no alias.
      const char *root = alias_row_root(key, static_cast<unsigned>(row));
      // If the loop in the frame of "_cell.length_a" lists that name beside "_cell_length_a", a
      // search for "_cell.length_a" finds itself as root and goes on, while a search for
      // "_cell_length_a" returns "_cell.length_a".
      if (root != nullptr && vesk_cistrcmp(root, tag) != 0)
        return root;
    }
    return nullptr;
  }
  for (unsigned i = 0; i < node->children; ++i)
    if (const char *root = registered_root(node->child[i], tag))
      return root;
  return nullptr;
}

}  // namespace

// Accepts a category name or an item name. The root is handed out as a pointer into the
// dictionary's tree, so it is valid only as long as that cell is.
int find_category_root(vesk_handle handle, const char *name, const char **root) {
  if (handle == nullptr || name == nullptr || root == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_handle dictionary = handle->dictionary;
  if (dictionary == nullptr)
    return VESK_ERR_NOTFOUND;
  // An item name is first turned into its category through the digest. If the digest does not know
  // the item the search ends, as the registry is keyed by category.
  if (name[0] == '_') {
    name = category_of_item(dictionary, name);
    if (name == nullptr)
      return VESK_ERR_NOTFOUND;
  }
  // The digest has a "category_aliases" category too, but the layout gives it no "alias_id"
  // column, so the search passes over it to the registry.
  const vesk_node *registry = tag_below(root_of(dictionary), "_category_aliases.alias_id");
  digest::Digest d;
  const bool has_digest = digest::find(dictionary, &d);
  return registry_root(registry, "alias_id", "root_id", has_digest, d.category_aliases,
                       "category_alias", "category_root", name, root);
}

int require_category_root(vesk_handle handle, const char *name, const char **root) {
  if (handle == nullptr || name == nullptr || root == nullptr)
    return VESK_ERR_ARGUMENT;
  const int err = find_category_root(handle, name, root);
  // A name without a root is its own root. *root then points to the caller's string and not into
  // the dictionary, so it lasts no longer than that string. Other errors leave through the return
  // value.
  if (err == VESK_ERR_NOTFOUND) {
    *root = name;
    return 0;
  }
  return err;
}

// Asks the alias loops in the tree first and the digest's table second, so an alias set by
// set_tag_root is preferred to one found by conversion.
int find_tag_root(vesk_handle handle, const char *tag, const char **root) {
  if (handle == nullptr || tag == nullptr || root == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_handle dictionary = handle->dictionary;
  if (dictionary == nullptr)
    return VESK_ERR_NOTFOUND;
  vesk_node *top = root_of(dictionary);
  // The registry made beside the items, or the alias loops of a dictionary
  // read from a file: DDL2's item_aliases and DDLm's alias, in every
  // definition that has one.
  if (top != nullptr) {
    if (const char *found = registered_root(top, tag)) {
      *root = found;
      return 0;
    }
  }
  digest::Digest d;
  if (digest::find(dictionary, &d)) {
    if (const char *found = digest_root(d.item_aliases, "item_alias", "item_root", tag)) {
      *root = found;
      return 0;
    }
  }
  return VESK_ERR_NOTFOUND;
}

int require_tag_root(vesk_handle handle, const char *tag, const char **root) {
  if (handle == nullptr || tag == nullptr || root == nullptr)
    return VESK_ERR_ARGUMENT;
  const int err = find_tag_root(handle, tag, root);
  // As in require_category_root, the caller's own string is returned when no alias is recorded or
  // no dictionary is attached.
  if (err == VESK_ERR_NOTFOUND) {
    *root = tag;
    return 0;
  }
  return err;
}

namespace {

// The registry column of tag in the dictionary, or the one made in the
// data block "dictionary".
int registry_column(vesk_handle dictionary, const char *tag, const char *category_name,
                    const char *column_name, vesk_node **found) {
  vesk_node *top = root_of(dictionary);
  if (top == nullptr)
    return VESK_ERR_ARGUMENT;
  // An existing column is used wherever it stands, also one from a dictionary file, so new entries
  // join the old and later lookups find both in one place.
  if ((*found = tag_below(top, tag)) != nullptr)
    return 0;
  vesk_node *block = nullptr, *category = nullptr;
  VESK_TRY(digest::require_child(&block, top, VESK_DATABLOCK, "dictionary"));
  VESK_TRY(digest::require_child(&category, block, VESK_CATEGORY, category_name));
  return digest::require_column(found, category, column_name);
}

// Common part of setting a category root and a tag root. It attaches a new dictionary if the
// handle has none, and the category is reached through the key column's parent.
int set_root(vesk_handle handle, const char *name, const char *root, const char *tag,
             const char *category_name, const char *alias_column, const char *root_column) {
  if (handle == nullptr || name == nullptr || root == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_handle dictionary = nullptr;
  VESK_TRY(vesk_require_dictionary(handle, &dictionary));
  vesk_node *aliases = nullptr;
  VESK_TRY(registry_column(dictionary, tag, category_name, alias_column, &aliases));
  unsigned row = 0, stored = 0;
  // An alias already registered, in any case, keeps its row and has its root replaced.
  VESK_TRY(find_or_append(aliases->parent, alias_column, name, &row));
  return digest::set_hashed(aliases->parent, root_column, root, row, &stored);
}

}  // namespace

int set_category_root(vesk_handle handle, const char *name, const char *root) {
  return set_root(handle, name, root, "_category_aliases.alias_id", "category_aliases", "alias_id",
                  "root_id");
}

// The columns written here, "alias_name" and "root_name", are the ones registered_root and
// alias_row_root read back, so the names must stay in step.
int set_tag_root(vesk_handle handle, const char *name, const char *root) {
  return set_root(handle, name, root, "_item_aliases.alias_name", "item_aliases", "alias_name",
                  "root_name");
}

int find_tag_category(vesk_handle handle, const char *tag, const char **category) {
  if (handle == nullptr || tag == nullptr || category == nullptr)
    return VESK_ERR_ARGUMENT;
  if (handle->dictionary == nullptr)
    return VESK_ERR_NOTFOUND;
  const vesk_node *names = tag_below(root_of(handle->dictionary), "_item.name");
  if (names == nullptr)
    return VESK_ERR_NOTFOUND;
  for (unsigned r = 0; r < names->children; ++r) {
    const char *text = cell(names, r);
    // The comparison respects case, unlike the alias lookups. The first row with the tag decides,
    // and if it has no category the result is "not found" without trying later rows.
    if (text != nullptr && std::strcmp(text, tag) == 0) {
      const char *found = cell(column(names->parent, "category_id"), r);
      if (found == nullptr)
        return VESK_ERR_NOTFOUND;
      *category = found;
      return 0;
    }
  }
  return VESK_ERR_NOTFOUND;
}

int set_tag_category(vesk_handle handle, const char *tag, const char *category) {
  if (handle == nullptr || tag == nullptr || category == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_handle dictionary = nullptr;
  VESK_TRY(vesk_require_dictionary(handle, &dictionary));
  vesk_node *names = nullptr, *categories = nullptr;
  VESK_TRY(registry_column(dictionary, "_item.name", "item", "name", &names));
  VESK_TRY(digest::require_column(&categories, names->parent, "category_id"));
  // Looks for a row of this tag that is empty or already has the category. A row with a different
  // category is left alone and the search goes on; if none fits, a new row is added.
  for (unsigned r = 0; r < names->children; ++r) {
    const char *text = cell(names, r);
    if (text == nullptr || std::strcmp(text, tag) != 0)
      continue;
    const char *have = cell(categories, r);
    if (have == nullptr)
      return digest::put(categories, r, category);
    if (vesk_cistrcmp(have, category) == 0)
      return 0;
  }
  unsigned row = 0;
  // The row is appended to the whole category before the cells are filled, so the other columns of
  // the loop keep the same length.
  VESK_TRY(digest::append_row(names->parent, &row));
  VESK_TRY(digest::put(names, row, tag));
  return digest::put(categories, row, category);
}

// The dictionary's entries of the table by which the lower layers reach
// this one.
namespace {

// Nothing thrown leaves the dictionary layer.
int guarded_validate(vesk_handle handle, vesk_node *node, VESK_NODETYPE type, vesk_node *aux) {
  try {
    return validate_with_dictionary(handle, node, type, aux);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

int guarded_validate_values(vesk_handle handle, const char *const *values,
                            const ValueStart *starts, size_t count, vesk_node *const *columns,
                            unsigned int n, unsigned int first) {
  try {
    return validate_values_with_dictionary(handle, values, starts, count, columns, n, first);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

// Goes to the variant that remembers names during a read, unlike the public
// vesk_require_category_root, which looks the name up anew each time.
int guarded_category_root(vesk_handle handle, const char *name, const char **root) {
  try {
    return category_root_while_reading(handle, name, root);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

int guarded_tag_root(vesk_handle handle, const char *name, const char **root) {
  try {
    return require_tag_root(handle, name, root);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

int guarded_reset(vesk_handle dictionary) {
  try {
    return reset_refcounts(dictionary);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

}  // namespace

// Called whenever a dictionary is attached or requested, so the reader and writer have these
// functions before they need them. Calling it again just stores the same ones.
void wire_dictionary() {
  wire(wiring.validate, &guarded_validate);
  wire(wiring.validate_values, &guarded_validate_values);
  wire(wiring.require_category_root, &guarded_category_root);
  wire(wiring.require_tag_root, &guarded_tag_root);
  wire(wiring.reset_refcounts, &guarded_reset);
}

int reset_refcounts(vesk_handle dictionary) {
  // Comes before the null check on purpose: the memo must go even when there is no dictionary
  // whose counts could be reset.
  forget_read_memo();
  if (dictionary == nullptr)
    return 0;
  digest::Digest d;
  // A dictionary that was never converted has no counts to reset, which is not an error.
  if (!digest::find(dictionary, &d) || d.items == nullptr ||
      column(d.items, "name") == nullptr)
    return 0;
  for (const char *name : {"VESK_wide_refcounts", "DB_wide_refcounts", "DBcat_wide_refcounts",
                           "SF_wide_refcounts", "SFcat_wide_refcounts"})
    VESK_TRY(reset_column(d.items, name));
  return 0;
}

// Leaves the column with at least as many cells as the category has rows, and without values. A
// missing column is made with empty cells straight away.
int reset_column(vesk_node *category, const char *name) {
  vesk_node *c = column(category, name);
  const unsigned rows = digest::rows_of(category);
  if (c == nullptr)
    return digest::require_column(&c, category, name);
  // Emptied in place: the count columns are reset at every category's end,
  // and only the cells in use are visited.
  for (unsigned r = 0; r < c->children; ++r)
    if (c->child[r] != nullptr)
      VESK_TRY(vesk_set_columnrow(c, r, nullptr, 1));
  // Rows may have been added since the column was last filled, so a shorter column is lengthened;
  // a longer one keeps its length.
  return c->children < rows ? vesk_set_children(c, rows) : 0;
}

}  // namespace vesk::detail

using namespace vesk::detail;

extern "C" {

VESK_API int vesk_get_dictionary(vesk_handle handle, vesk_handle *dictionary) {
  if (handle == nullptr)
    return VESK_ERR_NOTFOUND;
  // The output is set to null when no dictionary is attached, although the result is then
  // VESK_ERR_NOTFOUND.
  if (dictionary != nullptr)
    *dictionary = handle->dictionary;
  return handle->dictionary != nullptr ? 0 : VESK_ERR_NOTFOUND;
}

VESK_API int vesk_set_dictionary(vesk_handle handle, vesk_handle dictionary) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  // Must come first: releasing the attached dictionary and then attaching the same one could free
  // it in between if this handle held the last reference.
  if (dictionary == handle->dictionary)
    return 0;
  if (handle->dictionary != nullptr)
    VESK_TRY(vesk_free_handle(handle->dictionary));
  handle->dictionary = dictionary;
  if (dictionary != nullptr) {
    // The handle holds a reference of its own, so the caller keeps the one it had. Passing null
    // just detaches the old dictionary.
    dictionary->refcount++;
    wire_dictionary();
  }
  return 0;
}

VESK_API int vesk_require_dictionary(vesk_handle handle, vesk_handle *dictionary) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  if (handle->dictionary == nullptr)
    VESK_TRY(vesk_make_handle(&handle->dictionary));
  wire_dictionary();
  // The pointer is lent: no reference is added, unlike in vesk_set_dictionary, so the caller must
  // not free it on its own account.
  if (dictionary != nullptr)
    *dictionary = handle->dictionary;
  return 0;
}

// Exceptions must not cross the C interface, so whatever is thrown below becomes VESK_ERR_ALLOC.
VESK_API int vesk_convert_dictionary(vesk_handle handle, vesk_handle dictionary) {
  try {
    return convert_dictionary(handle, dictionary);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

VESK_API int vesk_convert_dictionary_definition(vesk_handle veskdictionary,
                                                vesk_handle dictionary, const char *name) {
  try {
    return convert_definition(veskdictionary, dictionary, name);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

// Searches the category around the handle's node and moves the handle to the matching cell.
VESK_API int vesk_find_hashedvalue(vesk_handle handle, const char *value, const char *columnname,
                                   int caseinsensitive) {
  if (handle == nullptr || value == nullptr || columnname == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_node *category = nullptr;
  if (vesk_find_parent(&category, handle->node, VESK_CATEGORY) != 0)
    return VESK_ERR_NOTFOUND;
  unsigned row = 0;
  int err;
  try {
    err = digest::find_hashed(category, columnname, value, caseinsensitive != 0, &row);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
  vesk_node *values = child(category, columnname, VESK_COLUMN);
  if (err == 0) {
    land(handle, values, row);
    return 0;
  }
  // After a miss the handle is moved to the searched column, or to the category if there is no
  // such column, while its row stays as it was. Other errors do not move it.
  if (err == VESK_ERR_NOTFOUND)
    handle->node = values != nullptr ? values : category;
  return err;
}

// A negative valuerow asks for a new row. On success the handle stands on the stored cell, so its
// row tells the caller which one was used.
VESK_API int vesk_set_hashedvalue(vesk_handle handle, const char *value, const char *columnname,
                                  int valuerow) {
  if (handle == nullptr || value == nullptr || columnname == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_node *category = nullptr;
  if (vesk_find_parent(&category, handle->node, VESK_CATEGORY) != 0)
    return VESK_ERR_NOTFOUND;
  unsigned row = 0;
  try {
    VESK_TRY(digest::set_hashed(category, columnname, value, valuerow, &row));
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
  land(handle, child(category, columnname, VESK_COLUMN), row);
  return 0;
}

// Counts up the cell of columnname in the handle's current row, making the column if needed.
// Afterwards the handle stands on that column in the same row.
VESK_API int vesk_increment_column(vesk_handle handle, const char *columnname, int *count) {
  if (handle == nullptr || columnname == nullptr || handle->row < 0)
    return VESK_ERR_ARGUMENT;
  vesk_node *category = nullptr;
  if (vesk_find_parent(&category, handle->node, VESK_CATEGORY) != 0)
    return VESK_ERR_NOTFOUND;
  vesk_node *c = nullptr;
  try {
    VESK_TRY(digest::require_column(&c, category, columnname));
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
  const unsigned row = static_cast<unsigned>(handle->row);
  long n = 0;
  // An empty cell or one without an integer counts as 0, so the first call stores 1 and a cell
  // with "7" becomes 8.
  if (!digest::cell_integer(c, row, &n))
    n = 0;
  // The count stops at INT32_MAX, 2147483647, instead of overflowing.
  const long next = n < INT32_MAX ? n + 1 : n;
  VESK_TRY(digest::put_integer(c, row, next));
  handle->node = c;
  if (count != nullptr)
    *count = static_cast<int>(next);
  return 0;
}

VESK_API int vesk_reset_column(vesk_handle handle, const char *columnname) {
  if (handle == nullptr || columnname == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_node *category = nullptr;
  if (vesk_find_parent(&category, handle->node, VESK_CATEGORY) != 0)
    return VESK_ERR_NOTFOUND;
  try {
    VESK_TRY(reset_column(category, columnname));
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
  // Looked up again because the column may have just been made. The handle's row is not changed.
  handle->node = child(category, columnname, VESK_COLUMN);
  return 0;
}

VESK_API int vesk_reset_refcounts(vesk_handle dictionary) {
  try {
    return reset_refcounts(dictionary);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

namespace {

// Shared by the two tag searches below, which differ in the base they pass. A hit puts the handle
// on row 0 of the column; a miss leaves it where it was.
int find_tag_from(vesk_handle handle, const vesk_node *base, const char *tag) {
  if (handle == nullptr || tag == nullptr || std::strlen(tag) > kTagLimit)
    return VESK_ERR_ARGUMENT;
  if (base == nullptr)
    return VESK_ERR_NOTFOUND;
  try {
    vesk_node *found = tag_below(base, tag);
    if (found == nullptr)
      return VESK_ERR_NOTFOUND;
    land(handle, found, 0);
    return 0;
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

}  // namespace

// Searches the whole tree of the handle, starting at the root and not at the current position.
VESK_API int vesk_find_tag(vesk_handle handle, const char *tag) {
  return find_tag_from(handle, handle != nullptr ? root_of(handle) : nullptr, tag);
}

// Searches just the enclosing save frame, or the data block outside of frames, so tags in
// neighbouring definitions are not found.
VESK_API int vesk_find_local_tag(vesk_handle handle, const char *tag) {
  return find_tag_from(handle, handle != nullptr ? local_base(handle->node) : nullptr, tag);
}

// Searches below the node given, which need not be the handle's own. The names are used as they
// are, with no splitting of a tag, and an empty categoryname reaches the unnamed and underscore
// categories.
VESK_API int vesk_srch_tag(vesk_handle handle, vesk_node *node, const char *categoryname,
                           const char *columnname) {
  if (handle == nullptr || categoryname == nullptr || columnname == nullptr)
    return VESK_ERR_ARGUMENT;
  try {
    vesk_node *found = search(node, categoryname, columnname);
    if (found == nullptr)
      return VESK_ERR_NOTFOUND;
    land(handle, found, 0);
    return 0;
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

// Expands to a complete try statement that returns on both paths, so it forms the whole body of a
// function and takes no "return" before it or semicolon after it.
#define VESK_GUARDED(call)       \
  try {                          \
    return call;                 \
  } catch (...) {                \
    return VESK_ERR_ALLOC;       \
  }

VESK_API int vesk_find_category_root(vesk_handle handle, const char *categoryname,
                                     const char **categoryroot) {
  VESK_GUARDED(find_category_root(handle, categoryname, categoryroot))
}
VESK_API int vesk_require_category_root(vesk_handle handle, const char *categoryname,
                                        const char **categoryroot) {
  VESK_GUARDED(require_category_root(handle, categoryname, categoryroot))
}
VESK_API int vesk_set_category_root(vesk_handle handle, const char *categoryname,
                                    const char *categoryroot) {
  VESK_GUARDED(set_category_root(handle, categoryname, categoryroot))
}
VESK_API int vesk_find_tag_root(vesk_handle handle, const char *tagname, const char **tagroot) {
  VESK_GUARDED(find_tag_root(handle, tagname, tagroot))
}
VESK_API int vesk_require_tag_root(vesk_handle handle, const char *tagname, const char **tagroot) {
  VESK_GUARDED(require_tag_root(handle, tagname, tagroot))
}
VESK_API int vesk_set_tag_root(vesk_handle handle, const char *tagname, const char *tagroot) {
  VESK_GUARDED(set_tag_root(handle, tagname, tagroot))
}
VESK_API int vesk_find_tag_category(vesk_handle handle, const char *tagname,
                                    const char **categoryname) {
  VESK_GUARDED(find_tag_category(handle, tagname, categoryname))
}
VESK_API int vesk_set_tag_category(vesk_handle handle, const char *tagname,
                                   const char *categoryname) {
  VESK_GUARDED(set_tag_category(handle, tagname, categoryname))
}

}  // extern "C"
