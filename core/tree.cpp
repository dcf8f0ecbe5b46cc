// The node tree: child arrays and their growth, lookup by name and type,
// link nodes, the cells of columns and the freeing of subtrees.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "internal/vesk_core_internal.h"
#include "detail/vesk_tree_detail.h"
#include "internal/vesk_slab.h"
#include "internal/vesk_wiring.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_string.h"
#include "vesk_tree.h"

namespace vesk::detail {
namespace {

// Child arrays grow by whole chunks, larger ones for longer arrays, so that
// appending the rows of a big loop one at a time reallocates seldom.
size_t child_capacity(unsigned int n) {
  // The step depends on the length: 1 gives 16 and 256 gives 256, but 257 rounds up in steps of
  // 128 to 384, and 1025 in steps of 512 to 1536. Zero gives zero. Growing and shrinking in
  // set_children both aim for this figure.
  const size_t chunk = n <= 256 ? 16 : n <= 1024 ? 128 : 512;
  return (static_cast<size_t>(n) + chunk - 1) / chunk * chunk;
}

// A null name matches only a null name; names compare without ASCII case.
bool names_match(const char *a, const char *b) {
  if (a == nullptr || b == nullptr)
    return a == b;
  return vesk_cistrcmp(a, b) == 0;
}

// The cells of a column are typed strings kept in the node pointer array.
const char *cell_at(const vesk_node *column, unsigned int row) {
  // The row is not checked here, so it must be below the column's child count. A null entry is an
  // empty cell.
  return reinterpret_cast<const char *>(column->child[row]);
}

void put_cell(vesk_node *column, unsigned int row, const char *value) {
  column->child[row] = reinterpret_cast<vesk_node *>(const_cast<char *>(value));
}

// Works on copies of the pointer and size and stores them back only after the reallocation
// succeeds, so a failure leaves the node's fields as they were. The size counts entries, not
// bytes, and the number of children in use is left alone.
int resize_child_array(vesk_node *node, size_t entries) {
  void *block = node->child;
  size_t size = node->child_size;
  VESK_TRY(vesk_realloc(&block, &size, sizeof(vesk_node *), entries));
  node->child = static_cast<vesk_node **>(block);
  node->child_size = size;
  return 0;
}

// The child count is the caller's business: set_children zeroes it afterwards and free_node has
// already brought it to zero. The size must drop along with the pointer, or the next growth would
// take the room as present and write through a null array.
void release_child_array(vesk_node *node) {
  void *block = node->child;
  (void)vesk_free(&block, nullptr);
  node->child = nullptr;
  node->child_size = 0;
}

int find_child_impl(vesk_node **child, const vesk_node *node, const char *name, bool typed,
                    VESK_NODETYPE type, bool last) {
  const vesk_node *n = vesk_get_link(node);
  if (n == nullptr || n->type == VESK_COLUMN)
    return VESK_ERR_ARGUMENT;
  // The scan's time goes to fetching each child's name; the names a few
  // children ahead are asked for early.
  constexpr unsigned int kAhead = 8;
  const unsigned int count = n->children;
  for (unsigned int k = 0; k < count; ++k) {
    if (k + kAhead < count) {
      const vesk_node *ahead = n->child[last ? count - 1 - (k + kAhead) : k + kAhead];
      if (ahead != nullptr)
        __builtin_prefetch(ahead->name);
    }
    vesk_node *c = n->child[last ? count - 1 - k : k];
    if (c == nullptr || (typed && c->type != type))
      continue;
    if (names_match(c->name, name)) {
      if (child != nullptr)
        *child = c;
      return 0;
    }
  }
  return VESK_ERR_NOTFOUND;
}

// True when pointing `link` at `node` would make a ring of links, which
// every walk along the chain (and freeing it) would follow for ever.
bool closes_link_cycle(const vesk_node *link, const vesk_node *node) {
  // If a already links to b, pointing b at a starts here at a, steps to b and finds the link
  // itself, so it is refused. Pointing a link at itself is caught on the first step. The walk ends
  // only because existing chains are kept free of rings.
  for (; node != nullptr && node->type == VESK_LINK; node = node->link)
    if (node == link)
      return true;
  return false;
}

int free_node(vesk_node *node);
int free_value(vesk_context *context, vesk_node *column, unsigned int row);

// Releases a value a cell of column gave up.  A slab value stays in its
// slab; a binary cell first gives back its hold on the file where its bytes
// lie, with `context` for the tree's temporary file.
int release_cell_value(vesk_context *context, vesk_node *column, const char *value) {
  if (value == nullptr || is_slab_string(value))
    return 0;
  count_heap_cell(column->context, value, -1);
  int err = 0;
  if (is_binary_value(value))
    err = hook_release_binary(context, value);
  vesk_free_string(nullptr, value);
  return err;
}

// A slab value handed to a cell through the interface is one a caller took
// out of some tree: the cell gets a heap copy, so that it never holds a
// pinned value or one of another tree's slabs.  The original is released
// once the copy is stored.
int heap_form(const char *value, const char **stored) {
  *stored = value;
  if (value == nullptr || !is_slab_string(value))
    return 0;
  *stored = vesk_copy_string(nullptr, value, 0);
  return *stored != nullptr ? 0 : VESK_ERR_ALLOC;
}

int set_children(vesk_node *node, unsigned int n) {
  if (node == nullptr)
    return VESK_ERR_ARGUMENT;
  const unsigned int old = node->children;
  if (n == old)
    return 0;
  const size_t target = child_capacity(n);

  if (n > old) {
    if (node->child_size < target)
      VESK_TRY(resize_child_array(node, target));
    // Entries beyond the count may still hold pointers from before the
    // array last shrank without reallocating; a new entry is always empty.
    for (unsigned int i = old; i < n; ++i)
      node->child[i] = nullptr;
    node->children = n;
    return 0;
  }

  int err = 0;
  if (node->type == VESK_COLUMN) {
    // Values in the tree's slabs go with the slabs: while every cell holds
    // one (or none), the cells are not looked at.
    if (!cells_all_in_slabs(node->context))
      for (unsigned int i = n; i < old; ++i)
        err |= release_cell_value(node->context, node, cell_at(node, i));
  } else if (node->type != VESK_LINK) {
    for (unsigned int i = n; i < old; ++i) {
      vesk_node *c = node->child[i];
      if (c == nullptr)
        continue;
      c->parent = nullptr;  // so that freeing it leaves this array alone
      err |= free_node(c);
    }
  }
  if (n == 0) {
    release_child_array(node);
    node->children = 0;
    return err;
  }
  for (unsigned int i = n; i < old; ++i)
    node->child[i] = nullptr;
  node->children = n;
  // A smaller block is only an economy: when it cannot be had the larger
  // one stays in use, so that freeing never fails for want of memory.
  if (node->child_size > target)
    (void)resize_child_array(node, target);
  return err;
}

int make_node(vesk_node **node, VESK_NODETYPE type, vesk_context *context, const char *name) {
  if (node == nullptr || type < VESK_UNDEFNODE || type > VESK_PRN)
    return VESK_ERR_ARGUMENT;
  // A link has no context and is a heap block; every other node comes from
  // the node blocks of its tree's context, on which it holds a connection.
  vesk_node *made = nullptr;
  if (type == VESK_LINK) {
    void *block = nullptr;
    VESK_TRY(vesk_alloc(&block, nullptr, sizeof(vesk_node), 1));
    made = static_cast<vesk_node *>(block);
  } else {
    VESK_TRY(vesk_add_contextconnection(&context));
    made = take_node(context);
    if (made == nullptr) {
      (void)vesk_delete_contextconnection(&context);
      return VESK_ERR_ALLOC;
    }
  }
  made->type = type;
  made->context = type == VESK_LINK ? nullptr : context;
  made->name = nullptr;
  made->parent = nullptr;
  made->link = nullptr;
  made->children = 0;
  made->child_size = 0;
  made->child = nullptr;
  if (type == VESK_LINK)
    vesk_free_string(nullptr, name);  // a link is never named; the name would otherwise leak
  else
    made->name = name;  // an unattached node has no siblings to clash with
  *node = made;
  return 0;
}

int free_node(vesk_node *node) {
  if (node == nullptr)
    return VESK_ERR_ARGUMENT;
  int err = 0;

  // The values of a table go from the last row to the first.
  if (node->type == VESK_CATEGORY) {
    for (unsigned int i = 0; i < node->children; ++i) {
      vesk_node *column = node->child[i];
      if (column == nullptr || column->type != VESK_COLUMN)
        continue;
      if (!cells_all_in_slabs(column->context))
        for (unsigned int row = column->children; row > 0; --row)
          err |= free_value(column->context, column, row - 1);
      err |= set_children(column, 0);
    }
  }

  if (node->parent != nullptr) {
    vesk_node *parent = node->parent;
    for (unsigned int i = 0; i < parent->children; ++i) {
      if (parent->child[i] != node)
        continue;
      std::memmove(parent->child + i, parent->child + i + 1,
                   (parent->children - i - 1) * sizeof(vesk_node *));
      parent->children--;
      parent->child[parent->children] = nullptr;
      if (parent->children == 0)
        release_child_array(parent);
      break;
    }
    node->parent = nullptr;
  }

  err |= set_children(node, 0);

  if (node->link != nullptr) {
    vesk_node *target = node->link;
    node->link = nullptr;
    err |= free_node(target);
  }

  vesk_free_string(nullptr, node->name);
  node->name = nullptr;
  vesk_context *context = node->context;
  if (context == nullptr) {
    void *block = node;
    (void)vesk_free(&block, nullptr);
    return err;
  }
  // The record goes back before the connection, which may take the
  // context, and the node blocks with it.
  give_back_node(context, node);
  err |= vesk_delete_contextconnection(&context);
  return err;
}

// Names the node at the end of a link chain, since links carry no name. The node takes over the
// string on success; on an error it stays with the caller. A node without a parent has no
// siblings, so the check is skipped.
int name_node(vesk_node *node, const char *name, bool check) {
  vesk_node *n = vesk_get_link(node);
  if (n == nullptr)
    return VESK_ERR_ARGUMENT;
  if (check && n->parent != nullptr) {
    const int err = find_child_impl(nullptr, n->parent, name, false, VESK_UNDEFNODE, false);
    if (err == 0)
      return VESK_ERR_IDENTICAL;
    if (err != VESK_ERR_NOTFOUND)
      return err;
  }
  // Giving a node the very string it already holds must not free it and then keep the dead
  // pointer.
  if (name != n->name) {
    vesk_free_string(nullptr, n->name);
    n->name = name;
  }
  return 0;
}

// Both arguments are resolved through their links, so the tree holds the real nodes. The child
// must have no parent yet, which keeps a node in one child array at a time and lets free_node
// detach it from a single place.
int add_child(vesk_node *node, vesk_node *child, bool check) {
  vesk_node *n = vesk_get_link(node);
  vesk_node *c = vesk_get_link(child);
  if (n == nullptr || c == nullptr || n->type == VESK_COLUMN || c->parent != nullptr)
    return VESK_ERR_ARGUMENT;
  // A node may not become a child of itself or of its own subtree.
  for (const vesk_node *up = n; up != nullptr; up = up->parent)
    if (up == c)
      return VESK_ERR_ARGUMENT;
  // One more child would wrap the count to 0, and set_children would then free the existing
  // children instead of growing the array.
  if (n->children == UINT_MAX)
    return VESK_ERR_ALLOC;
  if (check) {
    const int err = find_child_impl(nullptr, n, c->name, false, VESK_UNDEFNODE, false);
    if (err == 0)
      return VESK_ERR_IDENTICAL;
    if (err != VESK_ERR_NOTFOUND)
      return err;
  }
  VESK_TRY(set_children(n, n->children + 1));
  n->child[n->children - 1] = c;
  c->parent = n;
  return 0;
}

// With reuse, the last child of that type and name is returned if there is one, and the given name
// is freed because the caller has handed it over. Without reuse a new child is added even beside
// an equal one. Links are refused, as add_child would resolve a fresh link to its null target.
int make_child(vesk_node **child, vesk_node *node, VESK_NODETYPE type, const char *name,
               bool reuse) {
  if (child == nullptr || type == VESK_LINK)
    return VESK_ERR_ARGUMENT;
  vesk_node *n = vesk_get_link(node);
  if (n == nullptr)
    return VESK_ERR_ARGUMENT;
  if (reuse) {
    vesk_node *found = nullptr;
    const int err = find_child_impl(&found, n, name, true, type, true);
    if (err == 0) {
      vesk_free_string(nullptr, name);
      *child = found;
      return 0;
    }
    if (err != VESK_ERR_NOTFOUND)
      return err;
  } else if (n->type == VESK_COLUMN) {
    // Only this branch needs the test, because the search in the other one already refuses
    // columns.
    return VESK_ERR_ARGUMENT;
  }
  vesk_node *made = nullptr;
  VESK_TRY(make_node(&made, type, n->context, name));
  const int err = add_child(n, made, false);
  if (err != 0) {
    made->name = nullptr;  // the caller keeps the name on failure
    (void)free_node(made);
    return err;
  }
  *child = made;
  return 0;
}

// Success with a null value means an empty cell, while a row past the end is reported as not
// found. The string still belongs to the column.
int get_columnrow(const char **value, const vesk_node *column, unsigned int row) {
  const vesk_node *c = as_column(column);
  if (c == nullptr)
    return VESK_ERR_ARGUMENT;
  if (row >= c->children)
    return VESK_ERR_NOTFOUND;
  if (value != nullptr)
    *value = cell_at(c, row);
  return 0;
}

int set_columnrow(vesk_node *column, unsigned int row, const char *value, int free) {
  vesk_node *c = as_column(column);
  if (c == nullptr || row == UINT_MAX)
    return VESK_ERR_ARGUMENT;
  if (row >= c->children)
    VESK_TRY(set_children(c, row + 1));
  // Storing the value the cell already holds must not release it first.
  const char *old = cell_at(c, row);
  if (old == value)
    return 0;
  const char *stored = nullptr;
  VESK_TRY(heap_form(value, &stored));
  if (old != nullptr && free != 0) {
    const int err = free_value(c->context, c, row);
    if (err != 0) {
      if (stored != value)
        vesk_free_string(nullptr, stored);
      return err;
    }
  } else if (old != nullptr) {
    // The caller keeps the old value: it leaves the tree, and a slab value
    // keeps its slab for the caller.
    pin_value(old);
    count_heap_cell(c->context, old, -1);
  }
  put_cell(c, row, stored);
  count_heap_cell(c->context, stored, +1);
  if (stored != value)
    release_pinned(value);
  return 0;
}

int insert_columnrow(vesk_node *column, unsigned int row, const char *value) {
  vesk_node *c = as_column(column);
  if (c == nullptr)
    return VESK_ERR_ARGUMENT;
  if (row > c->children)
    return VESK_ERR_NOTFOUND;
  if (c->children == UINT_MAX)
    return VESK_ERR_ALLOC;
  const char *stored = nullptr;
  VESK_TRY(heap_form(value, &stored));
  const unsigned int old = c->children;
  const int err = set_children(c, old + 1);
  if (err != 0) {
    if (stored != value)
      vesk_free_string(nullptr, stored);
    return err;
  }
  std::memmove(c->child + row + 1, c->child + row, (old - row) * sizeof(vesk_node *));
  put_cell(c, row, stored);
  count_heap_cell(c->context, stored, +1);
  if (stored != value)
    release_pinned(value);
  return 0;
}

int delete_columnrow(vesk_node *column, unsigned int row) {
  vesk_node *c = as_column(column);
  if (c == nullptr)
    return VESK_ERR_ARGUMENT;
  if (row >= c->children)
    return VESK_ERR_NOTFOUND;
  // An error alone does not stop the removal. If the cell still holds its value nothing has been
  // released and the row stays; if only the binary release failed, the cell is already empty, so
  // the row is removed and the error is passed on.
  int err = set_columnrow(c, row, nullptr, 1);
  if (cell_at(c, row) != nullptr)
    return err;
  const unsigned int last = c->children - 1;
  std::memmove(c->child + row, c->child + row + 1, (last - row) * sizeof(vesk_node *));
  // The last entry now repeats the one before it; shrinking must not see it.
  put_cell(c, last, nullptr);
  err |= set_children(c, last);
  return err;
}

int free_value(vesk_context *context, vesk_node *column, unsigned int row) {
  if (column == nullptr)
    return VESK_ERR_ARGUMENT;
  const char *value = nullptr;
  VESK_TRY(get_columnrow(&value, column, row));
  if (value == nullptr)
    return 0;
  vesk_node *c = as_column(column);
  put_cell(c, row, nullptr);
  return release_cell_value(context, c, value);
}

}  // namespace

int store_read_value(vesk_node *column, unsigned int row, const char *value,
                     const vesk_context *values) {
  vesk_node *c = as_column(column);
  if (c == nullptr || row == UINT_MAX)
    return VESK_ERR_ARGUMENT;
  if (value != nullptr && is_slab_string(value) && c->context != values)
    return set_columnrow(c, row, value, 1);
  if (row >= c->children)
    VESK_TRY(set_children(c, row + 1));
  const char *old = cell_at(c, row);
  if (old == value)
    return 0;
  if (old != nullptr)
    VESK_TRY(free_value(c->context, c, row));
  put_cell(c, row, value);
  count_heap_cell(c->context, value, +1);
  return 0;
}

void note_read_value(vesk_node *column, const char *value) {
  count_heap_cell(column->context, value, +1);
}

int grow_cells(vesk_node *column, size_t entries) {
  if (entries <= column->child_size)
    return 0;
  if (entries > SIZE_MAX / sizeof(vesk_node *) || alloc_should_fail())
    return VESK_ERR_ALLOC;
  void *block = std::realloc(column->child, entries * sizeof(vesk_node *));
  if (block == nullptr)
    return VESK_ERR_ALLOC;
  column->child = static_cast<vesk_node **>(block);
  column->child_size = entries;
  return 0;
}
}  // namespace vesk::detail

namespace d = vesk::detail;

extern "C" {

// ---- Links ----

VESK_API vesk_node *vesk_get_link(const vesk_node *node) {
  // An unset link yields null, as does a null node, so callers need just one test for both. The
  // const is cast away for callers that go on to change the node.
  while (node != nullptr && node->type == VESK_LINK)
    node = node->link;
  return const_cast<vesk_node *>(node);
}

// A null node unsets the link. The former target is not freed, so the caller must still have
// another way to reach it.
VESK_API int vesk_set_link(vesk_node *link, vesk_node *node) {
  if (link == nullptr || link->type != VESK_LINK || d::closes_link_cycle(link, node))
    return VESK_ERR_ARGUMENT;
  link->link = node;
  return 0;
}

// Only adds to the list that vesk_shift_link turns through; the current target stays as it is. The
// entry is borrowed, and its parent is not changed.
VESK_API int vesk_add_link(vesk_node *link, vesk_node *child) {
  if (link == nullptr || link->type != VESK_LINK)
    return VESK_ERR_ARGUMENT;
  if (link->children == UINT_MAX)
    return VESK_ERR_ALLOC;
  VESK_TRY(d::set_children(link, link->children + 1));
  link->child[link->children - 1] = child;
  return 0;
}

// Makes the first entry the target and moves it to the end, so repeated calls go round the list:
// from a, b, c the first call links to a and leaves b, c, a. A refused entry leaves both target
// and order unchanged.
VESK_API int vesk_shift_link(vesk_node *link) {
  if (link == nullptr || link->type != VESK_LINK || link->children == 0)
    return VESK_ERR_ARGUMENT;
  vesk_node *first = link->child[0];
  if (d::closes_link_cycle(link, first))
    return VESK_ERR_ARGUMENT;
  link->link = first;
  std::memmove(link->child, link->child + 1, (link->children - 1) * sizeof(vesk_node *));
  link->child[link->children - 1] = first;
  return 0;
}

// Replaces a link by the node it leads to and frees the links between. For a chain that ends in
// null there is no node to hand back, so the links are kept, though their entry lists have been
// emptied. Anything that is not a link is left alone.
VESK_API int vesk_undo_links(vesk_node **node) {
  if (node == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_node *first = *node;
  if (first == nullptr || first->type != VESK_LINK)
    return 0;
  vesk_node *last = nullptr, *walk = first;
  int err = 0;
  while (walk != nullptr && walk->type == VESK_LINK) {
    err |= d::set_children(walk, 0);  // the entries are borrowed: nothing is freed
    last = walk;
    walk = walk->link;
  }
  if (walk == nullptr) {
    *node = first;
    return err;
  }
  last->link = nullptr;  // the node reached survives the chain
  // One call is enough, since free_node follows the link fields; without the cut above it would
  // free the node being returned as well.
  err |= d::free_node(first);
  *node = walk;
  return err;
}

// ---- Making and freeing ----

VESK_API int vesk_make_node(vesk_node **node, VESK_NODETYPE type, vesk_context *context,
                            const char *name) {
  return d::make_node(node, type, context, name);
}

VESK_API int vesk_make_new_node(vesk_node **node, VESK_NODETYPE type, vesk_context *context,
                                const char *name) {
  return d::make_node(node, type, context, name);
}

VESK_API int vesk_free_node(vesk_node *node) { return d::free_node(node); }

// ---- Names ----

VESK_API int vesk_get_name(const char **name, vesk_node *node) {
  // The string handed out is the node's own, so it lasts only until the node is renamed or freed.
  const vesk_node *n = vesk_get_link(node);
  if (n == nullptr)
    return VESK_ERR_ARGUMENT;
  if (name != nullptr)
    *name = n->name;
  return 0;
}

VESK_API int vesk_name_node(vesk_node *node, const char *name) {
  return d::name_node(node, name, true);
}

VESK_API int vesk_name_new_node(vesk_node *node, const char *name) {
  return d::name_node(node, name, false);
}

// ---- Children ----

VESK_API int vesk_set_children(vesk_node *node, unsigned int children) {
  // Lowering the count frees what is cut off, whole subtrees included; raising it adds null
  // entries, which the searches skip.
  return d::set_children(node, children);
}

VESK_API int vesk_add_child(vesk_node *node, vesk_node *child) {
  return d::add_child(node, child, true);
}

VESK_API int vesk_add_new_child(vesk_node *node, vesk_node *child) {
  return d::add_child(node, child, false);
}

VESK_API int vesk_make_child(vesk_node **child, vesk_node *node, VESK_NODETYPE type,
                             const char *name) {
  return d::make_child(child, node, type, name, true);
}

VESK_API int vesk_make_new_child(vesk_node **child, vesk_node *node, VESK_NODETYPE type,
                                 const char *name) {
  return d::make_child(child, node, type, name, false);
}

VESK_API int vesk_get_child(vesk_node **child, const vesk_node *node, unsigned int index) {
  const vesk_node *n = vesk_get_link(node);
  if (n == nullptr || n->type == VESK_COLUMN)
    return VESK_ERR_ARGUMENT;
  // An entry that was added but not yet filled gives success with a null child.
  if (index >= n->children)
    return VESK_ERR_NOTFOUND;
  if (child != nullptr)
    *child = n->child[index];
  return 0;
}

// Counts entries, empty ones included, and for a column gives the number of rows.
VESK_API int vesk_count_children(unsigned int *children, const vesk_node *node) {
  const vesk_node *n = vesk_get_link(node);
  if (children == nullptr || n == nullptr)
    return VESK_ERR_ARGUMENT;
  *children = n->children;
  return 0;
}

VESK_API int vesk_count_typed_children(unsigned int *children, const vesk_node *node,
                                       VESK_NODETYPE type) {
  const vesk_node *n = vesk_get_link(node);
  if (children == nullptr || n == nullptr || n->type == VESK_COLUMN)
    return VESK_ERR_ARGUMENT;
  unsigned int count = 0;
  for (unsigned int i = 0; i < n->children; ++i)
    if (n->child[i] != nullptr && n->child[i]->type == type)
      ++count;
  *children = count;
  return 0;
}

// Looks for the node by address, so siblings with equal names are told apart. Empty entries count
// towards the index, which makes it fit vesk_get_child.
VESK_API int vesk_child_index(unsigned int *index, const vesk_node *node) {
  const vesk_node *n = vesk_get_link(node);
  if (index == nullptr || n == nullptr)
    return VESK_ERR_ARGUMENT;
  const vesk_node *parent = n->parent;
  if (parent == nullptr)
    return VESK_ERR_NOTFOUND;
  for (unsigned int i = 0; i < parent->children; ++i) {
    if (parent->child[i] == n) {
      *index = i;
      return 0;
    }
  }
  return VESK_ERR_NOTFOUND;
}

VESK_API int vesk_find_child(vesk_node **child, const vesk_node *node, const char *name) {
  return d::find_child_impl(child, node, name, false, VESK_UNDEFNODE, false);
}

VESK_API int vesk_find_typed_child(vesk_node **child, const vesk_node *node, const char *name,
                                   VESK_NODETYPE type) {
  return d::find_child_impl(child, node, name, true, type, false);
}

VESK_API int vesk_find_last_child(vesk_node **child, const vesk_node *node, const char *name) {
  return d::find_child_impl(child, node, name, false, VESK_UNDEFNODE, true);
}

VESK_API int vesk_find_last_typed_child(vesk_node **child, const vesk_node *node,
                                        const char *name, VESK_NODETYPE type) {
  return d::find_child_impl(child, node, name, true, type, true);
}

// The search begins with the node itself, so a node of the wanted type is its own answer.
VESK_API int vesk_find_parent(vesk_node **parent, const vesk_node *node, VESK_NODETYPE type) {
  const vesk_node *n = vesk_get_link(node);
  if (n == nullptr)
    return VESK_ERR_ARGUMENT;
  for (; n != nullptr; n = n->parent) {
    if (n->type == type) {
      if (parent != nullptr)
        *parent = const_cast<vesk_node *>(n);
      return 0;
    }
  }
  return VESK_ERR_NOTFOUND;
}

// ---- Column cells ----

VESK_API int vesk_get_columnrow(const char **value, const vesk_node *column, unsigned int row) {
  return d::get_columnrow(value, column, row);
}

VESK_API int vesk_set_columnrow(vesk_node *column, unsigned int row, const char *value, int free) {
  return d::set_columnrow(column, row, value, free);
}

VESK_API int vesk_insert_columnrow(vesk_node *column, unsigned int row, const char *value) {
  return d::insert_columnrow(column, row, value);
}

VESK_API int vesk_delete_columnrow(vesk_node *column, unsigned int row) {
  return d::delete_columnrow(column, row);
}

// The count serves as the row number, so the cell is new and null and there is no old value for
// the free flag to release.
VESK_API int vesk_add_columnrow(vesk_node *column, const char *value) {
  const vesk_node *c = d::as_column(column);
  if (c == nullptr)
    return VESK_ERR_ARGUMENT;
  return d::set_columnrow(column, c->children, value, 1);
}

// A bad column or a missing row also gives 0, so the answer cannot be told apart from an error.
VESK_API int vesk_is_binary(vesk_node *column, unsigned int row) {
  const char *value = nullptr;
  return d::get_columnrow(&value, column, row) == 0 && d::is_binary_value(value) ? 1 : 0;
}

VESK_API int vesk_is_mimebinary(vesk_node *column, unsigned int row) {
  const char *value = nullptr;
  return d::get_columnrow(&value, column, row) == 0 && value != nullptr &&
                 d::type_of(value) == d::ValueType::bintext_mime
             ? 1
             : 0;
}

VESK_API int vesk_free_value(vesk_context *context, vesk_node *column, unsigned int row) {
  return d::free_value(context, column, row);
}

// ---- Bracket nodes and hashing ----

VESK_API int vesk_create_bracket_tree(vesk_node **brackettree, VESK_NODETYPE brackettype) {
  // Checked before make_node, which would accept other node types as well.
  if (brackettype != VESK_BKT && brackettype != VESK_BRC && brackettype != VESK_PRN)
    return VESK_ERR_ARGUMENT;
  return d::make_node(brackettree, brackettype, nullptr, nullptr);
}

VESK_API int vesk_compute_hashcode(const char *string, unsigned int *hashcode) {
  std::uint32_t code = 0;
  if (string != nullptr) {
    for (const char *p = string; *p != '\0'; ++p) {
      // Folds case as vesk_cistrcmp does, so names equal under that comparison share a hash.
      std::int32_t c = static_cast<signed char>(*p);
      if (c >= 'a' && c <= 'z')
        c -= 'a' - 'A';
      // The character enters above the low byte, and later shifts bring it down. For "ab" the code
      // goes from 0x4100 to 0x2080 ^ 0x4200 = 0x6280, which gives 0x80. A null, empty or
      // one-character string gives 0. The cast to unsigned comes before the shift so that negative
      // characters are shifted with defined results.
      code = (code >> 1) ^ (static_cast<std::uint32_t>(c) << 8);
    }
  }
  if (hashcode != nullptr)
    *hashcode = code & 0xFF;
  return 0;
}

}  // extern "C"
