// Cells, rows and hash chains of the dictionary digest, worked on the nodes
// directly.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "detail/vesk_digest.h"
#include "internal/vesk_core_internal.h"
#include "internal/vesk_value_type.h"
#include "vesk_handle.h"
#include "vesk_string.h"

namespace vesk::detail::digest {
namespace {

// Compares without regard to ASCII case, byte by byte, so the locale has no influence. A null b
// matches nothing, not even an empty a.
bool same(std::string_view a, const char *b) {
  if (b == nullptr)
    return false;
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0')
      return false;
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z')
      x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z')
      y = static_cast<unsigned char>(y + 32);
    if (x != y)
      return false;
  }
  // The loop has only shown that a is a prefix of b. "items" against "items_enumerations" gets
  // this far and is refused here, because b still has characters left.
  return b[i] == '\0';
}

// A name with a suffix, in a buffer: the names of hashing are short.
struct Suffixed {
  // The 16 spare bytes hold the longer suffix, the 12 characters of "(hash_table)", and the
  // terminator. A name of exactly kHashedNameLimit characters therefore still fits.
  char text[kHashedNameLimit + 16];
  bool ok;
  Suffixed(std::string_view name, std::string_view suffix) {
    // Strictly less, so that one byte remains for the terminator. When ok is false the text is
    // empty, and the caller must test ok before using view().
    ok = name.size() + suffix.size() < sizeof text;
    if (!ok) {
      text[0] = '\0';
      return;
    }
    std::memcpy(text, name.data(), name.size());
    std::memcpy(text + name.size(), suffix.data(), suffix.size());
    text[name.size() + suffix.size()] = '\0';
  }
  std::string_view view() const { return text; }
};

unsigned hash_of(const char *value) {
  // Starts at 0 because the status of the call is dropped: the result is defined even if nothing
  // is written to it.
  unsigned code = 0;
  (void)vesk_compute_hashcode(value, &code);
  return code;
}

// The table category of category and its column for the chain of column.
int require_table(vesk_node *category, std::string_view column, vesk_node **table_column) {
  if (category->parent == nullptr || category->name == nullptr)
    return VESK_ERR_ARGUMENT;
  try {
    std::string table_name = std::string(category->name) + "(hash_table)";
    std::string next_name = std::string(column) + "(hash_next)";
    vesk_node *table = nullptr;
    VESK_TRY(require_child(&table, category->parent, VESK_CATEGORY, table_name));
    return require_column(table_column, table, next_name);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

// Grows the table so that row code exists.
int reach(vesk_node *table_column, unsigned code) {
  vesk_node *table = table_column->parent;
  // Rows count from 0, so row code needs code + 1 rows. With 3 rows and code 5 the loop appends
  // three times.
  while (rows_of(table) <= code) {
    unsigned row = 0;
    VESK_TRY(append_row(table, &row));
  }
  // When another column of the table is already long enough, the loop above does not run and this
  // column may still be short. It is then extended with a null cell, which reads as an empty
  // chain.
  if (table_column->children <= code)
    return vesk_set_columnrow(table_column, code, nullptr, 1);
  return 0;
}

// Names over the limit are refused before anything is built, because chain() puts the same names
// into fixed buffers and could not open a digest stored under longer ones.
int check_names(const vesk_node *category, std::string_view column) {
  if (category == nullptr || category->name == nullptr)
    return VESK_ERR_ARGUMENT;
  if (column.size() > kHashedNameLimit ||
      std::char_traits<char>::length(category->name) > kHashedNameLimit)
    return VESK_ERR_ARGUMENT;
  return 0;
}

// The next row of a chain from row, or -1 at its end.  A chain that does
// not climb (a stored digest edited by hand) ends there, so no walk loops.
long next_in_chain(const vesk_node *next_column, long row, unsigned rows) {
  // The stored "-1" that marks the end, a null cell and unreadable text all lead to the same -1.
  // Since an accepted step must climb and stay below rows, a walk takes at most rows steps.
  long next = -1;
  if (next_column == nullptr || !cell_integer(next_column, static_cast<unsigned>(row), &next))
    return -1;
  if (next <= row || next >= static_cast<long>(rows))
    return -1;
  return next;
}

// The first row of the chain for code, or -1 if it is empty. The cell is read from the hash table,
// but rows must be the row count of the hashed category, since the number stored there is one of
// its rows.
long head_of(const vesk_node *table_column, unsigned code, unsigned rows) {
  long head = -1;
  if (table_column == nullptr || !cell_integer(table_column, code, &head))
    return -1;
  return head >= 0 && head < static_cast<long>(rows) ? head : -1;
}

}  // namespace

// In a column the child array holds strings, each with a type character in front, hence the cast
// and the step of one. The result points into the node's own storage, so it must not be freed or
// used after the cell is replaced.
const char *cell(const vesk_node *column, unsigned row) {
  if (column == nullptr || row >= column->children)
    return nullptr;
  const char *value = reinterpret_cast<const char *>(column->child[row]);
  if (value == nullptr || is_binary_value(value))
    return nullptr;
  return value + 1;
}

// Takes an optional sign and leading digits and ignores what follows, so "12abc" reads as 12. On
// false, number is left untouched, and callers rely on the default they put there.
bool cell_integer(const vesk_node *column, unsigned row, long *number) {
  const char *text = cell(column, row);
  if (text == nullptr)
    return false;
  // Row numbers are short decimal integers; the chains read them often.
  const char *p = text;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-')
    ++p;
  if (*p < '0' || *p > '9')
    return false;
  long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    // Larger values are refused rather than cut down, so a cell that is too big counts as no
    // number at all.
    if (n > INT_MAX)
      return false;
  }
  *number = negative ? -n : n;
  return true;
}

// Columns can differ in length, so the longest one decides. Rows beyond the end of a shorter
// column read as null through cell().
unsigned rows_of(const vesk_node *category) {
  unsigned rows = 0;
  if (category == nullptr)
    return 0;
  for (unsigned i = 0; i < category->children; ++i) {
    const vesk_node *c = category->child[i];
    if (c != nullptr && c->type == VESK_COLUMN && c->children > rows)
      rows = c->children;
  }
  return rows;
}

vesk_node *child(const vesk_node *parent, std::string_view name, VESK_NODETYPE type) {
  // A column has strings where other nodes have child nodes, so searching one would misread its
  // cells.
  if (parent == nullptr || parent->type == VESK_COLUMN)
    return nullptr;
  for (unsigned i = 0; i < parent->children; ++i) {
    vesk_node *c = vesk_get_link(parent->child[i]);
    if (c != nullptr && c->type == type && same(name, c->name))
      return c;
  }
  return nullptr;
}

// Finds the child or makes it. The copied name belongs to the new node once that is made, and is
// freed here only on failure.
int require_child(vesk_node **made, vesk_node *parent, VESK_NODETYPE type,
                  std::string_view name) {
  if ((*made = child(parent, name, type)) != nullptr)
    return 0;
  try {
    const std::string n(name);
    const char *copy = vesk_copy_string(nullptr, n.c_str(), 0);
    if (copy == nullptr)
      return VESK_ERR_ALLOC;
    const int err = vesk_make_new_child(made, parent, type, copy);
    if (err != 0)
      vesk_free_string(nullptr, copy);
    return err;
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

// A new column is brought to the category's current row count, so that existing rows have a cell
// in it. A column that already exists is returned at the length it has.
int require_column(vesk_node **made, vesk_node *category, std::string_view name) {
  if ((*made = child(category, name, VESK_COLUMN)) != nullptr)
    return 0;
  const unsigned rows = rows_of(category);
  VESK_TRY(require_child(made, category, VESK_COLUMN, name));
  return rows > 0 ? vesk_set_children(*made, rows) : 0;
}

// Stores a copy, so the caller keeps text; a null text stores a null cell. The copy gets the type
// character in front that cell() later skips.
int put(vesk_node *column, unsigned row, const char *text) {
  const char *copy = nullptr;
  if (text != nullptr && (copy = vesk_copy_string(nullptr, text, type_char(ValueType::untyped))) ==
                             nullptr)
    return VESK_ERR_ALLOC;
  const int err = vesk_set_columnrow(column, row, copy, 1);
  if (err != 0)
    vesk_free_string(nullptr, copy);
  return err;
}

int put_integer(vesk_node *column, unsigned row, long number) {
  char text[24];
  std::snprintf(text, sizeof text, "%ld", number);
  return put(column, row, text);
}

int append_row(vesk_node *category, unsigned *row) {
  // Measured once, before any column grows: all columns then end at rows + 1, which also evens out
  // shorter ones. A category without columns gains no row, and *row is 0.
  const unsigned rows = rows_of(category);
  for (unsigned i = 0; i < category->children; ++i) {
    vesk_node *c = category->child[i];
    if (c != nullptr && c->type == VESK_COLUMN)
      VESK_TRY(vesk_set_children(c, rows + 1));
  }
  *row = rows;
  return 0;
}

// Walks the chain of value's hash and compares the text, as different values can share a code.
// Despite being a search it may create and grow the hash table. *row is written only on a match.
int find_hashed(vesk_node *category, std::string_view column, const char *value,
                bool caseinsensitive, unsigned *row) {
  VESK_TRY(check_names(category, column));
  if (value == nullptr)
    return VESK_ERR_ARGUMENT;
  const unsigned code = hash_of(value);
  vesk_node *table_column = nullptr;
  VESK_TRY(require_table(category, column, &table_column));
  VESK_TRY(reach(table_column, code));
  const vesk_node *values = child(category, column, VESK_COLUMN);
  if (values == nullptr)
    return VESK_ERR_NOTFOUND;
  vesk_node *next_column = nullptr;
  try {
    next_column = child(category, std::string(column) + "(hash_next)", VESK_COLUMN);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
  const unsigned rows = rows_of(category);
  for (long r = head_of(table_column, code, rows); r >= 0; r = next_in_chain(next_column, r, rows)) {
    const char *text = cell(values, static_cast<unsigned>(r));
    if (text != nullptr &&
        (caseinsensitive ? vesk_cistrcmp(text, value) == 0 : std::strcmp(text, value) == 0)) {
      *row = static_cast<unsigned>(r);
      return 0;
    }
  }
  return VESK_ERR_NOTFOUND;
}

// Writes value into the given row, or a new one if valuerow is negative, and links that row into
// the chain of its hash. Chains must stay in ascending row order, because next_in_chain() takes
// any step that does not climb for the end.
int set_hashed(vesk_node *category, std::string_view column, const char *value, long valuerow,
               unsigned *row) {
  VESK_TRY(check_names(category, column));
  if (value == nullptr)
    return VESK_ERR_ARGUMENT;
  const unsigned code = hash_of(value);
  vesk_node *values = nullptr, *next_column = nullptr, *table_column = nullptr;
  VESK_TRY(require_column(&values, category, column));
  try {
    VESK_TRY(require_column(&next_column, category, std::string(column) + "(hash_next)"));
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
  VESK_TRY(require_table(category, column, &table_column));
  unsigned r = 0;
  if (valuerow < 0) {
    VESK_TRY(append_row(category, &r));
  } else {
    if (static_cast<unsigned long>(valuerow) >= rows_of(category))
      return VESK_ERR_NOTFOUND;
    r = static_cast<unsigned>(valuerow);
    // A row moving to another chain is taken out of its old one first.
    const char *old = cell(values, r);
    long successor = -1;
    // A readable number in the next cell, even -1, marks a row as already linked. If the old and
    // new values share a code, the row stays in its chain and nothing is undone.
    if (old != nullptr && cell_integer(next_column, r, &successor) && hash_of(old) != code) {
      const unsigned old_code = hash_of(old);
      const unsigned rows = rows_of(category);
      const long head = head_of(table_column, old_code, rows);
      const long after = next_in_chain(next_column, r, rows);
      // With the chain 2, 5, 9, taking out row 2 makes 5 the head, while taking out row 5 points
      // row 2 at 9.
      if (head == static_cast<long>(r)) {
        VESK_TRY(put_integer(table_column, old_code, after));
      } else {
        for (long p = head; p >= 0; p = next_in_chain(next_column, p, rows)) {
          if (next_in_chain(next_column, p, rows) == static_cast<long>(r)) {
            VESK_TRY(put_integer(next_column, static_cast<unsigned>(p), after));
            break;
          }
        }
      }
      VESK_TRY(put_integer(next_column, r, -1));
    }
  }
  const unsigned rows = rows_of(category);
  // Must be read before the row's next cell is reset to -1 below, or the rest of the chain would
  // be lost when the row keeps its place.
  const long kept = next_in_chain(next_column, r, rows);  // its successor, if it stays
  VESK_TRY(put(values, r, value));
  VESK_TRY(put_integer(next_column, r, -1));
  VESK_TRY(reach(table_column, code));
  const long head = head_of(table_column, code, rows);
  const long self = static_cast<long>(r);
  if (head < 0) {
    VESK_TRY(put_integer(table_column, code, self));
  } else if (head == self) {
    VESK_TRY(put_integer(next_column, r, kept));
  } else if (head > self) {
    VESK_TRY(put_integer(table_column, code, self));
    VESK_TRY(put_integer(next_column, r, head));
  } else {
    long p = head;
    // Stops at the last row before self. Putting row 7 into the chain 2, 5, 9 ends with p at 5 and
    // the next row 9, so 7 is pointed at 9 and then 5 at 7.
    for (long n = next_in_chain(next_column, p, rows); n >= 0 && n < self;
         n = next_in_chain(next_column, p, rows))
      p = n;
    const long n = next_in_chain(next_column, p, rows);
    if (n == self) {
      VESK_TRY(put_integer(next_column, r, kept));  // already in this chain: keeps its place
    } else {
      VESK_TRY(put_integer(next_column, r, n));
      VESK_TRY(put_integer(next_column, static_cast<unsigned>(p), self));
    }
  }
  *row = r;
  return 0;
}

// The read-only counterpart of require_table(): it creates nothing and returns an empty Chain when
// the column or its table is missing. A missing next column is accepted, and each chain then ends
// after its head. The Chain only borrows the nodes.
Chain chain(const vesk_node *category, std::string_view column) {
  Chain c;
  if (category == nullptr || category->parent == nullptr || category->name == nullptr)
    return c;
  const vesk_node *values = child(category, column, VESK_COLUMN);
  if (values == nullptr)
    return c;
  const Suffixed table_name(category->name, "(hash_table)"), next_name(column, "(hash_next)");
  if (!table_name.ok || !next_name.ok)
    return c;
  const vesk_node *table = child(category->parent, table_name.view(), VESK_CATEGORY);
  c.table_column = child(table, next_name.view(), VESK_COLUMN);
  if (c.table_column == nullptr)
    return Chain{};
  c.category = category;
  c.values = values;
  c.next_column = child(category, next_name.view(), VESK_COLUMN);
  return c;
}

// Appends to rows without clearing it, in ascending order, and includes duplicates. The comparison
// ignores case, but only rows in the chain of value's own hash are seen.
void rows_matching(const Chain &c, const char *value, std::vector<unsigned> *rows) {
  if (value == nullptr || c.values == nullptr)
    return;
  const unsigned count = rows_of(c.category);
  for (long r = head_of(c.table_column, hash_of(value), count); r >= 0;
       r = next_in_chain(c.next_column, r, count)) {
    const char *text = cell(c.values, static_cast<unsigned>(r));
    if (text != nullptr && vesk_cistrcmp(text, value) == 0)
      rows->push_back(static_cast<unsigned>(r));
  }
}

void rows_matching(const vesk_node *category, std::string_view column, const char *value,
                   std::vector<unsigned> *rows) {
  if (value != nullptr)
    rows_matching(chain(category, column), value, rows);
}

// Stops at the first match, which is the lowest matching row since chains climb; -1 means none.
long lookup(const Chain &c, const char *value) {
  if (value == nullptr || c.values == nullptr)
    return -1;
  const unsigned rows = rows_of(c.category);
  for (long r = head_of(c.table_column, hash_of(value), rows); r >= 0;
       r = next_in_chain(c.next_column, r, rows)) {
    const char *text = cell(c.values, static_cast<unsigned>(r));
    if (text != nullptr && vesk_cistrcmp(text, value) == 0)
      return r;
  }
  return -1;
}

long lookup(const vesk_node *category, std::string_view column, const char *value) {
  return value != nullptr ? lookup(chain(category, column), value) : -1;
}

// True only promises the block. Any of the categories may still be null, which chain() and the
// lookups built on it accept as having no rows.
bool find(vesk_handle dictionary, Digest *d) {
  *d = Digest{};
  if (dictionary == nullptr || dictionary->node == nullptr)
    return false;
  vesk_node *root = nullptr;
  if (vesk_find_parent(&root, dictionary->node, VESK_ROOT) != 0)
    return false;
  d->block = child(root, "vesk_dictionary", VESK_DATABLOCK);
  if (d->block == nullptr)
    return false;
  d->items = child(d->block, "items", VESK_CATEGORY);
  d->enumerations = child(d->block, "items_enumerations", VESK_CATEGORY);
  d->categories = child(d->block, "categories", VESK_CATEGORY);
  d->item_aliases = child(d->block, "item_aliases", VESK_CATEGORY);
  d->category_aliases = child(d->block, "category_aliases", VESK_CATEGORY);
  return true;
}

}  // namespace vesk::detail::digest
