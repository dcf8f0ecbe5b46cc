// The digest of a dictionary as the lookups and the validator see it:
// cells of the digest's categories, hash chains followed on the nodes
// themselves, and the categories of the block "vesk_dictionary".
#pragma once

#include <string_view>
#include <vector>

#include "vesk_tree.h"
#include "vesk_types.h"

namespace vesk::detail::digest {

// Category and column names that take part in hashing are at most this
// long.
constexpr size_t kHashedNameLimit = 80;

// The text of a cell (after its type byte), or null for a cell without
// value, a binary cell or a row out of range.
const char *cell(const vesk_node *column, unsigned row);

// The cell read as a decimal integer (an optional sign and at least one
// digit); false for a cell without one.
bool cell_integer(const vesk_node *column, unsigned row, long *number);

// The number of rows of a category: the length of its longest column.
unsigned rows_of(const vesk_node *category);

// The first child of that type and name (ignoring case), or null.
vesk_node *child(const vesk_node *parent, std::string_view name, VESK_NODETYPE type);

// The child of that type and name, made when missing.
[[nodiscard]] int require_child(vesk_node **made, vesk_node *parent, VESK_NODETYPE type,
                                std::string_view name);

// The column of that name, made when missing with as many empty cells as
// the category has rows.
[[nodiscard]] int require_column(vesk_node **made, vesk_node *category, std::string_view name);

// Stores an untyped copy of text (null empties the cell), extending the
// column with empty cells as needed.
[[nodiscard]] int put(vesk_node *column, unsigned row, const char *text);
[[nodiscard]] int put_integer(vesk_node *column, unsigned row, long number);

// Appends an empty row to every column of the category.
[[nodiscard]] int append_row(vesk_node *category, unsigned *row);

// Follows the hash chain of value in column of category; 0 with *row the
// first row whose value matches, VESK_ERR_NOTFOUND when none does.  The
// table is made or grown as the chain's code needs.
[[nodiscard]] int find_hashed(vesk_node *category, std::string_view column, const char *value,
                              bool caseinsensitive, unsigned *row);

// Stores value in column at valuerow (a new row when negative) and links
// the row into its chain; *row receives the row stored.
[[nodiscard]] int set_hashed(vesk_node *category, std::string_view column, const char *value,
                             long valuerow, unsigned *row);

// A read-only walk of a chain, for lookups that must not grow the table:
// the first row of category whose column equals value ignoring case, or
// -1.  A chain that does not climb in row order is taken as ended there.
long lookup(const vesk_node *category, std::string_view column, const char *value);

// The nodes of a hashed column (its values, its table column and its chain
// column), found once for lookups repeated while the category keeps its
// columns, as during a read; values is null when there is no such chain.
struct Chain {
  const vesk_node *category = nullptr;
  const vesk_node *values = nullptr, *table_column = nullptr, *next_column = nullptr;
};
Chain chain(const vesk_node *category, std::string_view column);
long lookup(const Chain &chain, const char *value);
void rows_matching(const Chain &chain, const char *value, std::vector<unsigned> *rows);

// The categories of the digest, null where missing.
struct Digest {
  vesk_node *block = nullptr;
  vesk_node *items = nullptr;
  vesk_node *enumerations = nullptr;
  vesk_node *categories = nullptr;
  vesk_node *item_aliases = nullptr;
  vesk_node *category_aliases = nullptr;
};

// The digest of a dictionary handle (the block "vesk_dictionary" under the
// root of its tree); false when there is none.
bool find(vesk_handle dictionary, Digest *digest);

// The column of category of that name, or null.
inline vesk_node *column(const vesk_node *category, std::string_view name) {
  return category != nullptr ? child(category, name, VESK_COLUMN) : nullptr;
}

}  // namespace vesk::detail::digest

namespace vesk::detail::digest {

// Every row of category whose column equals value ignoring case, in chain
// order, found without growing the table.
void rows_matching(const vesk_node *category, std::string_view column, const char *value,
                   std::vector<unsigned> *rows);

}  // namespace vesk::detail::digest
